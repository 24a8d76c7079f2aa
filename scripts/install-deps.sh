#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the project needs and the
# machine lacks, and those named as arguments (a script's own extras):
# scripts/install-deps.sh [PACKAGE ...]
# Needs root (or sudo) only when something is missing. It says in one line
# on stderr what it installs; apt-get's output goes to a log file, shown
# only when the install fails.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libicu-dev icu-devtools          # ICU and genrb
  libabsl-dev tzdata               # the zone rules: Abseil's reader of the system's time-zone database
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev libfmt-dev         # the benchmark's peer: spdlog's formatter
  libtomlplusplus-dev libsimdjson-dev libcli11-dev
  zlib1g-dev libzstd-dev           # the tool's gzip and zstd input
  liblzma-dev libbz2-dev           # and its xz and bzip2 input
  binutils                         # nm, for the export check
  python3                          # reads the tool's CSV back, makes the zone tests' tables
  clang libclang-rt-14-dev         # the fuzzers: clang with libFuzzer
  locales                          # locale-gen, for the tests' non-UTF-8 locale
  scdoc man-db                     # the tool's manual page, and man to test it
  bash zsh fish                    # the shells its completions are tested in
  parallel                         # GNU parallel, for the test of docs/parallel.md's recipe
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

source "$(dirname "$0")/run-logged.sh"
log="$(new_log install-deps)"
echo "install-deps: installing ${missing[*]} with apt-get (its output: $log)" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
  # A password prompt, if sudo needs one, before the output goes to the log.
  sudo -v
fi
run_logged "$log" $sudo apt-get update -q
run_logged "$log" $sudo env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
