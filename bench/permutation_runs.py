#!/usr/bin/env python3
"""Times whole option runs with the permutation tests of each class's Moran's I against the same
runs without them, and prints what each costs: what a user waits for, reading, computing and
writing included.

Builds the program (Release) under the project folder unless --binary names one, writes a seeded
survey of each size (units scattered over a 1,000 x 1,000 square, two variables, each a smooth
trend of its own plus noise) and runs `sacorr --format json --classes 12 SURVEY` with and
without `--permutations N`, A B A B ..., --runs times each, on every processor. For each case it
prints both medians and their ratio, and the ratio of N runs without permutations (one pass
over the pairs each, as permuting outside the program would take) to the run with them, where
the N permuted columns of each variable are variables of the one pass.

    bench/permutation_runs.py [--cases 400:999 10000:999] [--runs 5] [--binary PATH]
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
CASES = ["400:999", "10000:999"]


def build(folder):
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "-j4", "--target", "sacorr"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(folder, "sacorr")


def write_survey(path, units):
    rng = random.Random(units)
    with open(path, "w") as f:
        f.write("x,y,v1,v2\n")
        for _ in range(units):
            x, y = rng.uniform(0, 1000), rng.uniform(0, 1000)
            v1 = math.sin(x / 150) + math.cos(y / 200) + rng.gauss(0, 0.5)
            v2 = math.sin(y / 90) + rng.gauss(0, 0.5)
            f.write(f"{x:.4f},{y:.4f},{v1:.4f},{v2:.4f}\n")


def seconds_of(binary, survey, options):
    start = time.perf_counter()
    subprocess.run([binary, "--format", "json", "--classes", "12", *options, survey], check=True,
                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", nargs="+", default=CASES, help="UNITS:PERMUTATIONS ...")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--binary")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        binary = arguments.binary or build(os.path.join(ROOT, "build-bench-permutations"))
        print(f"{'units':>7} {'N':>6} {'without (s)':>12} {'with (s)':>10} {'ratio':>7} "
              f"{'N runs / one':>13}")
        for case in arguments.cases:
            units, permutations = (int(v) for v in case.split(":"))
            survey = os.path.join(folder, f"survey{units}.csv")
            write_survey(survey, units)
            without, with_them = [], []
            for _ in range(arguments.runs):
                without.append(seconds_of(binary, survey, []))
                with_them.append(seconds_of(binary, survey,
                                            ["--permutations", str(permutations)]))
            plain, permuted = statistics.median(without), statistics.median(with_them)
            print(f"{units:7d} {permutations:6d} {plain:12.3f} {permuted:10.3f} "
                  f"{permuted / plain:7.1f} {permutations * plain / permuted:13.1f}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
