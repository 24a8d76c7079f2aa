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

# orvolog_shared_library(<target> <building macro> <source>...)
#
# One of the project's shared libraries with a public header in include/:
# its header folder for its users, the macro its export macro tests while it
# is being built (ORVOLOG_BUILDING_...), the project's version, everything
# hidden but what the version script <target>.map (on ELF) or the
# <target>.def file (on Windows) beside the calling CMakeLists.txt names, and
# no symbol left for the program to supply (--no-undefined).
function(orvolog_shared_library target building)
  add_library(${target} SHARED ${ARGN})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_definitions(${target} PRIVATE ${building})
  set_target_properties(${target} PROPERTIES
    INSTALL_RPATH "$ORIGIN"
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  orvolog_version_script(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${target}.map)
  if(WIN32)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${target}.def)
  else()
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()
