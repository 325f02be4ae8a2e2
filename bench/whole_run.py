#!/usr/bin/env python3
"""Times whole runs of sacorr, end to end, against a build whose matrix product is the plain
triple loop (-DSACORR_REFERENCE_PRODUCT=ON), on one processor and on every processor the
process may use, and prints the ratios.

Builds both programs (Release) under the project folder, writes a data set of --units units
(coordinates in a 100 x 100 square, two variables with a shared smooth trend plus noise), and
runs each program --runs times with every answer piped on standard input and no controlling
terminal, so that the closing pause ends at once with status 1. Both programs must write the
same bytes. The two programs run in turn, fast then reference, so that each pair meets the
machine in the same state; the median wall-clock time of each and the median of the pairs'
ratios are reported. "One processor" is the last one of the process's affinity mask.

    bench/whole_run.py [--units 400] [--runs 21] [--only-fast] [--capacity N]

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


def time_runs(binaries, folder, answers, runs, processors):
    """Runs the binaries in turn, `runs` times each, on the given processors (this script
    moves there too, and the programs inherit its mask); returns each one's times and output."""
    times = [[] for _ in binaries]
    outputs = [set() for _ in binaries]
    everywhere = os.sched_getaffinity(0)
    os.sched_setaffinity(0, processors)
    try:
        for _ in range(runs):
            for k, binary in enumerate(binaries):
                seconds, stdout = run_once(binary, folder, answers)
                times[k].append(seconds)
                outputs[k].add(stdout)
    finally:
        os.sched_setaffinity(0, everywhere)
    for binary, output in zip(binaries, outputs):
        if len(output) != 1:
            sys.exit(f"{binary}: the runs wrote different results")
    return times, [output.pop() for output in outputs]


def report(name, binaries, folder, answers, runs, processors):
    times, outputs = time_runs(binaries, folder, answers, runs, processors)
    line = f"  {name:<22} fast {statistics.median(times[0]) * 1000:7.1f} ms"
    if len(binaries) == 2:
        ratios = [reference / fast for fast, reference in zip(*times)]
        line += (f"   triple loop {statistics.median(times[1]) * 1000:7.1f} ms"
                 f"   speed-up {statistics.median(ratios):5.1f}x"
                 f" ({min(ratios):.1f}-{max(ratios):.1f})")
        if outputs[0] != outputs[1]:
            sys.exit("the two builds wrote different results")
    print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--units", type=int, default=400)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--capacity", type=int)
    parser.add_argument("--only-fast", action="store_true")
    args = parser.parse_args()
    capacity = args.capacity or max(400, args.units)
    suffix = "" if capacity == 400 else f"-cap{capacity}"

    binaries = [build(os.path.join(ROOT, f"build-perf-whole{suffix}"), capacity, reference=False)]
    if not args.only_fast:
        binaries.append(build(os.path.join(ROOT, f"build-perf-whole-reference{suffix}"),
                              capacity, reference=True))
    usable = sorted(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as folder:
        write_units(os.path.join(folder, "units.txt"), args.units)
        answers = f"units.txt\n{args.units}\n0\n0\n0\n0\n".encode()
        print(f"{args.units} units, capacity {capacity}, median of {args.runs} runs of each, "
              f"in turn")
        report("one processor:", binaries, folder, answers, args.runs, {usable[-1]})
        report(f"{len(usable)} processors:", binaries, folder, answers, args.runs, set(usable))
        if not args.only_fast:
            print("  both builds wrote the same results")


if __name__ == "__main__":
    main()
