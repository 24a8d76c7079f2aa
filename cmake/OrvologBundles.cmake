# orvolog_add_bundle(<target> NAME <bundle> SOURCES <root.txt> [<de.txt> ...]
#                    OUTPUT_DIR <folder> [MARKER] [INSTALL_DIR <folder>])
#
# Compiles genrb text sources into <folder>/<bundle>/<locale>.res, the form
# ICU opens for the package path <folder>/<bundle>. With MARKER the root
# source is also compiled as <folder>/<bundle>_root.res, the marker file the
# resource-folder search looks for. INSTALL_DIR installs exactly these files
# in the same layout there (and nothing else that shares the build folder).
function(orvolog_add_bundle target)
  cmake_parse_arguments(ARG "MARKER" "NAME;OUTPUT_DIR;INSTALL_DIR" "SOURCES" ${ARGN})
  set(outputs)
  set(res_files)
  set(marker)
  set(bundle_dir ${ARG_OUTPUT_DIR}/${ARG_NAME})
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(locale ${source} NAME_WE)
    get_filename_component(abs_source ${source} ABSOLUTE)
    set(res ${bundle_dir}/${locale}.res)
    add_custom_command(
      OUTPUT ${res}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle_dir}
      COMMAND ${GENRB_EXECUTABLE} -q -e UTF-8 -d ${bundle_dir} ${abs_source}
      DEPENDS ${abs_source}
      COMMENT "genrb ${ARG_NAME}/${locale}"
      VERBATIM)
    list(APPEND outputs ${res})
    list(APPEND res_files ${res})
    if(ARG_MARKER AND locale STREQUAL "root")
      set(marker ${ARG_OUTPUT_DIR}/${ARG_NAME}_root.res)
      add_custom_command(
        OUTPUT ${marker}
        COMMAND ${CMAKE_COMMAND} -E copy ${res} ${marker}
        DEPENDS ${res}
        VERBATIM)
      list(APPEND outputs ${marker})
    endif()
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  if(ARG_INSTALL_DIR)
    install(FILES ${res_files} DESTINATION ${ARG_INSTALL_DIR}/${ARG_NAME})
    if(marker)
      install(FILES ${marker} DESTINATION ${ARG_INSTALL_DIR})
    endif()
  endif()
endfunction()
