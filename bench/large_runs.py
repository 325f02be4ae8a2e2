#!/usr/bin/env python3
"""Times whole runs of sacorr on large surveys, with the cost per pair and the peak memory of each,
and, with --baseline, the ratio to another build timed in turn in the same call.

Builds the program for 100,000 units (Release) under the project folder, unless --binary names
one, writes a seeded synthetic survey of each size (units scattered over a 1,000 x 1,000 square,
two variables with a shared smooth trend plus noise, so that both are autocorrelated), and runs
`sacorr --format json SURVEY` on it --runs times. Every run of a size must write the same results.
For each size it prints the median wall-clock time, the nanoseconds a pair takes on each
processor (the time times the processors the runs may use, over the pairs), the largest peak
resident memory of the runs and df. Run it under `taskset -c 3` to measure one processor. The
peak is the program's own, as /usr/bin/time reports it: a child's ru_maxrss seen from here would
count the pages of this Python process that the child shares until it starts the program (some
15 MB), not the program's.

With --baseline PATH the baseline build runs after each run of the binary, A B A B ..., so that
each pair of runs meets the machine in the same state; the baseline's median time and the median
of the pairs' ratios (baseline time over the binary's: how many times faster the binary is) are
printed beside. A size that a build refuses (more units than it takes) is said and left out.

With --options, the binary runs with those options too ('--options=--equal-frequency'), and so
does the baseline unless --baseline-options gives its own: the baseline may be the same build,
so that the ratio is that of one class scheme to another.

    bench/large_runs.py [--sizes 10000 30000 100000 300000 1000000] [--runs 3] [--binary PATH]
                        [--baseline PATH] [--options OPTIONS] [--baseline-options OPTIONS]
"""

import argparse
import json
import math
import os
import random
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [10000, 30000, 100000, 300000, 1000000]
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


class Refused(Exception):
    """The build does not take the survey: its one line on standard error."""


def run_once(binary, survey, options):
    """One whole run: its wall-clock seconds, peak resident kilobytes and standard output."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile() as peak:
        start = time.perf_counter()
        process = subprocess.Popen([TIME, "-f", "%M", "-o", peak.name, binary, "--format", "json",
                                    *options, survey], stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=err, start_new_session=True)
        code = process.wait()
        seconds = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read().decode(errors="replace")
        if code == 1 and "this build takes at most" in stderr:
            raise Refused(stderr.strip())
        if code != 0:
            sys.exit(f"{binary}: unexpected end (status {code}):\n"
                     f"{stdout.decode(errors='replace')}{stderr}")
        kilobytes = int(peak.read().split()[-1])
    return seconds, kilobytes, stdout


def timed_runs(binary, baseline, survey, runs, options, baseline_options):
    """The runs of the binary and, when given, of the baseline, in turn."""
    mine, theirs = [], []
    for _ in range(runs):
        mine.append(run_once(binary, survey, options))
        if baseline:
            theirs.append(run_once(baseline, survey, baseline_options))
    return mine, theirs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--binary")
    parser.add_argument("--baseline")
    parser.add_argument("--options", default="")
    parser.add_argument("--baseline-options")
    args = parser.parse_args()
    options = shlex.split(args.options)
    baseline_options = (options if args.baseline_options is None
                        else shlex.split(args.baseline_options))
    binary = os.path.abspath(args.binary or build(os.path.join(ROOT, "build-bench-large")))
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    processors = len(os.sched_getaffinity(0))
    print(f"{binary}: {processors} processors usable, {os.cpu_count()} in the machine; "
          f"median of {args.runs} runs" + (f"; baseline {baseline}" if baseline else ""))
    print(f"{'units':>8} {'pairs':>16} {'seconds':>9} {'ns/pair/core':>13} {'peak MB':>9}"
          f" {'df':>10}" + (f" {'baseline s':>11} {'speed-up':>9}" if baseline else ""))
    with tempfile.TemporaryDirectory() as folder:
        for units in args.sizes:
            survey = os.path.join(folder, "survey.txt")
            write_survey(survey, units)
            try:
                mine, theirs = timed_runs(binary, baseline, survey, args.runs, options,
                                          baseline_options)
            except Refused as refusal:
                print(f"{units:8d}  left out: {refusal}", flush=True)
                continue
            if len({stdout for _, _, stdout in mine}) != 1:
                sys.exit(f"{units} units: the runs wrote different results")
            pairs = units * (units - 1) // 2
            seconds = statistics.median(s for s, _, _ in mine)
            per_pair = seconds * processors / pairs * 1e9
            peak = max(kb for _, kb, _ in mine) / 1024
            df = json.loads(mine[0][2])["pearson"]["df"]
            line = (f"{units:8d} {pairs:16,d} {seconds:9.3f} {per_pair:13.3f} {peak:9.1f}"
                    f" {df:10.5f}")
            if baseline:
                ratio = statistics.median(b[0] / a[0] for a, b in zip(mine, theirs))
                line += f" {statistics.median(s for s, _, _ in theirs):11.3f} {ratio:9.2f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
