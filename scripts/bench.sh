#!/usr/bin/env bash
# Builds the benchmarks in Release (preset "bench", folder build-bench), runs
# them pinned to one core with interleaved repetitions, and prints each
# case's median, its ratio to spdlog's line of the same run and the core's
# allocations per line:
#   scripts/bench.sh [CORE] [REPETITIONS] [extra Google Benchmark options]
# CORE defaults to the last one, REPETITIONS to 10. The raw figures are kept
# in build-bench/bench.json, the run's log in build-bench/bench.log. Then
# scripts/bench-tool.sh measures the tool end to end (its own repetitions).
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
  --benchmark_report_aggregates_only=true "$@" > build-bench/bench.log 2>&1
build-bench/bin/bench_format --benchmark_list_tests "$@" > build-bench/bench.order
python3 - build-bench/bench.json build-bench/bench.order <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
order = open(sys.argv[2]).read().split()
found = {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}
medians = {name: found[name] for name in order if name in found}
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
ns = {name: run["real_time"] * scale[run.get("time_unit", "ns")] for name, run in medians.items()}
spdlog = ns["BM_PeerSpdlog"]
utc = ns.get("BM_DefaultFields")
print(f"{'case':<34}{'median ns':>14}{'x spdlog':>10}{'allocs/line':>13}")
for name, run in medians.items():
    allocs = run.get("allocs/line")
    allocs = f"{allocs:.2f}" if allocs is not None else ""
    # A ratio only for the cases of one line's scale, not for a whole file.
    ratio = f"{ns[name] / spdlog:.2f}" if ns[name] < 1e6 else ""
    print(f"{name[3:]:<34}{ns[name]:>14.1f}{ratio:>10}{allocs:>13}")
zone = ns.get("BM_DefaultFieldsNamedZone")
if utc and zone:
    print(f"named zone over UTC: {zone - utc:+.1f} ns")
PY
bash scripts/bench-tool.sh "$core"
