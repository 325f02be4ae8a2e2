#!/usr/bin/env python3
"""Times whole runs of sacorr, end to end, against a build whose matrix product is the plain
triple loop (-DSACORR_REFERENCE_PRODUCT=ON), and prints the ratio.

Builds both programs (Release) under the project folder, writes a data set of --units units
(coordinates in a 100 x 100 square, two variables with a shared smooth trend plus noise), and
runs each program --runs times with every answer piped on standard input and no controlling
terminal, so that the closing pause ends at once with status 1. Both programs must write the
same bytes. The median wall-clock time of each is reported.

    bench/whole_run.py [--units 400] [--runs 7] [--only-fast] [--capacity N]

With --only-fast just the fast build is timed (for large sizes, where the reference would take
minutes); --capacity sets SACORR_UNIT_CAPACITY of both builds (default: the larger of 400 and
--units).
"""

import argparse
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(folder, capacity, reference):
    options = [f"-DSACORR_UNIT_CAPACITY={capacity}",
               f"-DSACORR_REFERENCE_PRODUCT={'ON' if reference else 'OFF'}"]
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", *options],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "-j8", "--target", "sacorr"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(folder, "sacorr")


def write_units(path, units):
    rng = random.Random(1993)
    with open(path, "w") as out:
        for _ in range(units):
            x, y = rng.uniform(0, 100), rng.uniform(0, 100)
            trend = math.sin(x / 25.0) + math.cos(y / 30.0)
            v1 = 10 + 3 * trend + rng.gauss(0, 0.8)
            v2 = 5 + 2 * trend + 0.5 * math.sin(y / 15.0) + rng.gauss(0, 0.8)
            out.write(f"{x:9.4f} {y:9.4f} {v1:9.4f} {v2:9.4f}\n")


def run_once(binary, folder, answers):
    start = time.perf_counter()
    finished = subprocess.run([binary], input=answers, capture_output=True, cwd=folder,
                              start_new_session=True)
    seconds = time.perf_counter() - start
    if finished.returncode != 1 or b"Pearson" not in finished.stdout:
        sys.exit(f"{binary}: unexpected end (status {finished.returncode}):\n"
                 f"{finished.stdout.decode(errors='replace')}{finished.stderr.decode(errors='replace')}")
    return seconds, finished.stdout


def time_runs(binary, folder, answers, runs):
    times, outputs = [], set()
    for _ in range(runs):
        seconds, stdout = run_once(binary, folder, answers)
        times.append(seconds)
        outputs.add(stdout)
    if len(outputs) != 1:
        sys.exit(f"{binary}: the runs wrote different results")
    return statistics.median(times), outputs.pop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--units", type=int, default=400)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--capacity", type=int)
    parser.add_argument("--only-fast", action="store_true")
    args = parser.parse_args()
    capacity = args.capacity or max(400, args.units)
    suffix = "" if capacity == 400 else f"-cap{capacity}"

    fast = build(os.path.join(ROOT, f"build-perf-whole{suffix}"), capacity, reference=False)
    with tempfile.TemporaryDirectory() as folder:
        write_units(os.path.join(folder, "units.txt"), args.units)
        answers = f"units.txt\n{args.units}\n0\n0\n0\n0\n".encode()
        fast_seconds, fast_output = time_runs(fast, folder, answers, args.runs)
        print(f"{args.units} units, capacity {capacity}, {os.cpu_count()} cores, "
              f"median of {args.runs} runs")
        print(f"  fast product:      {fast_seconds * 1000:10.1f} ms")
        if args.only_fast:
            return
        reference = build(os.path.join(ROOT, f"build-perf-whole-reference{suffix}"), capacity,
                          reference=True)
        reference_seconds, reference_output = time_runs(reference, folder, answers, args.runs)
        print(f"  reference product: {reference_seconds * 1000:10.1f} ms")
        print(f"  speed-up:          {reference_seconds / fast_seconds:10.1f}x")
        if reference_output != fast_output:
            sys.exit("the two builds wrote different results")
        print("  both builds wrote the same results")


if __name__ == "__main__":
    main()
