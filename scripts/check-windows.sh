#!/usr/bin/env bash
# Checks that the Windows branches still compile: every source of the
# formatting library, the stand-in core and LIS library and the sample
# localization library goes through MinGW-w64's g++ (which defines _WIN32)
# with warnings as errors, syntax only: the machine has no ICU built for
# Windows to link against, so Linux's ICU headers stand in for it.
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=x86_64-w64-mingw32-g++-posix
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix

# Only the ICU and toml++ headers of the system, not the rest of its
# /usr/include, which is Linux's.
headers="$(mktemp -d)"
trap 'rm -rf "$headers"' EXIT
ln -s /usr/include/unicode "$headers/unicode"
ln -s /usr/include/toml++ "$headers/toml++"

# Each folder with the definition its library is built with, so that every
# export macro takes the form it has in that library.
status=0
check() {
  local definition="$1"
  shift
  for source in "$@"; do
    "$compiler" -std=c++17 -fsyntax-only -Wall -Wextra -Werror $definition \
      -DORVOLOG_DEFAULT_TOOLS_RES_DIR='"C:/Program Files/ORVOSYS/resources"' \
      -DORVOLOG_TOOLS_RES_DIR_FROM_CORE='"../share/orvoLogFormatMsg/resources"' \
      -Iinclude -Ioutside -I. -Iframework/core -Iframework/core/testing -Iplugins -isystem "$headers" \
      "$source" || { echo "does not compile for Windows: $source"; status=1; }
  done
}
check -DORVOLOG_BUILDING_LIBRARY formatter/*.cpp resources/*.cpp localizers/*.cpp library/*.cpp
check -DORVOLOGCORE_BUILDING framework/core/*.cpp
check -DORVOLIS_BUILDING framework/lis/*.cpp
check "" plugins/*.cpp
[ "$status" -eq 0 ] && echo "every source compiles for Windows"
exit "$status"
