#!/usr/bin/env python3
"""Times a call of the Python package, sacorr.test() on 400 units, against the engine's own
computation of the same results (BM_engine_run of bench/engine_run_bench.cc: the route's tables,
the check, the correlograms and df with the partners' products and mean distances, r and its
tests, the tests of the classes) on data of the same size and shape, on every processor the
process may use and on one, and prints the ratio of the two times. A call is meant to cost no
more than 1.2 times the engine's computation.

Run it with the interpreter of a virtual environment where the package is installed, and the
benchmark executable of a build folder (Release, Google Benchmark installed):

    cmake -S . -B build-perf -DCMAKE_BUILD_TYPE=Release && cmake --build build-perf -j --target sacorr_bench
    VENV/bin/python bench/python_call.py --bench build-perf/bench/sacorr_bench [--units 400] [--rounds 7]

Each round times the engine (the median of the benchmark's repetitions) and then the package
(the median of repeated batches of calls, numpy arrays in, as a notebook has them), so that each
pair meets the machine in the same state; the medians of the times and of the rounds' ratios are
reported. "One processor" is the last one of the process's affinity mask, for both.
"""

import argparse
import json
import os
import statistics
import subprocess
import timeit

import numpy as np

import sacorr


def survey(units):
    """Units over a 1,000 x 1,000 square, two variables with a shared smooth trend plus noise."""
    rng = np.random.default_rng(units)
    x = rng.uniform(0.0, 1000.0, units)
    y = rng.uniform(0.0, 1000.0, units)
    trend = np.sin(x / 150.0) + np.cos(y / 200.0)
    v1 = 10.0 + 3.0 * trend + rng.normal(0.0, 0.8, units)
    v2 = 5.0 + 2.0 * trend + rng.normal(0.0, 0.8, units)
    return v1, v2, np.column_stack([x, y])


def engine_seconds(bench, units, processor):
    prefix = [] if processor is None else ["taskset", "-c", str(processor)]
    done = subprocess.run([*prefix, bench, f"--benchmark_filter=^BM_engine_run/{units}/",
                           "--benchmark_repetitions=5", "--benchmark_format=json"],
                          capture_output=True, text=True, check=True)
    rows = json.loads(done.stdout)["benchmarks"]
    median = next(r for r in rows if r.get("aggregate_name") == "median")
    return median["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[median["time_unit"]]


def package_seconds(data, threads, calls=50, repeats=5):
    v1, v2, coords = data
    timer = timeit.Timer(lambda: sacorr.test(v1, v2, coords, threads=threads))
    timer.timeit(5)
    return statistics.median(timer.repeat(repeats, calls)) / calls


def measure(bench, units, rounds, one_processor):
    every = sorted(os.sched_getaffinity(0))
    processor = every[-1] if one_processor else None
    if one_processor:
        os.sched_setaffinity(0, {processor})
    data = survey(units)
    engine, package, ratios = [], [], []
    try:
        for _ in range(rounds):
            engine.append(engine_seconds(bench, units, processor))
            package.append(package_seconds(data, 1 if one_processor else None))
            ratios.append(package[-1] / engine[-1])
    finally:
        os.sched_setaffinity(0, every)
    return statistics.median(engine), statistics.median(package), statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", required=True, help="the sacorr_bench executable of a build")
    parser.add_argument("--units", type=int, default=400, choices=[400, 5000])
    parser.add_argument("--rounds", type=int, default=7)
    arguments = parser.parse_args()
    print(f"sacorr.test() on {arguments.units} units against the engine's computation")
    for name, one in [("every processor", False), ("one processor", True)]:
        engine, package, ratio = measure(arguments.bench, arguments.units, arguments.rounds, one)
        print(f"{name:>16}: engine {engine * 1e3:.3f} ms, package {package * 1e3:.3f} ms, "
              f"ratio {ratio:.3f}")


if __name__ == "__main__":
    main()
