#!/usr/bin/env bash
# The recipe of docs/parallel.md: one large file formatted in blocks cut at
# newlines by GNU parallel (--pipepart -k) gives the bytes the tool gives on
# the whole file, in each form that has no header and with filters (each
# run on one thread, as the recipe has it):
#   test_parallel.sh TOOL CONFIG RECORDS
# RECORDS (the examples' records) are repeated into a file of several
# blocks. Without parallel the test is skipped (status 77), but not in CI
# (CI set), where it fails.
set -euo pipefail
tool=$1 config=$2 records=$3
if ! command -v parallel >/dev/null; then
    if [[ -n ${CI:-} ]]; then
        echo "GNU parallel is not installed (scripts/install-deps.sh installs it)"
        exit 1
    fi
    echo "GNU parallel is not installed: skipped"
    exit 77
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
export HOME=$folder  # parallel's own files (its citation notice) stay in the test's folder

# About 600 KB: some ten blocks of 64 KB, each cut at a newline. A block's
# size changes where the cuts fall, never the bytes.
file=$folder/records.jsonl
for ((round = 0; round < 200; ++round)); do cat "$records"; done > "$file"
printf '%s\n' '{"type":"application","text":"not closed' '{"type":"application","text":"last"}' >> "$file"

failed=0
check() {
    local whole blocks
    whole=$("$tool" --no-pager -j 1 -c "$config" "$@" "$file" 2>/dev/null | md5sum) || true
    blocks=$(parallel --pipepart --block 64k -k -a "$file" "$tool" --no-pager -j 1 -c "$config" "$@" \
        2>/dev/null | md5sum) || true
    if [[ $whole != "$blocks" ]]; then
        echo "in blocks the output differs from the whole file's with: $*"
        failed=1
    fi
    if [[ $whole == "$(md5sum </dev/null)" ]]; then
        echo "no output at all with: $*"
        failed=1
    fi
}
check
check -z UTC -O json
check -z UTC -O json-seq --time-format iso
check -f all -l de -z Europe/Berlin
check -z UTC -p warning.. -g '[0-9]'
check -z UTC -O json -t debug,application --since @1797892805
exit $failed
