#!/usr/bin/env python3
"""Times the outputs that ask for the mean distances (JSON, the plot) against a text run of the
same survey, in one call, with the peak memory of each.

Writes large_runs.py's seeded survey of each size and runs the binary on it as a text run, a JSON
run and a plot run, in turn (text, JSON, plot, text, ...), --runs times, so that each round meets
the machine in the same state. For each size it prints the median time of each output and the
medians of the rounds' ratios of the JSON and plot runs to the text run, and the largest peak
resident memory of each. Run it under `taskset -c 3` to measure one processor. With
--great-circle, every run takes great-circle distances of sphere_runs.py's survey of longitudes
and latitudes (a region of Europe, or with --globe the whole sphere).

    bench/output_runs.py --binary PATH [--sizes 100000] [--runs 5] [--great-circle [--globe]]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from large_runs import TIME, write_survey  # noqa: E402
import sphere_runs  # noqa: E402

OUTPUTS = ("text", "json", "plot")


def output_options(output, folder):
    if output == "json":
        return ["--format", "json"]
    if output == "plot":
        return ["--plot", os.path.join(folder, "plot.svg")]
    return []


def run_once(binary, arguments):
    """One whole run: its wall-clock seconds and peak resident kilobytes."""
    with tempfile.NamedTemporaryFile() as peak:
        start = time.perf_counter()
        done = subprocess.run([TIME, "-f", "%M", "-o", peak.name, binary, *arguments],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"{binary} {' '.join(arguments)}: status {done.returncode}\n"
                     f"{done.stderr.decode(errors='replace')}")
        return seconds, int(peak.read().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--sizes", type=int, nargs="+", default=[100000])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--great-circle", action="store_true")
    parser.add_argument("--globe", action="store_true")
    args = parser.parse_args()
    distances = ["--great-circle"] if args.great_circle else []
    print(f"{args.binary}: {len(os.sched_getaffinity(0))} processors usable; "
          f"median of {args.runs} rounds" +
          (f"; great-circle, {'the globe' if args.globe else 'a region'}" if distances else ""))
    print(f"{'units':>8}" + "".join(f" {o + ' s':>9} {o + ' MB':>9}" for o in OUTPUTS) +
          f" {'json/text':>10} {'plot/text':>10}")
    with tempfile.TemporaryDirectory() as folder:
        for units in args.sizes:
            survey = os.path.join(folder, "survey.txt")
            if distances:
                sphere_runs.write_survey(survey, units, args.globe)
            else:
                write_survey(survey, units)
            rounds = []
            for _ in range(args.runs):
                rounds.append({o: run_once(args.binary,
                                           [*distances, *output_options(o, folder), survey])
                               for o in OUTPUTS})
            line = f"{units:8d}"
            for o in OUTPUTS:
                line += (f" {statistics.median(r[o][0] for r in rounds):9.3f}"
                         f" {max(r[o][1] for r in rounds) / 1024:9.1f}")
            for o in ("json", "plot"):
                line += f" {statistics.median(r[o][0] / r['text'][0] for r in rounds):10.2f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
