#!/usr/bin/env python3
"""Times whole runs of sacorr on large surveys and prints the peak memory of each.

Builds the program for 100,000 units (Release) under the project folder, unless --binary names
one, writes a seeded synthetic survey of each size (units scattered over a 1,000 x 1,000 square,
two variables with a shared smooth trend plus noise, so that both are autocorrelated), and runs
it --runs times with every answer on standard input and no controlling terminal, so that the
closing pause ends at once with status 1. Every run of a size must write the same results. For
each size it prints the median wall-clock time and the largest peak resident memory of the
runs, with the processors the runs may use; run it under `taskset -c 3` to measure one
processor. The peak is the program's own, as /usr/bin/time reports it: a child's ru_maxrss seen
from here would count the pages of this Python process that the child shares until it starts
the program (some 15 MB), not the program's.

    bench/large_runs.py [--sizes 1000 3103 10000 30000 100000] [--runs 3] [--binary PATH]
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
SIZES = [1000, 3103, 10000, 30000, 100000]
# GNU time (Debian's time package): the peak resident memory of the program it starts.
TIME = "/usr/bin/time"


def build(folder):
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                    "-DSACORR_UNIT_CAPACITY=100000"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "-j8", "--target", "sacorr"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(folder, "sacorr")


def write_survey(path, units, seed=1993):
    rng = random.Random(seed + units)
    with open(path, "w") as out:
        for _ in range(units):
            x, y = rng.uniform(0, 1000), rng.uniform(0, 1000)
            trend = math.sin(x / 250.0) + math.cos(y / 300.0)
            v1 = 10 + 3 * trend + rng.gauss(0, 0.8)
            v2 = 5 + 2 * trend + 0.5 * math.sin(y / 150.0) + rng.gauss(0, 0.8)
            out.write(f"{x:10.4f} {y:10.4f} {v1:9.4f} {v2:9.4f}\n")


def run_once(binary, folder, answers):
    """One whole run: its wall-clock seconds, peak resident kilobytes and standard output."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile() as peak:
        start = time.perf_counter()
        process = subprocess.Popen([TIME, "-f", "%M", "-o", peak.name, binary],
                                   stdin=subprocess.PIPE, stdout=out, stderr=err, cwd=folder,
                                   start_new_session=True)
        process.stdin.write(answers)
        process.stdin.close()
        process.wait()
        seconds = time.perf_counter() - start
        out.seek(0)
        stdout = out.read()
        kilobytes = int(peak.read().split()[-1])
        if process.returncode != 1 or b"Pearson" not in stdout:
            err.seek(0)
            sys.exit(f"{binary}: unexpected end (status {process.returncode}):\n"
                     f"{stdout.decode(errors='replace')}{err.read().decode(errors='replace')}")
    return seconds, kilobytes, stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--binary")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary or build(os.path.join(ROOT, "build-bench-large")))
    processors = len(os.sched_getaffinity(0))
    print(f"{binary}: {processors} processors usable, {os.cpu_count()} in the machine; "
          f"median of {args.runs} runs")
    print(f"{'units':>8} {'pairs':>14} {'seconds':>9} {'peak MB':>9}  df")
    with tempfile.TemporaryDirectory() as folder:
        for units in args.sizes:
            write_survey(os.path.join(folder, "survey.txt"), units)
            answers = f"survey.txt\n{units}\n0\n0\n0\n0\n".encode()
            runs = [run_once(binary, folder, answers) for _ in range(args.runs)]
            if len({stdout for _, _, stdout in runs}) != 1:
                sys.exit(f"{units} units: the runs wrote different results")
            seconds = statistics.median(s for s, _, _ in runs)
            peak = max(kb for _, kb, _ in runs) / 1024
            pearson = [line for line in runs[0][2].decode().split("\n") if "Pearson  r =" in line]
            df = pearson[0].split("df =")[1].split("F =")[0].strip()
            print(f"{units:8d} {units * (units - 1) // 2:14,d} {seconds:9.3f} {peak:9.1f}  {df}",
                  flush=True)


if __name__ == "__main__":
    main()
