# Paths as the built programs see them. Natively they are the build machine's;
# a Windows build run under Wine sees the Unix root as drive Z:, with \ as the
# separator.
#
# orvolog_runtime_path(<var> <path>): <path> so seen, in <var>, and escaped
#   for a C string literal (a compile definition's value) in <var>_LITERAL.
# orvolog_runtime_target_file(<var> <target>): the same for the file a target
#   builds.
function(orvolog_runtime_path var path)
  if(WIN32 AND CMAKE_CROSSCOMPILING AND path MATCHES "^/")
    string(REPLACE "/" "\\" path "Z:${path}")
  endif()
  string(REPLACE "\\" "\\\\" literal "${path}")
  set(${var} "${path}" PARENT_SCOPE)
  set(${var}_LITERAL "${literal}" PARENT_SCOPE)
endfunction()

function(orvolog_runtime_target_file var target)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # A DLL or program lies in the target's runtime folder.
    get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
    orvolog_runtime_path(file "${folder}/$<TARGET_FILE_NAME:${target}>")
  else()
    orvolog_runtime_path(file "$<TARGET_FILE:${target}>")
  endif()
  set(${var} "${file}" PARENT_SCOPE)
  set(${var}_LITERAL "${file_LITERAL}" PARENT_SCOPE)
endfunction()
