#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one deterministically over
# its seed corpus: scripts/fuzz.sh [RUNS]
# RUNS is the number of inputs per fuzzer; by default each gets about 30
# seconds' worth. New inputs go to a scratch corpus in the build folder,
# emptied first so every run starts alike; fuzz/corpus is only read. Fails
# when any fuzzer finds a crash, a leak or a sanitizer report.
# ORVOLOG_FUZZ_BUILD names another build folder than build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${ORVOLOG_FUZZ_BUILD:-build-fuzz}"
bash scripts/install-deps.sh
cmake --preset fuzz -B "$build"
cmake --build "$build" -j "$(nproc)" --target fuzz_record fuzz_line fuzz_config fuzz_records fuzz_options

# Inputs per fuzzer for about 30 seconds each: the targets differ in speed.
declare -A default_runs=([fuzz_record]=1500000 [fuzz_line]=250000 [fuzz_config]=130000 [fuzz_records]=40000
  [fuzz_options]=250000)
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The same seed gives the same run only with the same addresses (libFuzzer
# learns from the values compared, pointers among them) and without
# rereading the corpus on a timer.
fixed_addresses=()
setarch "$(uname -m)" -R true 2>/dev/null && fixed_addresses=(setarch "$(uname -m)" -R)
for fuzzer in fuzz_record fuzz_line fuzz_config fuzz_records fuzz_options; do
  seeds="fuzz/corpus/${fuzzer#fuzz_}"
  scratch="$build/fuzz-corpus/${fuzzer#fuzz_}"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  echo "== $fuzzer"
  "${fixed_addresses[@]}" "$build/bin/$fuzzer" -seed=1 -runs="${1:-${default_runs[$fuzzer]}}" -reload=0 \
    -timeout=25 -print_final_stats=1 -artifact_prefix="$build/fuzz-corpus/$fuzzer-" "$scratch" "$seeds"
done
