#!/usr/bin/env bash
# Builds the project and runs every test: scripts/test.sh [PRESET]
# PRESET is a configure preset of CMakePresets.json: ci (the default: warnings
# are errors), asan (AddressSanitizer and UndefinedBehaviorSanitizer), tsan
# (ThreadSanitizer) or default.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-ci}"
bash scripts/install-deps.sh
bash scripts/make-test-locales.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
