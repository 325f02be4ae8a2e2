#!/usr/bin/env python3
"""Times great-circle text runs of sacorr against planar text runs of the same survey, as the ratio
of the two in one call, and, with --baseline, against another build's great-circle runs.

Writes a seeded survey of each size (longitudes and latitudes: by default units scattered over
60 x 40 degrees of Europe, with --globe over the whole sphere, poles and the antimeridian
included; two variables with a shared smooth trend plus noise) and runs, --runs times in turn,
`sacorr --great-circle [OPTIONS] SURVEY`, then `sacorr --planar [OPTIONS] SURVEY` (the same
units, their degrees taken as planar coordinates: the same number of pairs and about as many
classes), then the baseline's great-circle run when given, so that each round meets the machine in
the same state. Every run of a kind must write the same results, and the baseline's the same as
the binary's. For each size it prints the median seconds of each kind and the median of the
rounds' ratios: great-circle over planar, and baseline over great-circle (the speed-up). Run it
under `taskset -c 0-3` to share the machine, `taskset -c 3` for one processor.

    bench/sphere_runs.py --binary PATH [--baseline PATH] [--sizes 20000 100000] [--runs 5]
                         [--options OPTIONS] [--globe]
"""

import argparse
import math
import os
import random
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = [20000, 100000]


def write_survey(path, units, globe, seed=37):
    rng = random.Random(seed + units)
    with open(path, "w") as out:
        for _ in range(units):
            if globe:
                lon, lat = rng.uniform(-180, 180), math.degrees(math.asin(rng.uniform(-1, 1)))
            else:
                lon, lat = rng.uniform(-20, 40), rng.uniform(30, 70)
            trend = math.sin(lon / 6.0) + math.cos(lat / 5.0)
            v1 = 10 + 3 * trend + rng.gauss(0, 0.8)
            v2 = 5 + 2 * trend + rng.gauss(0, 0.8)
            out.write(f"{lon:.6f} {lat:.6f} {v1:.4f} {v2:.4f}\n")


def run_once(binary, options, survey):
    """One whole run: its wall-clock seconds and standard output."""
    start = time.perf_counter()
    done = subprocess.run([binary, *options, survey], stdin=subprocess.DEVNULL,
                          capture_output=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{binary} {' '.join(options)}: status {done.returncode}:\n"
                 f"{done.stderr.decode(errors='replace')}")
    return seconds, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--baseline")
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--options", default="")
    parser.add_argument("--globe", action="store_true")
    args = parser.parse_args()
    options = shlex.split(args.options)
    kinds = {"sphere": (args.binary, ["--great-circle", *options]),
             "planar": (args.binary, ["--planar", *options])}
    if args.baseline:
        kinds["baseline"] = (args.baseline, ["--great-circle", *options])
    print(f"{args.binary}: {len(os.sched_getaffinity(0))} processors usable; median of "
          f"{args.runs} rounds" + (f"; baseline {args.baseline}" if args.baseline else ""))
    print(f"{'units':>8} {'sphere s':>9} {'planar s':>9} {'sphere/planar':>14}"
          + (f" {'baseline s':>11} {'speed-up':>9}" if args.baseline else ""))
    with tempfile.TemporaryDirectory() as folder:
        for units in args.sizes:
            survey = os.path.join(folder, "survey.txt")
            write_survey(survey, units, args.globe)
            times = {kind: [] for kind in kinds}
            outputs = {kind: set() for kind in kinds}
            for _ in range(args.runs):
                for kind, (binary, kind_options) in kinds.items():
                    seconds, stdout = run_once(binary, kind_options, survey)
                    times[kind].append(seconds)
                    outputs[kind].add(stdout)
            for kind, seen in outputs.items():
                if len(seen) != 1:
                    sys.exit(f"{units} units: the {kind} runs wrote different results")
            if args.baseline and outputs["baseline"] != outputs["sphere"]:
                sys.exit(f"{units} units: the baseline's results differ from the binary's")
            ratio = statistics.median(s / p for s, p in zip(times["sphere"], times["planar"]))
            line = (f"{units:8d} {statistics.median(times['sphere']):9.3f}"
                    f" {statistics.median(times['planar']):9.3f} {ratio:14.2f}")
            if args.baseline:
                speed_up = statistics.median(
                    b / s for s, b in zip(times["sphere"], times["baseline"]))
                line += f" {statistics.median(times['baseline']):11.3f} {speed_up:9.2f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
