#!/usr/bin/env bash
# Follows docs/installation.md as a reader does: the commands of its first
# ```sh block, run as they are written in a fresh clone of the repository's
# last commit, with a temporary prefix in place of the documented one; then
# checks that every path of the page's table of installed files is there
# and that the installed tool and its manual page work.
# scripts/check-install.sh [WORK_FOLDER] (default: a new temporary folder,
# removed at the end).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
documented_prefix=/opt/orvolog
if [ -n "${1:-}" ]; then
  work="$1"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
clone="$work/clone"
prefix="$work/prefix"
rm -rf "$clone" "$prefix"
git clone --quiet "$repo" "$clone"
page="$clone/docs/installation.md"

commands="$(awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$page")"
if ! grep -q -- "--prefix $documented_prefix\$" <<<"$commands"; then
  echo "check-install: $page installs into no $documented_prefix" >&2
  exit 1
fi
echo "check-install: in a fresh clone, as $page says:"
sed 's/^/  /' <<<"$commands"
(cd "$clone" && bash -euo pipefail -c "${commands//"$documented_prefix"/"$prefix"}") >"$work/install.log" 2>&1 || {
  tail -n 40 "$work/install.log" >&2
  echo "check-install: the documented commands failed (log: $work/install.log)" >&2
  exit 1
}

# The first cell of each row of the page's tables from the one of installed
# files on: backquoted paths below the prefix, with {a,b} alternatives.
missing=0
while IFS= read -r path; do
  for expanded in $(eval "echo $path"); do
    if [ ! -e "$prefix/$expanded" ]; then
      echo "check-install: $page lists $expanded, which is not installed" >&2
      missing=1
    fi
  done
done < <(sed -n '/^## What is installed/,$p' "$page" | grep '^| `' | cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`')
[ "$missing" = 0 ] || exit 1

env -u ORVOLOG_RES_PATH "$prefix/bin/orvolog-format" --version >/dev/null
MANWIDTH=80 man -l "$prefix/share/man/man1/orvolog-format.1" 2>/dev/null | grep -q 'orvolog-format - format'
# The installed Python module loads the installed library and gives the
# installed tool's lines.
examples="$prefix/share/orvoLogFormatMsg/examples"
cmp <(env -u ORVOLOG_RES_PATH PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 -m orvolog \
        -c "$examples/orvolog.toml" --tz UTC "$examples/records.jsonl") \
    <(env -u ORVOLOG_RES_PATH "$prefix/bin/orvolog-format" --no-pager -c "$examples/orvolog.toml" --tz UTC \
        "$examples/records.jsonl") || {
  echo "check-install: the installed Python module's lines are not the installed tool's" >&2
  exit 1
}
echo "check-install: every listed path is installed below the prefix"
