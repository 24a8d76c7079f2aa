# The sample localization library exports the four entry points of the
# plug-in interface and nothing else.
#   -DLIBRARY=<file> -DNM=<nm> -DOBJDUMP=<objdump> (a DLL's exports are read
#   with objdump)
if(LIBRARY MATCHES "\\.dll$")
  include(${CMAKE_CURRENT_LIST_DIR}/../support/dll_exports.cmake)
  orvolog_dll_exports(exported ${LIBRARY} ${OBJDUMP})
else()
  execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${LIBRARY}
                  OUTPUT_VARIABLE exported RESULT_VARIABLE nm_result)
  if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  string(STRIP "${exported}" exported)
  string(REPLACE "\n" ";" exported "${exported}")
endif()
list(SORT exported)
set(expected orvoExtCloseCatalog orvoExtFormatMessage orvoExtFreeFormatMessage orvoExtOpenCatalog)
if(NOT "${exported}" STREQUAL "${expected}")
  message(FATAL_ERROR "the plug-in exports ${exported}\n  instead of ${expected}")
endif()
