#!/usr/bin/env bash
# Builds ICU for Windows (x86_64-w64-mingw32) from Debian's own ICU source
# package, the same version as the Linux build, and prints the folder it is
# installed in: scripts/build-icu-mingw.sh
#
# The result is cached outside the clone, keyed by the ICU version and by a
# digest of this script and of the data cut, under $ORVOLOG_CACHE
# (default /var/cache/orvolog): icu-VERSION-mingw/{bin,lib,include}. Later
# runs reuse it. The build log is kept beside it (icu-VERSION-mingw.log).
#
# ICU's tools first run natively (built from the same sources), then the
# libraries are cross-built with --with-cross-build. The DLLs link libgcc,
# libstdc++ and winpthread statically and export none of their symbols, so
# they need nothing beyond Windows itself and each other.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${ORVOLOG_CACHE:-/var/cache/orvolog}"
host=x86_64-w64-mingw32
jobs="$(nproc)"

version="$(dpkg-query -W -f='${Version}' libicu-dev)"
prefix="$cache/icu-$version-mingw"
key="$(cat "$here/build-icu-mingw.sh" "$here/icu-mingw-data.sh" | sha256sum | cut -c1-16)"
if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$key" ]; then
  echo "$prefix"
  exit 0
fi

log="$cache/icu-$version-mingw.log"
mkdir -p "$cache"
echo "building ICU $version for $host into $prefix (log: $log)" >&2
source="$(bash "$here/debian-source.sh" "$cache/src" icu=libicu-dev)/source"

work="$cache/icu-$version-mingw.work"
rm -rf "$work" "$prefix"
mkdir -p "$work/native" "$work/cross"
{
  started=$SECONDS
  echo "== native tools"
  cd "$work/native"
  "$source/configure" --disable-tests --disable-samples --disable-extras \
    --disable-icuio --disable-layoutex
  # Everything but the data: the cross build packages its own.
  make -j "$jobs" DATASUBDIR=
  echo "== native tools built after $((SECONDS - started)) s"

  echo "== data cut"
  data="$(basename "$source"/data/in/icudt*l.dat)"
  LD_LIBRARY_PATH="$work/native/lib" bash "$here/icu-mingw-data.sh" \
    "$work/native/bin/icupkg" "$source/data/in/$data" "$work/$data"

  echo "== cross build"
  cd "$work/cross"
  "$source/configure" --host="$host" --with-cross-build="$work/native" \
    --prefix="$prefix" --disable-tests --disable-samples --disable-extras \
    --disable-tools --disable-icuio --disable-layoutex \
    CC="$host-gcc-posix" CXX="$host-g++-posix" \
    CFLAGS="-O2" CXXFLAGS="-O2" \
    LDFLAGS="-static-libgcc -static-libstdc++ -Wl,--exclude-libs,ALL" \
    LIBS="-Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic"
  make -j "$jobs" ICUDATA_SOURCE_ARCHIVE="$work/$data"
  make install ICUDATA_SOURCE_ARCHIVE="$work/$data"
  echo "== ICU for $host built in $((SECONDS - started)) s"
} >"$log" 2>&1 || { echo "ICU build failed; the end of $log:" >&2; tail -40 "$log" >&2; exit 1; }

# Nothing but Windows' own DLLs and ICU's may be imported.
for dll in "$prefix"/bin/*.dll; do
  if "$host-objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p' | grep -viE '^(kernel32|msvcrt|advapi32|user32|icu[a-z]+[0-9]+)\.dll$'; then
    echo "$dll imports a DLL it should carry statically" >&2
    exit 1
  fi
done
rm -rf "$work"
echo "$key" >"$prefix/.built"
echo "$prefix"
