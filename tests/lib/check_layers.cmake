# Holds the formatting library's sources to the layer table of lib/README.md:
# every folder of lib/ is a layer of the table, and each of its files includes
# only its own layer's headers and those of the layers the table's last
# column names, the library's headers by their path below lib/, and by name
# only the headers of outside/ and include/ (as they are installed) and those
# of the zone rules (zones/, a static library the core and the library both
# link), which count as outside/.
#   -DLIB_DIR=<lib> -DINCLUDE_DIR=<include> -DZONES_DIR=<zones>
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${LIB_DIR}/README.md rows REGEX "^\\| `[a-z_]+/` \\|")
set(layers)
foreach(row IN LISTS rows)
  # | `layer/` | what it holds | `a/`, `b/` |
  string(REGEX MATCH "^\\| `([a-z_]+)/` \\|.*\\|([^|]*)\\|$" matched "${row}")
  if(NOT matched)
    message(FATAL_ERROR "lib/README.md: a layer row without its three cells: ${row}")
  endif()
  set(layer ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "`[a-z_]+/`" allowed "${CMAKE_MATCH_2}")
  list(TRANSFORM allowed REPLACE "[`/]" "")
  list(APPEND layers ${layer})
  set(may_${layer} ${layer} ${allowed})
endforeach()
if(NOT layers)
  message(FATAL_ERROR "lib/README.md has no layer table")
endif()

set(failed FALSE)
file(GLOB entries RELATIVE ${LIB_DIR} ${LIB_DIR}/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${LIB_DIR}/${entry} AND NOT entry IN_LIST layers)
    message(SEND_ERROR "lib/${entry}/ is no layer of lib/README.md's table")
    set(failed TRUE)
  endif()
endforeach()

foreach(layer IN LISTS layers)
  if(NOT IS_DIRECTORY ${LIB_DIR}/${layer})
    message(SEND_ERROR "lib/README.md names the layer ${layer}/, which lib/ lacks")
    set(failed TRUE)
  endif()
  file(GLOB_RECURSE sources RELATIVE ${LIB_DIR} ${LIB_DIR}/${layer}/*.h ${LIB_DIR}/${layer}/*.cpp
    ${LIB_DIR}/${layer}/*.c)
  foreach(source IN LISTS sources)
    file(STRINGS ${LIB_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(header MATCHES "^([a-z_]+)/")
        set(target ${CMAKE_MATCH_1})
        if(NOT EXISTS ${LIB_DIR}/${header})
          message(SEND_ERROR "lib/${source}: \"${header}\" is no header of lib/")
          set(failed TRUE)
        elseif(NOT target IN_LIST may_${layer})
          message(SEND_ERROR "lib/${source}: ${layer}/ may not include ${target}/ (\"${header}\")")
          set(failed TRUE)
        endif()
      elseif(EXISTS ${INCLUDE_DIR}/${header})
        # A public header.
      elseif(EXISTS ${LIB_DIR}/outside/${header} OR EXISTS ${ZONES_DIR}/${header})
        if(NOT "outside" IN_LIST may_${layer})
          message(SEND_ERROR "lib/${source}: ${layer}/ may not include outside/ (\"${header}\")")
          set(failed TRUE)
        endif()
      else()
        message(SEND_ERROR "lib/${source}: \"${header}\" is neither a public header nor one of outside/ or zones/; "
          "a library header is included by its path below lib/")
        set(failed TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()

if(failed)
  message(FATAL_ERROR "the formatting library's includes break its layers")
endif()
