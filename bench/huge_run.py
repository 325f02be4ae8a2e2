#!/usr/bin/env python3
"""Times the command line's text run of one very large survey: its wall-clock time, the time a
pair takes on each processor, its peak resident memory and df.

Writes large_runs.py's seeded survey of --units units (10,000,000 by default; 360 MB of text)
and runs `sacorr SURVEY` on it --runs times (once by default: such a run takes minutes and some
gigabytes, so run one at a time on a shared machine). Run it under `taskset -c ...` to give it
fewer processors. --survey keeps the survey in that file (and reuses it when it is there).

    bench/huge_run.py --binary PATH [--units 10000000] [--runs 1] [--survey FILE]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from large_runs import TIME, write_survey  # noqa: E402

DF = re.compile(rb"df =\s*([0-9.]+)")


def run_once(binary, survey):
    """One text run: its wall-clock seconds, peak resident kilobytes and df."""
    with tempfile.NamedTemporaryFile() as peak:
        start = time.perf_counter()
        done = subprocess.run([TIME, "-f", "%M", "-o", peak.name, binary, survey],
                              stdin=subprocess.DEVNULL, capture_output=True)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"{binary}: status {done.returncode}\n{done.stderr.decode(errors='replace')}")
        found = DF.search(done.stdout)
        return seconds, int(peak.read().split()[-1]), float(found.group(1)) if found else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--units", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--survey")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        survey = args.survey or os.path.join(folder, "survey.txt")
        if not os.path.exists(survey):
            write_survey(survey, args.units)
        runs = [run_once(args.binary, survey) for _ in range(args.runs)]
    processors = len(os.sched_getaffinity(0))
    pairs = args.units * (args.units - 1) // 2
    seconds = statistics.median(s for s, _, _ in runs)
    print(f"{args.binary}: {args.units:,d} units, {pairs:,d} pairs, {processors} processors, "
          f"median of {args.runs} runs")
    print(f"{seconds:.1f} s, {seconds * processors / pairs * 1e9:.3f} ns a pair a processor, "
          f"peak {max(k for _, k, _ in runs) / 1024 / 1024:.2f} GB, df {runs[0][2]}")


if __name__ == "__main__":
    main()
