#!/usr/bin/env bash
# Cuts ICU's data package down to what the project ships and tests with, for
# the Windows build: scripts/icu-mingw-data.sh ICUPKG IN.dat OUT.dat
# (ICUPKG: the native icupkg of the ICU build, runnable as given.)
#
# Kept: the locales below in every locale tree (the kivo bundle's root, de
# and fr, English, and the regional locales the tests format with); the
# non-locale resources (time zones, plural rules, numbering systems,
# supplemental data, normalization); what the tool's --grep patterns read:
# the character names (\N{LATIN SMALL LETTER A}) and break iteration, for
# grapheme clusters and words (\X, (?w)\b; its root bundle needs every rule
# and dictionary it names); the converters of Windows' ANSI code pages, one
# of which is the default converter of a Windows process.
# Dropped: every other locale, collation, transliteration, string
# preparation and the other converters - nothing in the library, the sample
# plug-in or the tool uses them.
set -euo pipefail
icupkg="$1"
input="$2"
output="$3"

locales='root|en|en_US|de|de_AT|de_DE|fr|fr_CA|fr_FR'
# windows-1250 ... windows-1258, windows-874, -932, -936, -949, -950 (the last
# three with the base tables they extend)
converters='ibm-534[6-9]_|ibm-535[0-4]_|ibm-944[7-9]_|ibm-943_P15A-2003|windows-(874|936|949|950)-2000|ibm-1386_P100-2001|ibm-1363_P11B-1998|ibm-1373_P100-2002'

list="$(mktemp --suffix=.txt)"
trap 'rm -f "$list"' EXIT
"$icupkg" -l "$input" | awk -v locales="^($locales)\\.res$" -v converters="^($converters)" '
  /^(coll|translit)\//                      { print; next }   # unused services
  /\.(spp|cfu)$/ || /^uts46\.nrm$/          { print; next }
  /\.cnv$/                                  { if ($0 !~ converters) print; next }
  {
    name = $0; sub(/^[a-z]+\//, "", name)
    if (name ~ /^(res_index|pool)\.res$/) next            # each tree keeps its index
    if (name ~ /^[a-z][a-z][a-z]?(_[A-Za-z0-9]+)*\.res$/ && name !~ locales) print
  }' >"$list"
"$icupkg" -r "$list" "$input" "$output"
