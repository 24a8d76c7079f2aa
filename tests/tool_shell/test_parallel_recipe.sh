#!/usr/bin/env bash
# The recipe of docs/python.md for shell users: GNU parallel cuts one large
# file into blocks at line ends (--pipepart --block), a tool per block
# formats it, and -k keeps the blocks' order: the output is the tool's on
# the whole file, in the line form and in JSON, with faulty records in it.
# test_parallel_recipe.sh TOOL EXAMPLES_DIR WORK_DIR
set -euo pipefail
tool=$1 examples=$2 work=$3
mkdir -p "$work"
file="$work/large.jsonl"
: >"$file"
for _ in $(seq 200); do
    cat "$examples/records.jsonl"
    printf '%s\n' '{not json' '' '{"time": 5, "text": "no type"}'
done >>"$file"
status=0
for form in line json; do
    options=(--no-pager -j 1 -c "$examples/orvolog.toml" --tz UTC -O "$form")
    "$tool" "${options[@]}" "$file" >"$work/whole.$form" 2>/dev/null || true
    parallel --will-cite --pipepart -a "$file" --block 16k -k "$tool" "${options[@]}" \
        >"$work/blocks.$form" 2>/dev/null || true
    blocks=$(parallel --will-cite --pipepart -a "$file" --block 16k -k wc -l | wc -l)
    if [ "$blocks" -lt 4 ]; then
        echo "parallel made $blocks blocks of the file, not several"
        status=1
    fi
    if ! cmp "$work/whole.$form" "$work/blocks.$form"; then
        echo "the blocks' output in the $form form is not the tool's on the whole file"
        status=1
    fi
done
exit $status
