# Takes the README's library example (its ```c block) and the output it shows
# (the next ``` block), compiles the example with each of COMPILERS
# ("|"-separated) as C99 with -Wall -Wextra -Werror and C_FLAGS against
# INCLUDE_DIRS and the libraries in LIBRARY_DIR, runs it and compares what it
# prints. Then checks that each line of the README's tool example is one the
# tool gives for the examples (EXPECTED_EXAMPLES).
cmake_minimum_required(VERSION 3.25)

# The README's fenced blocks, in order: kind;text pairs in a list would
# split at the texts' semicolons, so each block is kept in a variable.
file(STRINGS ${README} lines ENCODING UTF-8)
set(count 0)
set(inside FALSE)
foreach(line IN LISTS lines)
  if(NOT inside AND line MATCHES "^```([a-z]*)$")
    math(EXPR count "${count} + 1")
    set(kind_${count} "${CMAKE_MATCH_1}")
    set(text_${count} "")
    set(inside TRUE)
  elseif(inside AND line STREQUAL "```")
    set(inside FALSE)
  elseif(inside)
    string(APPEND text_${count} "${line}\n")
  endif()
endforeach()
set(program)
set(tool_lines)
foreach(i RANGE 1 ${count})
  if(kind_${i} STREQUAL "c" AND NOT program)
    set(program "${text_${i}}")
    math(EXPR next "${i} + 1")
    set(expected "${text_${next}}")
  elseif(kind_${i} STREQUAL "" AND NOT program AND NOT tool_lines)
    set(tool_lines "${text_${i}}")
  endif()
endforeach()
if(NOT program OR NOT expected OR NOT tool_lines)
  message(FATAL_ERROR "${README}: no tool example, or no ```c block followed by its output")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/example.c "${program}")
string(REPLACE "|" ";" compilers "${COMPILERS}")
string(REPLACE "|" ";" include_dirs "${INCLUDE_DIRS}")
list(TRANSFORM include_dirs PREPEND -I)
separate_arguments(flags UNIX_COMMAND "${C_FLAGS}")
if(NOT compilers)
  message(FATAL_ERROR "no C compiler to build the README's example with")
endif()
foreach(compiler IN LISTS compilers)
  get_filename_component(name ${compiler} NAME)
  set(program_file ${WORK_DIR}/example-${name})
  execute_process(COMMAND ${compiler} -std=c99 -Wall -Wextra -Werror ${flags} ${include_dirs}
      ${WORK_DIR}/example.c -o ${program_file} -L${LIBRARY_DIR} -lorvoLogFormatMsg -lorvoLogCore
      -Wl,-rpath,${LIBRARY_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} does not compile the README's example (${status}):\n${out}${err}")
  endif()
  execute_process(COMMAND ${program_file} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "the README's example built by ${name} exits with ${status} and prints\n${out}${err}"
      "where the README shows\n${expected}")
  endif()
endforeach()

file(STRINGS ${EXPECTED_EXAMPLES} tool_expected ENCODING UTF-8)
string(REGEX REPLACE "\n$" "" tool_lines "${tool_lines}")
string(REPLACE "\n" ";" tool_lines "${tool_lines}")
foreach(line IN LISTS tool_lines)
  list(FIND tool_expected "${line}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the README shows a line the tool does not give for the examples:\n${line}")
  endif()
endforeach()
