#!/usr/bin/env bash
# Builds orvolog-format with what it needs and formats the example records
# to the terminal: scripts/demo.sh [OPTION ...]
# The options go to orvolog-format, for instance --locale de --tz Europe/Berlin
# or --fields all. Installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" \
  --target orvolog-format orvoSampleL10n kivoBundle storemanBundle >/dev/null
# The tool writes in the terminal's character set (UTF-8 in the C locale).
examples=build/examples
exec build/bin/orvolog-format --config "$examples/orvolog.toml" "$@" "$examples/records.jsonl"
