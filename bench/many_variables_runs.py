#!/usr/bin/env python3
"""Times whole option runs of every pair of k variables against runs of one pair of the same
survey, and prints the ratios: what a user waits for, reading, computing and writing included.

Builds the program (Release) under the project folder unless --binary names one, writes a seeded
survey of each size (units scattered over a 1,000 x 1,000 square, k variables, each a smooth
trend of its own plus noise) and the same survey's x, y, V1 and V2 alone, and runs
`sacorr --format json --columns x,y,V1,...,Vk SURVEY` and `sacorr --format json PAIR` in turn, A B A B ..., --runs times each, so that
each pair of runs meets the machine in the same state. For each case it prints both medians, the
median of the pairs' ratios (k variables over one pair), and the same for the processor time of
the runs (user and system), which tells the computation's share where the machine is busy.

    bench/many_variables_runs.py [--cases 10000:50 400:12] [--runs 11] [--binary PATH]
"""

import argparse
import math
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = ["10000:50", "400:12"]


def build(folder):
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "-j8", "--target", "sacorr"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(folder, "sacorr")


def write_survey(every_path, pair_path, units, variables):
    """The survey of every variable, and the file of its first pair alone."""
    rng = random.Random(units * 1000 + variables)
    scales = [(rng.uniform(80, 400), rng.uniform(80, 400)) for _ in range(variables)]
    with open(every_path, "w") as every, open(pair_path, "w") as pair:
        names = ["x", "y"] + [f"v{k + 1}" for k in range(variables)]
        every.write(",".join(names) + "\n")
        pair.write(",".join(names[:4]) + "\n")
        for _ in range(units):
            x, y = rng.uniform(0, 1000), rng.uniform(0, 1000)
            values = [math.sin(x / a) + math.cos(y / b) + rng.gauss(0, 0.5) for a, b in scales]
            fields = [f"{v:.4f}" for v in [x, y, *values]]
            every.write(",".join(fields) + "\n")
            pair.write(",".join(fields[:4]) + "\n")


def run_once(binary, columns, survey):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    finished = subprocess.run([binary, "--format", "json", "--columns", columns, survey],
                              capture_output=True, stdin=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if finished.returncode != 0:
        sys.exit(f"{binary} --columns {columns}: status {finished.returncode}:\n"
                 f"{finished.stderr.decode(errors='replace')}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return seconds, cpu


def time_case(binary, units, variables, runs):
    with tempfile.TemporaryDirectory() as folder:
        survey = os.path.join(folder, "survey.csv")
        first_pair = os.path.join(folder, "pair.csv")
        write_survey(survey, first_pair, units, variables)
        every = ",".join(["x", "y"] + [f"v{k + 1}" for k in range(variables)])
        many, pair = [], []
        for _ in range(runs):
            many.append(run_once(binary, every, survey))
            pair.append(run_once(binary, "x,y,v1,v2", first_pair))
    wall = [m[0] / p[0] for m, p in zip(many, pair)]
    cpu = [m[1] / p[1] for m, p in zip(many, pair)]
    print(f"  {units:>7} units, {variables:>3} variables: "
          f"{statistics.median(m[0] for m in many) * 1000:8.1f} ms against one pair's "
          f"{statistics.median(p[0] for p in pair) * 1000:7.1f} ms: {statistics.median(wall):4.2f}x"
          f" ({min(wall):.2f}-{max(wall):.2f}); processor time {statistics.median(cpu):4.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cases", nargs="+", default=CASES, metavar="UNITS:VARIABLES")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--binary")
    args = parser.parse_args()
    binary = args.binary or build(os.path.join(ROOT, "build-bench-many"))
    print(f"median of {args.runs} runs of each, in turn, on "
          f"{len(os.sched_getaffinity(0))} processors")
    for case in args.cases:
        units, variables = (int(part) for part in case.split(":"))
        time_case(binary, units, variables, args.runs)


if __name__ == "__main__":
    main()
