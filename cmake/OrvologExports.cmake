# orvolog_version_script(<target> <version script>)
#
# On ELF, links a shared library with a version script, so that only the
# functions it names leave the library (in its version node): hidden
# visibility alone leaves the standard library's and other headers' template
# instances exported, as those headers declare them visible. Elsewhere the
# export macros (and a .def file) decide.
function(orvolog_version_script target script)
  if(WIN32 OR APPLE)
    return()
  endif()
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
