# The checks that the tests of the manual page and the completions share.

# help_options TOOL: the options that TOOL --help lists, one a line, each
# short and long name apart ("-f,--fields LIST" gives -f and --fields).
help_options() {
    "$1" --help | grep -E '^  -' | sed -E 's/^ +//; s/  .*//' | tr ',' '\n' |
        sed -E 's/[ =].*//' | grep -E '^-' | sort -u
}

# expect_help_options TOOL WHERE NAMES: names each option of TOOL --help
# that NAMES (one a line) lacks; false when any.
expect_help_options() {
    local option missing=0
    while read -r option; do
        if ! grep -qxF -- "$option" <<<"$3"; then
            printf '%s --help lists %s, %s has not got it\n' "$1" "$option" "$2"
            missing=1
        fi
    done < <(help_options "$1")
    return $missing
}

# expect_words WHAT EXPECTED GOT: says what GOT (one word a line) holds when
# it is not the blank-separated words of EXPECTED, in any order; false then.
expect_words() {
    local expected got
    expected=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | sort)
    got=$(sort <<<"$3" | sed '/^$/d')
    [[ $got == "$expected" ]] && return 0
    printf '%s: expected [%s], got [%s]\n' "$1" "${expected//$'\n'/ }" "${got//$'\n'/ }"
    return 1
}

# write_products_config FILE: a configuration whose short names --product
# takes: two originators of one product (PROD:ORIG, PROD:OTHER) and a
# product alone (Alt).
write_products_config() {
    printf '%s\n' '[[localizer]]' 'product = 7' 'originator = 8' 'product_short_name = "PROD"' \
        'originator_short_name = "ORIG"' '[[localizer]]' 'product = 7' 'originator = 9' \
        'product_short_name = "PROD"' 'originator_short_name = "OTHER"' '[[localizer]]' 'product = 3' \
        'originator = 1' 'product_short_name = "Alt"' >"$1"
}
