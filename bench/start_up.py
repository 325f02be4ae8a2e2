#!/usr/bin/env python3
"""Times short option runs of two builds of sacorr in turn, and prints the ratio of their
median times: the start-up that a change may cost every run (such as the look at the data file
that sends GIS files to the GIS reader). Both programs must lie in one folder's kind of file
system (a copy of each into a fresh temporary folder is timed, since the place of a binary
alone moves its start-up by several per cent), on one processor (the last of the affinity mask).

    bench/start_up.py BASE NEW [--runs 1001] [-- ARGUMENTS...]

ARGUMENTS default to `--classes 4 examples/sites.csv`, run from the project folder; both
programs must write the same bytes.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_once(program, arguments):
    start = time.perf_counter()
    finished = subprocess.run([program, *arguments], cwd=PROJECT, capture_output=True)
    return time.perf_counter() - start, finished


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("base")
    parser.add_argument("new")
    parser.add_argument("--runs", type=int, default=1001)
    parser.add_argument("arguments", nargs="*", default=["--classes", "4", "examples/sites.csv"])
    options = parser.parse_args()
    os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})
    with tempfile.TemporaryDirectory() as folder:
        programs = []
        for name, path in (("base", options.base), ("new", options.new)):
            os.mkdir(os.path.join(folder, name))
            programs.append(shutil.copy(path, os.path.join(folder, name, "sacorr")))
        outputs = [run_once(p, options.arguments)[1] for p in programs]
        if outputs[0].stdout != outputs[1].stdout or outputs[0].returncode != outputs[1].returncode:
            sys.exit("the two programs write different results")
        times = [[], []]
        for k in range(options.runs):
            order = (0, 1) if k % 2 == 0 else (1, 0)
            for i in order:
                times[i].append(run_once(programs[i], options.arguments)[0])
    base, new = (statistics.median(t) for t in times)
    print(f"base {base * 1e3:.3f} ms, new {new * 1e3:.3f} ms, new/base {new / base:.4f}")


if __name__ == "__main__":
    main()
