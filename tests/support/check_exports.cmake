# Compares the dynamic symbols that a built library exports with the
# functions its headers declare with the export macro, and both with its ELF
# version script (and the Windows export list, where it has one). Every
# exported symbol must be such a function (no template, standard-library or
# internal symbol may leak) and, in an ELF library, carry the version
# script's node (a DLL has no symbol versions; its exports are read with
# objdump).
#   -DLIBRARY=<file> -DHEADERS=<file>;... -DAPI_MACRO=<macro>
#   -DVERSION_SCRIPT=<file> -DVERSION_NODE=<node> [-DDEF_FILE=<file>] -DNM=<nm>
#   [-DOBJDUMP=<objdump>]
set(failed FALSE)
if(LIBRARY MATCHES "\\.dll$")
  include(${CMAKE_CURRENT_LIST_DIR}/dll_exports.cmake)
  orvolog_dll_exports(exported ${LIBRARY} ${OBJDUMP})
else()
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                  OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
  if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  # Every defined symbol but the version node itself (type A).
  string(REGEX MATCHALL "[0-9a-fA-F]+ [B-Zb-z] [^\n]+" symbol_lines "${nm_output}")
  set(exported)
  foreach(line IN LISTS symbol_lines)
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" symbol "${line}")
    string(REGEX REPLACE "@.*$" "" name "${symbol}")
    list(APPEND exported ${name})
    if(NOT symbol STREQUAL "${name}@@${VERSION_NODE}")
      message(SEND_ERROR "${symbol} is not in the version node ${VERSION_NODE}")
      set(failed TRUE)
    endif()
  endforeach()
endif()

set(declared)
foreach(header IN LISTS HEADERS)
  file(READ ${header} header_text)
  string(REGEX MATCHALL "\n${API_MACRO} [^;(]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(" declarations "${header_text}")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\\($" "\\1" name "${declaration}")
    list(APPEND declared ${name})
  endforeach()
endforeach()

file(READ ${VERSION_SCRIPT} map_text)
string(REGEX REPLACE "/\\*([^*]|\\*[^/])*\\*/" "" map_text "${map_text}")
if(NOT map_text MATCHES "^[ \n]*${VERSION_NODE} *{")
  message(SEND_ERROR "${VERSION_SCRIPT} does not open the version node ${VERSION_NODE}")
  set(failed TRUE)
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*;" map_entries "${map_text}")
set(in_map)
foreach(entry IN LISTS map_entries)
  string(REPLACE ";" "" entry "${entry}")
  list(APPEND in_map ${entry})
endforeach()

set(compared exported in_map)
set(where_exported "by the library")
set(where_in_map "in the version script")
set(where_in_def "in the export list")
set(in_def)
if(DEF_FILE)
  file(STRINGS ${DEF_FILE} def_lines REGEX "^    [A-Za-z_]")
  foreach(line IN LISTS def_lines)
    string(STRIP "${line}" line)
    list(APPEND in_def ${line})
  endforeach()
  list(APPEND compared in_def)
endif()

foreach(list_name exported declared in_map in_def)
  list(SORT ${list_name})
  list(REMOVE_DUPLICATES ${list_name})
endforeach()

foreach(list_name IN LISTS compared)
  if(NOT "${${list_name}}" STREQUAL "${declared}")
    message(SEND_ERROR "symbols ${where_${list_name}} differ from the headers' functions:\n"
      "  ${where_${list_name}}: ${${list_name}}\n  headers: ${declared}")
    set(failed TRUE)
  endif()
endforeach()
if(NOT failed)
  list(LENGTH declared count)
  get_filename_component(name ${LIBRARY} NAME)
  message(STATUS "${name} exports exactly the ${count} functions of its headers, in ${VERSION_NODE}")
endif()
