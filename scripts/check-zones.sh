#!/usr/bin/env bash
# Checks every zone of the system's time-zone database (TZDIR honoured): at
# each change in 1970, 2000, 2026, 2037 and 2100, a second either side, and
# at random instants, the core, the library's line and the tool's zone give
# what the C library gives under TZ=, and gaps and overlaps read by one rule
# with --tz and under TZ=:
#   scripts/check-zones.sh [BUILD]
# BUILD is a build folder of the ci preset (default build-ci, built when
# missing). The table goes to BUILD/zone-all.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-ci}"
if [ ! -x "$build/bin/zone_check" ]; then
  cmake --preset ci > /dev/null
  cmake --build "$build" -j "$(nproc)" --target zone_check > /dev/null
fi
/usr/bin/python3 scripts/zone-table.py --all --output "$build/zone-all.txt"
LC_ALL=C.UTF-8 TZ=UTC "$build/bin/zone_check" "$build/zone-all.txt"
