#!/usr/bin/env bash
# Generates, with locale-gen, the locales that the tests run the tool under
# and the machine lacks: de_DE.ISO-8859-1, a locale whose character set is
# not UTF-8, and he_IL.ISO-8859-8, a single-byte character set that holds
# the left-to-right and right-to-left marks. Needs root (or sudo) only when
# one is missing; without either the tests that need it are skipped and say
# so. It says in one line on stderr what it generates; locale-gen's output
# goes to a log file, shown only when it fails.
set -euo pipefail

locales=("de_DE ISO-8859-1" "he_IL ISO-8859-8")

missing=()
for entry in "${locales[@]}"; do
  name="${entry%% *}" charset="${entry#* }"
  # locale -a spells the character set in lower case without dashes.
  wanted="$name.$(echo "$charset" | tr -d '-' | tr '[:upper:]' '[:lower:]')"
  locale -a 2>/dev/null | grep -qx "$wanted" || missing+=("$entry")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null || ! sudo -n true 2>/dev/null; then
    echo "make-test-locales: not root: the tests that need ${missing[*]} will be skipped" >&2
    exit 0
  fi
  sudo="sudo"
fi
bash "$(dirname "$0")/install-deps.sh" locales
source "$(dirname "$0")/run-logged.sh"
log="$(new_log make-test-locales)"
echo "make-test-locales: generating ${missing[*]} with locale-gen (its output: $log)" >&2
for entry in "${missing[@]}"; do
  # Uncomment the locale in /etc/locale.gen, or add it when it is not there.
  if grep -qx "# *$entry" /etc/locale.gen; then
    $sudo sed -i "s/^# *$entry\$/$entry/" /etc/locale.gen
  elif ! grep -qx "$entry" /etc/locale.gen; then
    echo "$entry" | $sudo tee -a /etc/locale.gen >/dev/null
  fi
done
# Only the missing ones are made: the locales in use stay where they are.
run_logged "$log" $sudo locale-gen --keep-existing
