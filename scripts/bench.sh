#!/usr/bin/env bash
# Builds the benchmarks in Release (preset "bench", folder build-bench), runs
# them pinned to one core with interleaved repetitions, and prints each
# case's median, a line case's ratio to the cheapest of its peers (spdlog's
# pattern formatter and snprintf, which the benchmark first checks print the
# library's line, refusing to run otherwise), and per line the allocations
# of the core's allocator and the mallocs of the whole process:
#   scripts/bench.sh [CORE] [REPETITIONS] [extra Google Benchmark options]
# CORE defaults to the last one, REPETITIONS to 10. The raw figures are kept
# in build-bench/bench.json, the run's log in build-bench/bench.log. Then
# scripts/bench-tool.sh measures the tool end to end (its own core and
# repetitions).
set -euo pipefail
cd "$(dirname "$0")/.."
core="${1:-$(( $(nproc) - 1 ))}"
repetitions="${2:-10}"
shift $(( $# > 2 ? 2 : $# ))
bash scripts/install-deps.sh
cmake --preset bench > /dev/null
cmake --build --preset bench -j 8 --target bench_format > /dev/null
taskset -c "$core" build-bench/bin/bench_format \
  --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 \
  --benchmark_out=build-bench/bench.json --benchmark_out_format=json \
  --benchmark_report_aggregates_only=true "$@" > build-bench/bench.log 2>&1 ||
  { cat build-bench/bench.log >&2; exit 1; }
build-bench/bin/bench_format --benchmark_list_tests "$@" > build-bench/bench.order
/usr/bin/python3 - build-bench/bench.json build-bench/bench.order <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
order = open(sys.argv[2]).read().split()
found = {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}
medians = {name: found[name] for name in order if name in found}
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
ns = {name: run["real_time"] * scale[run.get("time_unit", "ns")] for name, run in medians.items()}
# Each line case's ratio is to the cheapest of its peers (its rows named
# CASE_Peer...), which the benchmark has checked print the same line.
def cheapest(case):
    peers = [ns[name] for name in ns if name.startswith(case + "_Peer")]
    return min(peers) if peers else None
utc = ns.get("BM_DefaultFields")
print(f"{'case':<38}{'median ns':>14}{'x peer':>8}{'allocs/line':>13}{'mallocs/line':>14}")
for name, run in medians.items():
    counts = [run.get(counter) for counter in ("allocs/line", "mallocs/line")]
    counts = [f"{count:.2f}" if count is not None else "" for count in counts]
    # The interface's floor prints its case's line: its ratio is to the same peers.
    peer = cheapest(name.removesuffix("_FloorOfTheInterface")) if "_Peer" not in name else None
    ratio = f"{ns[name] / peer:.2f}" if peer else ""
    print(f"{name[3:]:<38}{ns[name]:>14.1f}{ratio:>8}{counts[0]:>13}{counts[1]:>14}")
zone = ns.get("BM_DefaultFieldsNamedZone")
if utc and zone:
    print(f"named zone over UTC: {zone - utc:+.1f} ns")
PY
bash scripts/bench-tool.sh
