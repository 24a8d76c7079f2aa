#!/usr/bin/env bash
# Builds the project and runs every test: scripts/test.sh [PRESET]
# PRESET is a configure preset of CMakePresets.json: ci (the default: warnings
# are errors), asan (AddressSanitizer and UndefinedBehaviorSanitizer), tsan
# (ThreadSanitizer), default, or windows (the Windows DLLs and programs,
# cross-built with MinGW-w64 and tested under Wine; it installs the
# cross compilers and Wine and builds ICU for Windows first, see docs/windows.md).
# JOBS (default: the number of cores) is how many compilers and tests run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-ci}"
jobs="${JOBS:-$(nproc)}"
bash scripts/install-deps.sh
configure=()
if [ "$preset" != windows ]; then
  bash scripts/make-test-locales.sh
  # The Python module's tests, run by Debian's own python3, and GNU parallel's recipe.
  bash scripts/install-deps.sh python3-pytest python3-pandas python3-distributed python3-dask python3-zstandard \
    parallel
else
  bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    googletest wine wine64 dpkg-dev libz-mingw-w64-dev gawk
  cache="${ORVOLOG_CACHE:-/var/cache/orvolog}"
  sources="$(bash scripts/debian-source.sh "$cache/src" icu=libicu-dev simdjson=libsimdjson-dev libzstd=libzstd-dev \
    abseil=libabsl-dev tzdata=tzdata xz-utils=liblzma-dev bzip2=libbz2-dev)"
  configure=(-DICU_ROOT="$(bash scripts/build-icu-mingw.sh)"
    -DORVOLOG_SIMDJSON_SOURCE_DIR="$(sed -n 2p <<<"$sources")" -DORVOLOG_ZSTD_SOURCE_DIR="$(sed -n 3p <<<"$sources")"
    -DORVOLOG_ABSEIL_SOURCE_DIR="$(sed -n 4p <<<"$sources")" -DORVOLOG_TZDATA_SOURCE_DIR="$(sed -n 5p <<<"$sources")"
    -DORVOLOG_XZ_SOURCE_DIR="$(sed -n 6p <<<"$sources")" -DORVOLOG_BZIP2_SOURCE_DIR="$(sed -n 7p <<<"$sources")")
fi
cmake --preset "$preset" "${configure[@]}"
cmake --build --preset "$preset" -j "$jobs"
if [ "$preset" = windows ]; then
  build-windows/wine/run --start
  trap 'build-windows/wine/run --stop' EXIT
fi
ctest --preset "$preset" -j "$jobs"
