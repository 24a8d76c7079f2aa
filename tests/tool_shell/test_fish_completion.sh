#!/usr/bin/env bash
# The fish completion loads and answers: test_fish_completion.sh TOOL SCRIPT
# fish sources SCRIPT without a word on standard error, `complete -C` gives
# the expected candidates for a few command lines, and every option of
# TOOL --help is offered.
set -uo pipefail
tool=$1 script=$2
source "$(dirname "$0")/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
write_products_config "$work/products.toml"

# command line | the candidates, blank-separated
cases=(
    "orvolog-format --output-format |csv json json-seq line"
    "orvolog-format -f date,tim|date,time"
    "orvolog-format -p warning..c|warning..critical"
    "orvolog-format -p warn|warning warning.."
    "orvolog-format -n |all"
    "$tool -c $work/products.toml --product |Alt PROD PROD:ORIG PROD:OTHER"
    "$tool --config=$work/products.toml --product P|PROD PROD:ORIG PROD:OTHER"
    "orvolog-format --tz Europe/Ber|Europe/Berlin"
    "orvolog-format --colo|--color --colour"
    "$tool -l |de en fr"
)
candidates() {
    env -u ORVOLOG_RES_PATH HOME="$work" fish --no-config -c 'source $argv[1]; and complete -C $argv[2]' \
        "$script" "$1" 2>"$work/err" | cut -f1 | sort
}
status=0
for row in "${cases[@]}"; do
    line=${row%%|*}
    got=$(candidates "$line")
    if [[ -s $work/err ]]; then
        printf 'fish says, for "%s":\n%s\n' "$line" "$(cat "$work/err")"
        status=1
    fi
    expect_words "\"$line\"" "${row#*|}" "$got" || status=1
done

expect_help_options "$tool" "the fish completion" "$(candidates "orvolog-format -")" || status=1
exit $status
