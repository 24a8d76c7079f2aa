#!/usr/bin/env bash
# The zsh completion as an interactive zsh runs it:
# test_zsh_completion.sh TOOL FOLDER RES_DIR
# With FOLDER (a site-functions folder) on fpath, compinit binds
# orvolog-format to _orvolog-format, and a Tab after each command line of a
# table offers the expected candidates, and every option of TOOL --help is
# offered.
set -uo pipefail
tool=$1 folder=$2 res_dir=$3
source "$(dirname "$0")/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
write_products_config "$work/products.toml"

bound=$(HOME=$work zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit && compinit -u -d "$2/zcompdump"
    print -r -- $_comps[orvolog-format]' zsh "$folder" "$work" 2>&1)
if [[ $bound != _orvolog-format ]]; then
    printf 'compinit binds orvolog-format to [%s]\n' "$bound"
    exit 1
fi

# ORVOLOG_RES_PATH (set or unset) | command line | the candidates,
# blank-separated; a path is offered one component at a time.
cases=(
    "unset|orvolog-format --fie|--fields"
    "unset|orvolog-format -f date,tim|time"
    "unset|orvolog-format --type=debug,a|application audit"
    "unset|orvolog-format -p e|emergency emergency.. error error.."
    "unset|orvolog-format -p warn|warning warning.."
    "unset|orvolog-format -n |all"
    "unset|$tool -c $work/products.toml --product |Alt PROD PROD:ORIG PROD:OTHER"
    "unset|$tool --product |"
    "unset|orvolog-format --severity=warning..c|critical"
    "unset|orvolog-format --output-format=|csv json json-seq line"
    "unset|orvolog-format --time-format |epoch iso iso-utc legacy"
    "unset|orvolog-format --colo|--color --colour"
    "unset|orvolog-format --tz Europe/Ber|Berlin Europe"
    "set|orvolog-format --locale |de en fr"
    "unset|$tool -l |de en fr"
    "unset|orvolog-format -l |"
)
candidates() {
    HOME=$work timeout 30 zsh -f "$(dirname "$0")/zsh_candidates.zsh" "$folder" "$work" "$1" | sort -u
}
status=0
for row in "${cases[@]}"; do
    IFS='|' read -r env line expected <<<"$row"
    if [[ $env == set ]]; then export ORVOLOG_RES_PATH=$res_dir; else unset ORVOLOG_RES_PATH; fi
    expect_words "$env ORVOLOG_RES_PATH, \"$line\"" "$expected" "$(candidates "$line")" || status=1
done

expect_help_options "$tool" "the zsh completion" "$(candidates "orvolog-format -")" || status=1
exit $status
