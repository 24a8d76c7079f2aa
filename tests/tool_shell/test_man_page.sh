#!/usr/bin/env bash
# The manual page as man shows it: test_man_page.sh TOOL PAGE
# It renders without warnings, man-db reads its NAME line (so whatis and
# apropos find it), and its OPTIONS section has an entry for every option
# that TOOL --help lists.
set -euo pipefail
tool=$1 page=$2
source "$(dirname "$0")/checks.sh"
export MANWIDTH=80

warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
    printf 'man warns about %s:\n%s\n' "$page" "$warnings"
    exit 1
fi

name=$(lexgrog "$page")
if [[ $name != *'"orvolog-format - '* ]]; then
    printf 'man-db reads no NAME line for orvolog-format: %s\n' "$name"
    exit 1
fi

# The names that begin an entry of the OPTIONS section: its lines that start
# with "-" at the entries' indent ("-S, --since TIME" gives -S and --since).
entries=$(man -l "$page" | awk '
    /^[A-Z]/ { in_options = ($0 == "OPTIONS"); next }
    in_options && /^ +-/ {
        indent = match($0, /[^ ]/)
        if (!entry_indent) entry_indent = indent
        if (indent != entry_indent) next
        n = split($0, words, /[ ,]+/)
        for (i = 1; i <= n; i++) if (words[i] ~ /^-/) print words[i]
    }')

expect_help_options "$tool" "the manual page's OPTIONS section" "$entries"
