#!/usr/bin/env bash
# The bash completion as bash runs it, without the bash-completion package:
# test_bash_completion.sh TOOL SCRIPT RES_DIR
# SCRIPT is sourced into this shell and asked for the replies to a table of
# command lines; every option of TOOL --help is offered, and the field names
# it names; each value offered for an option that TOOL --help lists is one
# TOOL accepts.
set -uo pipefail
tool=$1 script=$2 res_dir=$3
source "$(dirname "$0")/checks.sh"
source "$script"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/l10n"
touch "$work/config.toml" "$work/records.jsonl"
write_products_config "$work/products.toml"

# The replies, one a line, to a command line with the cursor at its
# end, split into words as readline does: at blanks, and around "=" (which
# COMP_WORDBREAKS holds by default). A trailing blank begins an empty word.
replies() {
    local line=$1 word words=()
    local -a raw
    read -ra raw <<<"$line"
    [[ $line == *' ' ]] && raw+=('')
    for word in "${raw[@]}"; do
        if [[ $word == *=* ]]; then
            words+=("${word%%=*}" =)
            [[ -n ${word#*=} ]] && words+=("${word#*=}")
        else
            words+=("$word")
        fi
    done
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _orvolog_format 2>/dev/null
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
}

status=0

# command line | the replies, blank-separated
cases=(
    "orvolog-format --fi|--fields"
    "orvolog-format --no-|--no-config --no-handle --no-pager --no-progress"
    "orvolog-format --fields date,tim|date,time"
    "orvolog-format -f time,t|time,text time,tid"
    "orvolog-format -f time,date,product-|time,date,product-id time,date,product-name"
    "orvolog-format --fields=msgtype,context|msgtype,context msgtype,context-token"
    "orvolog-format -t debug,a|debug,application debug,audit"
    "orvolog-format -p e|emergency emergency.. error error.."
    "orvolog-format -p warn|warning warning.."
    "orvolog-format -p ..e|..emergency ..error"
    "orvolog-format --severity warning..c|warning..critical"
    "orvolog-format -n a|all"
    "$tool -c $work/products.toml --product |Alt PROD PROD:ORIG PROD:OTHER"
    "$tool --config=$work/products.toml --product PROD:O|PROD:ORIG PROD:OTHER"
    "$tool -c$work/products.toml --product A|Alt"
    "$tool --product |"
    "orvolog-format -O json|json json-seq"
    "orvolog-format --output-format=c|csv"
    "orvolog-format --time-format iso|iso iso-utc"
    "orvolog-format --colour a|always auto"
    "orvolog-format --color=n|never"
    "orvolog-format -S y|yesterday"
    "orvolog-format --until no|now"
    "orvolog-format -z Europe/Ber|Europe/Berlin"
    "orvolog-format --tz=America/Los|America/Los_Angeles"
    "orvolog-format -z UT|UTC"
    "orvolog-format --grep |"
    "orvolog-format -c $work/c|$work/config.toml"
    "orvolog-format $work/r|$work/records.jsonl"
    "orvolog-format --l10n-dir $work/|$work/l10n"
    "orvolog-format -f date $work/r|$work/records.jsonl"
)
for row in "${cases[@]}"; do
    line=${row%%|*}
    expect_words "\"$line\"" "${row#*|}" "$(replies "$line")" || status=1
done

# With "=" taken out of COMP_WORDBREAKS, "--opt=value" is one word, and so
# is each reply.
COMP_WORDS=(orvolog-format --tz=Europe/Ber)
COMP_CWORD=1
_orvolog_format 2>/dev/null
expect_words "\"--tz=Europe/Ber\" as one word" "--tz=Europe/Berlin" "${COMPREPLY[*]}" || status=1

# The configuration ORVOLOG_CONFIG names gives the short names too, as it
# does to the tool.
expect_words "ORVOLOG_CONFIG's product names" "Alt PROD PROD:ORIG PROD:OTHER" \
    "$(ORVOLOG_CONFIG=$work/products.toml replies "$tool --product ")" || status=1

# With ":" in COMP_WORDBREAKS (as by default), "PROD:O" is three words and
# only what follows the ":" is replaced.
for words in "PROD : O" "PROD :"; do
    read -ra split <<<"$words"
    COMP_WORDS=("$tool" -c "$work/products.toml" --product "${split[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _orvolog_format 2>/dev/null
    expect_words "\"--product $words\" split at the colon" "ORIG OTHER" "$(printf '%s\n' "${COMPREPLY[@]}")" || status=1
done

# The locales of the bundle: from ORVOLOG_RES_PATH alone when it is set,
# else from the tool's folder (the command as typed), else from the
# script's own installed place.
installed=$work/share/bash-completion/completions
mkdir -p "$installed/$_orvolog_format_to_res_dir/kivo" "$work/empty"
touch "$installed/$_orvolog_format_to_res_dir/kivo/"{root,de,pt_BR}.res
locale_cases=(
    "set $res_dir|orvolog-format -l |de en fr"
    "set $work/empty|$tool --locale |"
    "unset|$tool --locale=|de en fr"
    "unset|$work/no-such-tool -l |"
)
for row in "${locale_cases[@]}"; do
    IFS='|' read -r env line expected <<<"$row"
    if [[ $env == set* ]]; then export ORVOLOG_RES_PATH=${env#set }; else unset ORVOLOG_RES_PATH; fi
    expect_words "$env ORVOLOG_RES_PATH, \"$line\"" "$expected" "$(replies "$line")" || status=1
done
unset ORVOLOG_RES_PATH
_orvolog_format_script_dir=$installed
expect_words "beside the installed script" "de en pt_BR" "$(replies "$work/no-such-tool -l ")" || status=1

# Every option of --help is offered.
expect_help_options "$tool" "the bash completion" "$(replies "orvolog-format -")" || status=1

# The field names offered are those that --help names, where it names them.
named=$("$tool" --help | sed -n 's/^Field names, in bit order: \([^;]*\);.*/\1,all/p' | tr ',' ' ')
if [[ -n $named ]]; then
    expect_words "the field names of --help" "$named" "$(replies "orvolog-format --fields ")" || status=1
fi

# Each value offered for an option that --help lists is accepted by the tool
# (exit status 2 is a usage error); of the zones, three.
listed=$(help_options "$tool")
for option in --fields --type --severity --output-format --time-format --color --since --until --tz; do
    grep -qxF -- "$option" <<<"$listed" || continue
    values=$(replies "orvolog-format $option ")
    [[ $option == --tz ]] && values=$'UTC\nEurope/Berlin\nAmerica/Los_Angeles'
    [[ $option == --severity ]] && values+=$'\nwarning..critical'
    while read -r value; do
        "$tool" "$option" "$value" /dev/null >/dev/null 2>&1
        if (($? == 2)); then
            printf 'the completion offers %s %s, which %s refuses\n' "$option" "$value" "$tool"
            status=1
        fi
    done <<<"$values"
done
exit $status
