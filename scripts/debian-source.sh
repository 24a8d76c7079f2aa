#!/usr/bin/env bash
# Fetches and unpacks Debian source packages, each at the source version of
# the named binary package this machine has installed (without a binary-only
# rebuild's +bN, which no source carries), so that a build for
# Windows uses the same sources as the Linux one:
#   scripts/debian-source.sh DEST SOURCE=BINARY ...
# e.g. scripts/debian-source.sh /var/cache/orvolog/src icu=libicu-dev
# DEST/SOURCE-VERSION/ then holds the unpacked tree (with Debian's patches),
# and its path is printed, one line per package; a tree already there is
# reused.
#
# apt gets a temporary deb-src entry with the URIs, suites, components and
# Signed-By of the machine's Debian entries; it is removed again, with the
# source lists it brought, whatever happens. The script says in one line on
# stderr what it fetches; apt's output goes to a log file, shown only when
# a step fails.
set -euo pipefail
dest="$1"
shift
mkdir -p "$dest"

wanted=()
trees=()
for pair in "$@"; do
  source="${pair%%=*}"
  binary="${pair#*=}"
  version="$(dpkg-query -W -f='${source:Version}' "$binary")"
  upstream="${version#*:}"
  upstream="${upstream%-*}"
  trees+=("$dest/$source-$upstream")
  [ -f "$dest/$source-$upstream/.orvolog-$version" ] && continue
  wanted+=("$source=$version")
done
if [ ${#wanted[@]} -eq 0 ]; then
  printf '%s\n' "${trees[@]}"
  exit 0
fi

source "$(dirname "$0")/run-logged.sh"
log="$(new_log debian-source)"
echo "debian-source: fetching the sources of ${wanted[*]} with apt-get (its output: $log)" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
entry=/etc/apt/sources.list.d/orvolog-deb-src.sources
cleanup() {
  $sudo rm -f "$entry"
  $sudo apt-get update -q >>"$log" 2>&1 || true
}
trap cleanup EXIT

# The machine's Debian entries, deb822 (.sources) or one-line (.list), as
# deb-src entries of the same shape.
{
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v RS= -v ORS='\n\n' '
      /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ {
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
      }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n -E 's@^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]*debian[^[:space:]]*)[[:space:]]+(.*)$@\1\2 \3@p' "$file" |
      while read -r first rest; do
        if [[ "$first" == \[* ]]; then
          options="${first#[}"; options="${options%]}"
          read -r uri suite components <<<"$rest"
        else
          options=""; uri="$first"
          read -r suite components <<<"$rest"
        fi
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "$uri" "$suite" "$components"
        signed="$(sed -n -E 's/.*signed-by=([^ ]+).*/\1/p' <<<"$options")"
        [ -n "$signed" ] && printf 'Signed-By: %s\n' "$signed"
        printf '\n'
      done
  done
} | $sudo tee "$entry" >/dev/null
grep -q '^URIs:' "$entry" || { echo "no Debian entry in apt's sources" >&2; exit 1; }

run_logged "$log" $sudo apt-get update -q
work="$(mktemp -d)"
# apt downloads as its own user, which must be able to write there.
$sudo chown _apt "$work" 2>/dev/null || chmod 777 "$work"
for pair in "${wanted[@]}"; do
  source="${pair%%=*}"
  version="${pair#*=}"
  upstream="${version#*:}"
  upstream="${upstream%-*}"
  fetched="$version"
  if ! (cd "$work" && apt-get source --download-only -q "$pair") >>"$log" 2>&1; then
    # A mirror without the security archive lacks a security update's
    # sources; another Debian revision of the same upstream release is there.
    fetched="$(apt-cache showsrc "$source" | sed -n 's/^Version: //p' | grep -F -- "$upstream-" | grep -vxF -- "$version" | head -n 1)"
    [ -n "$fetched" ] || { cat "$log" >&2; echo "no source of $source $upstream" >&2; exit 1; }
    (cd "$work" && run_logged "$log" apt-get source --download-only -q "$source=$fetched")
  fi
  rm -rf "$dest/$source-$upstream"
  run_logged "$log" dpkg-source --no-check -x "$work/${source}_${fetched#*:}.dsc" "$dest/$source-$upstream"
  touch "$dest/$source-$upstream/.orvolog-$version"
  rm -f "$dest/${source}_"*
done
$sudo rm -rf "$work"
printf '%s\n' "${trees[@]}"
