# The dependencies of the Windows cross build that Debian ships only for
# Linux, set up so that the project's find_package calls find them:
#  - ICU: built by scripts/build-icu-mingw.sh, found through ICU_ROOT (see the
#    toolchain file);
#  - GoogleTest: built here from Debian's source tree of it;
#  - toml++ and CLI11: header-only, from Debian's headers;
#  - simdjson: its single-header build, from Debian's source package
#    (ORVOLOG_SIMDJSON_SOURCE_DIR, unpacked by scripts/debian-source.sh);
#  - libzstd: its library built here from Debian's source package
#    (ORVOLOG_ZSTD_SOURCE_DIR, the same way), as PkgConfig::ZSTD;
#  - liblzma and libbz2: the same, from Debian's xz-utils and bzip2 source
#    packages (ORVOLOG_XZ_SOURCE_DIR, ORVOLOG_BZIP2_SOURCE_DIR), as
#    PkgConfig::LZMA and BZip2::BZip2, static;
#  - zlib: Debian's MinGW-w64 build of it (libz-mingw-w64-dev), found by
#    find_package(ZLIB), its static library, so that no zlib1.dll is needed;
#  - Abseil: its time-zone library and what that needs, built here from
#    Debian's source package (ORVOLOG_ABSEIL_SOURCE_DIR), static, as its own
#    CMake build makes absl::time;
#  - the zone rules: Debian's tzdata source package of the version this
#    machine has installed (ORVOLOG_TZDATA_SOURCE_DIR), compiled as Debian
#    builds its package into zoneinfo beside the programs and DLLs.
# Each package gets a config file in CMAKE_FIND_PACKAGE_REDIRECTS_DIR, which
# find_package reads before anything else. ICU's DLLs are copied beside the
# build's programs, and installed beside the installed ones, where Windows
# looks for a program's DLLs first.
set(ORVOLOG_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(ORVOLOG_SIMDJSON_SOURCE_DIR "" CACHE PATH "simdjson's unpacked Debian source package")
set(ORVOLOG_ZSTD_SOURCE_DIR "" CACHE PATH "libzstd's unpacked Debian source package")
set(ORVOLOG_XZ_SOURCE_DIR "" CACHE PATH "xz-utils' unpacked Debian source package")
set(ORVOLOG_BZIP2_SOURCE_DIR "" CACHE PATH "bzip2's unpacked Debian source package")
set(ORVOLOG_ABSEIL_SOURCE_DIR "" CACHE PATH "Abseil's unpacked Debian source package")
set(ORVOLOG_TZDATA_SOURCE_DIR "" CACHE PATH "tzdata's unpacked Debian source package")
set(ZLIB_USE_STATIC_LIBS ON)

# DLLs carry their bare names (orvoLogFormatMsg.dll, as its export list
# says); import libraries keep MinGW's lib prefix.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

file(GLOB icu_dlls ${ICU_ROOT}/bin/icu*.dll)
if(NOT icu_dlls)
  message(FATAL_ERROR "ICU_ROOT must name ICU built for Windows (scripts/build-icu-mingw.sh)")
endif()
file(COPY ${icu_dlls} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
install(FILES ${icu_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR})

# orvolog_redirect_package(<name> <version>): find_package(<name>) finds the
# targets made here, whatever version it asks for.
function(orvolog_redirect_package name version)
  string(TOLOWER ${name} lower)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config.cmake "")
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config-version.cmake
    "set(PACKAGE_VERSION ${version})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endfunction()

# Debian's header-only libraries, without the rest of its /usr/include, which
# is Linux's.
set(linux_headers ${PROJECT_BINARY_DIR}/linux-headers)
file(MAKE_DIRECTORY ${linux_headers})
foreach(folder toml++ CLI)
  file(CREATE_LINK /usr/include/${folder} ${linux_headers}/${folder} SYMBOLIC)
endforeach()

add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED GLOBAL)
target_include_directories(tomlplusplus::tomlplusplus SYSTEM INTERFACE ${linux_headers})
target_compile_definitions(tomlplusplus::tomlplusplus INTERFACE TOML_HEADER_ONLY=1)
orvolog_redirect_package(tomlplusplus 3)

add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${linux_headers})
orvolog_redirect_package(CLI11 2)

if(NOT EXISTS ${ORVOLOG_SIMDJSON_SOURCE_DIR}/singleheader/simdjson.cpp)
  message(FATAL_ERROR "ORVOLOG_SIMDJSON_SOURCE_DIR must name simdjson's unpacked source package")
endif()
add_library(orvologSimdjson STATIC ${ORVOLOG_SIMDJSON_SOURCE_DIR}/singleheader/simdjson.cpp)
target_include_directories(orvologSimdjson SYSTEM PUBLIC ${ORVOLOG_SIMDJSON_SOURCE_DIR}/singleheader)
target_compile_options(orvologSimdjson PRIVATE -w)
add_library(simdjson::simdjson ALIAS orvologSimdjson)
orvolog_redirect_package(simdjson 3)

