#!/usr/bin/python3
"""The rate of a Dask LocalCluster of N worker processes formatting files
through orvolog.dask, next to orvolog-format -j N on the same files.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/bench_dask.py \\
        --tool build-bench/bin/orvolog-format [--workers 1,2,4] [--records 400000]

The files are the example records repeated, half plain and half gzip. Each
figure is the best of --repeat runs of the whole format (the cluster started
before, its start shown apart); the ratio is the cluster's rate over the
tool's at the same N."""
from __future__ import annotations

import argparse
import gzip
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import warnings

import distributed

import orvolog.dask

SOURCE = Path(__file__).resolve().parents[1]


def make_files(folder: Path, records: int, count: int) -> list:
    lines = (SOURCE / "examples" / "records.jsonl").read_bytes().splitlines(keepends=True)
    per_file = records // count
    data = b"".join(lines[k % len(lines)] for k in range(per_file))
    files = []
    for k in range(count):
        path = folder / ("part%02d.jsonl%s" % (k, ".gz" if k % 2 else ""))
        path.write_bytes(gzip.compress(data, 6) if k % 2 else data)
        files.append(path)
    return files


def settle(client: distributed.Client) -> None:
    """Waits until the scheduler has forgotten the last run's tasks, so that
    the next run computes its partitions again instead of reusing them."""
    while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
        time.sleep(0.01)


def best(repeat: int, run, prepare=lambda: None) -> float:
    """The shortest time of repeat runs, each after prepare (not timed)."""
    times = []
    for _ in range(repeat):
        prepare()
        began = time.perf_counter()
        run()
        times.append(time.perf_counter() - began)
    return min(times)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="the orvolog-format to compare with")
    parser.add_argument("--workers", default="1,2,4", help="the Ns, comma-separated")
    parser.add_argument("--records", type=int, default=400000)
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--blocksize", type=int, default=16 << 20)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--examples", help="the build's examples folder (default: beside the tool's bin)")
    arguments = parser.parse_args()
    warnings.simplefilter("ignore", orvolog.OrvologWarning)
    examples = Path(arguments.examples or Path(arguments.tool).resolve().parents[1] / "examples")
    config = examples / "orvolog.toml"
    options = {"config": str(config), "tz": "UTC"}
    with tempfile.TemporaryDirectory() as folder:
        files = make_files(Path(folder), arguments.records, arguments.files)
        total = arguments.records // arguments.files * arguments.files
        print("%d records in %d files (half gzip), best of %d" % (total, len(files), arguments.repeat))
        print("%8s %14s %14s %8s %10s" % ("N", "tool rec/s", "dask rec/s", "ratio", "start s"))
        for workers in [int(n) for n in arguments.workers.split(",")]:
            def tool_run() -> None:
                subprocess.run([arguments.tool, "--no-pager", "-j", str(workers), "-c", str(config), "--tz", "UTC",
                                *map(str, files)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            tool_time = best(arguments.repeat, tool_run)
            expected = len(subprocess.run([arguments.tool, "--no-pager", "-c", str(config), "--tz", "UTC",
                                           *map(str, files)], capture_output=True).stdout)
            began = time.perf_counter()
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          dashboard_address=None) as cluster, distributed.Client(cluster) as client:
                started = time.perf_counter() - began

                def dask_run() -> None:
                    bag = orvolog.dask.format_bag(files, blocksize=arguments.blocksize, **options)
                    if sum(len(part) for part in bag.compute()) != expected:
                        sys.exit("the cluster's output is not the tool's length")
                dask_run()  # the workers' sessions made
                dask_time = best(arguments.repeat, dask_run, lambda: settle(client))
            print("%8d %14.0f %14.0f %8.2f %10.2f" % (workers, total / tool_time, total / dask_time,
                                                       tool_time / dask_time, started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
