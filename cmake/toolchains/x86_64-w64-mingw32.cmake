# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers, in their
# posix threading variant (the win32 one lacks std::mutex and std::thread).
# ICU comes from the folder ICU_ROOT names (scripts/build-icu-mingw.sh makes
# it); the other dependencies are set up by cmake/OrvologWindowsDeps.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVOLOG_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORVOLOG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVOLOG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVOLOG_MINGW_TRIPLE}-windres)

# Libraries, headers and packages of the target only; programs (genrb, the
# emulator) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVOLOG_MINGW_TRIPLE} ${ICU_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and DLL carries libgcc, libstdc++ and winpthread statically
# and exports nothing of them, so it needs no MinGW runtime DLL beside it.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,ALL")
endforeach()