if(NOT EXISTS ${ORVOLOG_ZSTD_SOURCE_DIR}/lib/zstd.h)
  message(FATAL_ERROR "ORVOLOG_ZSTD_SOURCE_DIR must name libzstd's unpacked source package")
endif()
file(GLOB zstd_sources ${ORVOLOG_ZSTD_SOURCE_DIR}/lib/common/*.c ${ORVOLOG_ZSTD_SOURCE_DIR}/lib/compress/*.c
  ${ORVOLOG_ZSTD_SOURCE_DIR}/lib/decompress/*.c)
add_library(orvologZstd STATIC ${zstd_sources})
target_include_directories(orvologZstd SYSTEM PUBLIC ${ORVOLOG_ZSTD_SOURCE_DIR}/lib)
# Its x86-64 assembly is written for ELF; the C code does the same.
target_compile_definitions(orvologZstd PRIVATE ZSTD_DISABLE_ASM ZSTD_MULTITHREAD=0)
target_compile_options(orvologZstd PRIVATE -w)
add_library(PkgConfig::ZSTD ALIAS orvologZstd)

# liblzma on one thread (without its threaded coders and the probes of the
# machine's cores and memory that only they use), with the decoders and
# encoders xz's own build enables, the checks from their tables.
set(lzma_dir ${ORVOLOG_XZ_SOURCE_DIR}/src/liblzma)
if(NOT EXISTS ${lzma_dir}/api/lzma.h)
  message(FATAL_ERROR "ORVOLOG_XZ_SOURCE_DIR must name xz-utils' unpacked source package")
endif()
set(lzma_parts common check lz lzma rangecoder delta simple)
list(TRANSFORM lzma_parts PREPEND ${lzma_dir}/)
list(TRANSFORM lzma_parts APPEND /*.c OUTPUT_VARIABLE lzma_globs)
file(GLOB lzma_sources ${lzma_globs})
list(FILTER lzma_sources EXCLUDE REGEX "(_mt|outqueue|hardware_[a-z]+|_small|_tablegen)\\.c$")
add_library(orvologLzma STATIC ${lzma_sources})
target_include_directories(orvologLzma SYSTEM PUBLIC ${lzma_dir}/api)
target_include_directories(orvologLzma PRIVATE ${lzma_parts} ${ORVOLOG_XZ_SOURCE_DIR}/src/common)
set(lzma_filters ARM ARMTHUMB ARM64 DELTA IA64 LZMA1 LZMA2 POWERPC SPARC X86)
list(TRANSFORM lzma_filters PREPEND HAVE_DECODER_ OUTPUT_VARIABLE lzma_decoders)
list(TRANSFORM lzma_filters PREPEND HAVE_ENCODER_ OUTPUT_VARIABLE lzma_encoders)
target_compile_definitions(orvologLzma PUBLIC LZMA_API_STATIC PRIVATE TUKLIB_SYMBOL_PREFIX=lzma_
  HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H HAVE_INTTYPES_H HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256
  HAVE_DECODERS ${lzma_decoders} HAVE_LZIP_DECODER HAVE_ENCODERS ${lzma_encoders}
  HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4 HAVE_MF_HC3 HAVE_MF_HC4)
target_compile_options(orvologLzma PRIVATE -w)
add_library(PkgConfig::LZMA ALIAS orvologLzma)

# libbz2, linked statically: its header declares the functions themselves
# with BZ_EXPORT, not pointers into a DLL.
set(bzip2_parts blocksort bzlib compress crctable decompress huffman randtable)
list(TRANSFORM bzip2_parts PREPEND ${ORVOLOG_BZIP2_SOURCE_DIR}/)
list(TRANSFORM bzip2_parts APPEND .c)
if(NOT EXISTS ${ORVOLOG_BZIP2_SOURCE_DIR}/bzlib.h)
  message(FATAL_ERROR "ORVOLOG_BZIP2_SOURCE_DIR must name bzip2's unpacked source package")
endif()
add_library(orvologBzip2 STATIC ${bzip2_parts})
target_include_directories(orvologBzip2 SYSTEM PUBLIC ${ORVOLOG_BZIP2_SOURCE_DIR})
target_compile_definitions(orvologBzip2 PUBLIC BZ_EXPORT)
target_compile_options(orvologBzip2 PRIVATE -w)
add_library(BZip2::BZip2 ALIAS orvologBzip2)
orvolog_redirect_package(BZip2 1)

if(NOT EXISTS ${ORVOLOG_ABSEIL_SOURCE_DIR}/absl/time/time.h)
  message(FATAL_ERROR "ORVOLOG_ABSEIL_SOURCE_DIR must name Abseil's unpacked source package")
endif()
set(ABSL_PROPAGATE_CXX_STD ON CACHE BOOL "" FORCE)
set(ABSL_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
set(ABSL_BUILD_TESTING OFF CACHE BOOL "" FORCE)
add_subdirectory(${ORVOLOG_ABSEIL_SOURCE_DIR} ${PROJECT_BINARY_DIR}/abseil EXCLUDE_FROM_ALL SYSTEM)

# The zone rules that the Windows build ships (zones/zone_rules.h): the
# tzdata source's tzdata.zi made as Debian's build makes it (with gawk), the
# zone files compiled from it with zic, as Debian's are, and tzdata.zi
# beside them, whose first line names the release.
if(NOT EXISTS ${ORVOLOG_TZDATA_SOURCE_DIR}/debian/changelog)
  message(FATAL_ERROR "ORVOLOG_TZDATA_SOURCE_DIR must name tzdata's unpacked source package")
endif()
find_program(ORVOLOG_GAWK gawk NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(ORVOLOG_ZIC zic PATHS /usr/sbin NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(STRINGS ${ORVOLOG_TZDATA_SOURCE_DIR}/debian/changelog tzdata_release LIMIT_COUNT 1)
string(REGEX REPLACE "^tzdata \\(([^)]*)\\).*" "\\1" tzdata_release "${tzdata_release}")
set(ORVOLOG_ZONE_DATA_ORIGIN "built with zic from Debian's tzdata ${tzdata_release} source package")
set(zoneinfo ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/zoneinfo)
set(tzdata_work ${PROJECT_BINARY_DIR}/tzdata)
add_custom_command(OUTPUT ${zoneinfo}/tzdata.zi
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${tzdata_work} ${zoneinfo}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ORVOLOG_TZDATA_SOURCE_DIR} ${tzdata_work}
  COMMAND make -s -C ${tzdata_work} AWK=${ORVOLOG_GAWK} BACKWARD=backward PACKRATDATA=backzone
    PACKRATLIST=zone.tab VERSION_DEPS= tzdata.zi
  COMMAND ${ORVOLOG_ZIC} -d ${zoneinfo} -L /dev/null ${tzdata_work}/tzdata.zi
  COMMAND ${CMAKE_COMMAND} -E copy ${tzdata_work}/tzdata.zi ${zoneinfo}/tzdata.zi
  DEPENDS ${ORVOLOG_TZDATA_SOURCE_DIR}/debian/changelog
  COMMENT "the zone rules of tzdata ${tzdata_release}"
  VERBATIM)
add_custom_target(orvologZoneInfo ALL DEPENDS ${zoneinfo}/tzdata.zi)
install(DIRECTORY ${zoneinfo} DESTINATION ${CMAKE_INSTALL_BINDIR})

if(ORVOLOG_BUILD_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own build makes GTest::gtest and GTest::gtest_main.
  add_subdirectory(${ORVOLOG_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  orvolog_redirect_package(GTest 1)
endif()

# The programs run under Wine, in a prefix of this build's own, through
# wine/run: ctest's emulator (so GoogleTest's discovery and every test use
# it), and what starts and stops the prefix's server:
#   wine/run PROGRAM [ARG ...]   wine/run --start   wine/run --stop
# --start keeps one wineserver up and boots the prefix once, so that no test
# pays Wine's start-up. A crash ends its program with a failure: the
# debugger is disabled. Wine's console output ends lines with CR LF; the
# runner hands it on with LF, as ctest and the test discovery read it. Now
# and then, under load, wine64 ends within a few milliseconds with status 1
# and not a word, before the program has started (seen about once in a
# thousand runs); such a run is made once more. No program under Wine ends
# within 10 ms (an empty test program takes 30), so a test's own failure is
# never run twice.
find_program(ORVOLOG_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(ORVOLOG_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(ORVOLOG_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine/prefix)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/wine/run @ONLY CONTENT [[#!/usr/bin/env bash
set -o pipefail
export WINEPREFIX='@ORVOLOG_WINE_PREFIX@'
export WINEDEBUG=-all
export WINEDLLOVERRIDES='winedbg.exe=d'
case "${1-}" in
  --start)
    mkdir -p "$WINEPREFIX" || exit
    '@ORVOLOG_WINESERVER@' -p || true  # a server that is up already stays
    exec '@ORVOLOG_WINE64@' wineboot --init ;;
  --stop) exec '@ORVOLOG_WINESERVER@' -k ;;
esac
for attempt in 1 2; do
  started=${EPOCHREALTIME//[!0-9]/}
  '@ORVOLOG_WINE64@' "$@" | sed 's/\r$//'
  status=$?
  ended=${EPOCHREALTIME//[!0-9]/}
  if [ "$status" -eq 0 ] || [ "$attempt" -eq 2 ] || [ $((ended - started)) -ge 10000 ]; then exit "$status"; fi
done
]])
file(CHMOD ${PROJECT_BINARY_DIR}/wine/run PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine/run)
