#!/usr/bin/env python3
"""Compares two builds of sacorr run for run: standard output, standard error, exit status and
every file a run writes (the SVG plot), byte for byte.

    bench/compare_builds.py BASELINE_BINARY NEW_BINARY [--only TEXT] [--keep FOLDER] [--list]

Both binaries must be built for 100,000 units (the large preset). The runs: option runs of
seeded surveys of 400, 401, 3,000 and 20,000 units that the script writes itself (planar, by
longitude and latitude, with missing values, with decimal commas, with row names, without a
header), each in text with a plot and in JSON, with every class scheme and option; the example
files; the command line's usage errors; and the dialogue on the answers of the reviewed
transcripts and on the seeded surveys. Each run has a fresh folder of its own in which the data
files are links, so the paths that the outputs name are the same for both builds.

Exit status 0 when every run agrees, 1 when one differs (each difference is listed with the
first differing line), 2 on wrong usage. The runs are taken one at a time; each binary uses the
processors the script may use (run it under `taskset -c 0-5` to share the machine).
"""

import argparse
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

SIZES = (400, 401, 3000, 20000)
SMALL = 401  # the largest survey given a file of pair classes (80,200 pairs)
TIMEOUT = 600


def seeded_rows(units, seed, degrees=False):
    """Units in a square (or lon 0-20, lat 40-60 degrees) with four variables of different
    spatial structure, drawn from Python's seeded generator (the same sequence for a seed)."""
    rng = random.Random(seed)
    rows = []
    for _ in range(units):
        x, y = 100 * rng.random(), 100 * rng.random()
        if degrees:
            x, y = x / 5, 40 + y / 5
        scale = 0.3 if degrees else 1.0
        trend = math.sin(x / (20 * scale)) + math.cos(y / (25 * scale))
        rows.append([x, y, 3 * trend + rng.random(), 2 * trend + 2 * rng.random(),
                     math.sin(y / 9) + rng.random(), rng.random()])
    return rows


def write_table(path, header, rows, delimiter=",", form=repr):
    with open(path, "w") as f:
        if header:
            f.write(delimiter.join(header) + "\n")
        f.write("".join(delimiter.join(form(v) for v in r) + "\n" for r in rows))


def write_surveys(folder, units):
    """The data files of one size; their names end in the number of units."""
    rows = seeded_rows(units, units)
    write_table(os.path.join(folder, f"survey{units}.csv"), list("xyabcd"), rows)
    write_table(os.path.join(folder, f"plain{units}.txt"), None, [r[:4] for r in rows], " ")
    write_table(os.path.join(folder, f"geo{units}.csv"), ["lon", "lat", "a", "b", "c", "d"],
                seeded_rows(units, units + 1, degrees=True))
    missing = [list(r) for r in rows]
    for i in range(3, units, 97):
        missing[i][2 + i % 4] = "NA"
    write_table(os.path.join(folder, f"missing{units}.csv"), list("xyabcd"), missing,
                form=lambda v: v if isinstance(v, str) else repr(v))
    write_table(os.path.join(folder, f"comma{units}.csv"), list("xyab"), [r[:4] for r in rows],
                ";", form=lambda v: f"{v:.6f}".replace(".", ","))
    named = [[f'"u{i}"'] + [repr(v) for v in r[:4]] for i, r in enumerate(rows)]
    write_table(os.path.join(folder, f"named{units}.csv"), list("xyab"), named, form=str)
    with open(os.path.join(folder, f"limits{units}.txt"), "w") as f:
        f.write("".join(f"{limit}\n" for limit in (8, 15, 22.5, 30, 45, 60, 90, 150)))
    with open(os.path.join(folder, f"moran{units}.txt"), "w") as f:
        f.write("".join(f"{0.6 - 0.12 * k:.4f} {0.5 - 0.1 * k:.4f}\n" for k in range(9)))
    if units <= SMALL:
        write_pair_classes(os.path.join(folder, f"pairs{units}.txt"), rows)


def write_pair_classes(path, rows):
    """The class of every pair, the upper triangle by rows: 1 to 9 by distance, in bands of 12."""
    with open(path, "w") as f:
        for i in range(len(rows) - 1):
            classes = [min(9, 1 + int(math.dist(rows[i][:2], rows[j][:2]) // 12))
                       for j in range(i + 1, len(rows))]
            f.write(" ".join(map(str, classes)) + "\n")


def option_sets(units):
    """Every class scheme and option on the surveys of one size, as (name, arguments)."""
    s, g = f"survey{units}.csv", f"geo{units}.csv"
    two, many = ["-c", "x,y,a,b"], ["-c", "x,y,a,b,c,d"]
    geo_two, geo_many = ["-c", "lon,lat,a,b"], ["-c", "lon,lat,a,b,c,d"]
    sets = [
        ("default", [s]),
        ("classes", ["-k", "7", s]),
        ("limits", ["-l", f"limits{units}.txt", s]),
        ("limits-classes", ["-l", f"limits{units}.txt", "-k", "5", s]),
        ("moran", ["-m", f"moran{units}.txt", s]),
        ("moran-tests", ["-m", f"moran{units}.txt", "-t", s]),
        ("max-distance", ["--max-distance", "35", s]),
        ("max-distance-classes", ["--max-distance", "35", "-k", "6", s]),
        ("equal-frequency", ["--equal-frequency", s]),
        ("equal-frequency-classes", ["--equal-frequency", "-k", "9", s]),
        ("equal-frequency-max", ["--equal-frequency", "--max-distance", "50", s]),
        ("spearman", ["-s", "0.42", s]),
        ("spearman-none", ["-s", "-2", s]),
        ("rank", ["-r", s]),
        ("tests", ["-t", s]),
        ("tests-rank-alpha", ["-t", "-r", "-a", "0.01", s]),
        ("units", ["-n", str(units - 37), s]),
        ("columns-two", ["-c", "y,x,d,c", s]),
        ("columns-numbers", ["-c", "1,2,5,3", s]),
        ("many", [*many, s]),
        ("many-tests-rank", [*many, "-t", "-r", s]),
        ("many-equal-frequency", [*many, "--equal-frequency", "-t", s]),
        ("many-max-distance", [*many, "--max-distance", "40", "-k", "5", s]),
        ("many-limits", [*many, "-l", f"limits{units}.txt", s]),
        ("missing-drop", [*two, "--missing", "drop", f"missing{units}.csv"]),
        ("missing-drop-many", [*many, "--missing", "drop", "-t", f"missing{units}.csv"]),
        ("missing-refused", ["--missing", "refuse", f"missing{units}.csv"]),
        ("decimal-comma", ["--decimal", "comma", f"comma{units}.csv"]),
        ("decimal-comma-delimiter", ["--decimal", "comma", "-d", "semicolon", "-t",
                                     f"comma{units}.csv"]),
        ("row-names", [f"named{units}.csv"]),
        ("row-names-tests", ["-t", "-r", f"named{units}.csv"]),
        ("no-header", [f"plain{units}.txt"]),
        ("no-header-blanks", ["-d", "blanks", "--no-header", "-k", "6", f"plain{units}.txt"]),
        ("lon-lat-named", [*geo_two, g]),
        ("lon-lat-planar", [*geo_two, "--planar", g]),
        ("great-circle", [*geo_two, "--great-circle", g]),
        ("great-circle-tests", [*geo_two, "--great-circle", "-t", "-r", g]),
        ("great-circle-equal-frequency", [*geo_two, "--great-circle", "--equal-frequency", g]),
        ("great-circle-max-distance", [*geo_two, "--great-circle", "--max-distance", "900",
                                       "-k", "8", g]),
        ("great-circle-limits", [*geo_two, "--great-circle", "-l", f"limits{units}.txt", g]),
        ("great-circle-many", [*geo_many, "--great-circle", "-t", g]),
    ]
    if units <= SMALL:
        sets += [
            ("pair-classes", ["-p", f"pairs{units}.txt", s]),
            ("pair-classes-tests", ["-p", f"pairs{units}.txt", "-t", "-r", s]),
            ("pair-classes-many", [*many, "-p", f"pairs{units}.txt", s]),
            ("pair-classes-moran", ["-p", f"pairs{units}.txt", "-m", f"moran{units}.txt", s]),
        ]
    return sets


EXAMPLES = [
    ("sites-csv", ["sites.csv"]),
    ("sites-txt", ["sites.txt"]),
    ("sites-limits", ["-l", "limits.txt", "sites.txt"]),
    ("sites-moran", ["-m", "moran.txt", "sites.txt"]),
    ("sites-pair-classes", ["-p", "classes.txt", "sites.txt"]),
    ("sites-tests", ["-t", "-r", "sites.csv"]),
    ("sites-spearman", ["-s", "0.9032", "sites.csv"]),
    ("stations", ["--great-circle", "-c", "lon,lat,july_temperature,ring_growth",
                  "stations.csv"]),
    ("stations-tests", ["--great-circle", "-t", "-c", "lon,lat,july_temperature,ring_growth",
                        "stations.csv"]),
    ("stations-unnamed", ["-c", "lon,lat,july_temperature,ring_growth", "stations.csv"]),
    ("soils", ["-c", "x,y,elevation,moisture,ph,sand,nitrogen,cover", "soils.csv"]),
    ("soils-tests", ["-t", "-r", "-c", "x,y,elevation,moisture,ph,sand,nitrogen,cover",
                     "soils.csv"]),
]

# Runs that stop before any result: help, version and the usage errors, in text only.
USAGE = [
    ("help", ["--help"]), ("help-short", ["-h"]), ("version", ["--version"]),
    ("version-short", ["-V"]), ("no-arguments-but-option", ["-t"]),
    ("unknown-long", ["--colour", "sites.csv"]), ("unknown-short", ["-z", "sites.csv"]),
    ("ambiguous", ["--p", "x", "sites.csv"]), ("abbreviated", ["--equal", "sites.csv"]),
    ("no-argument", ["sites.csv", "-k"]), ("argument-to-flag", ["--tests=1", "sites.csv"]),
    ("bad-classes", ["-k", "0", "sites.csv"]), ("bad-units", ["-n", "2", "sites.csv"]),
    ("bad-number", ["-k", "seven", "sites.csv"]), ("bad-spearman", ["-s", "x", "sites.csv"]),
    ("bad-format", ["-f", "xml", "sites.csv"]), ("bad-alpha", ["-a", "1", "sites.csv"]),
    ("bad-delimiter", ["-d", "pipe", "sites.csv"]), ("bad-decimal", ["--decimal", "x", "sites.csv"]),
    ("bad-missing", ["--missing", "keep", "sites.csv"]),
    ("bad-distance", ["--max-distance", "-1", "sites.csv"]),
    ("bad-columns", ["-c", "x,y,a", "sites.csv"]), ("empty-column", ["-c", "x,,a,b", "sites.csv"]),
    ("plot-not-svg", ["-o", "plot.png", "sites.csv"]),
    ("rank-and-spearman", ["-r", "-s", "0.5", "sites.csv"]),
    ("planar-and-great-circle", ["--planar", "--great-circle", "sites.csv"]),
    ("two-schemes", ["--equal-frequency", "-l", "limits.txt", "sites.csv"]),
    ("max-and-pairs", ["--max-distance", "9", "-p", "classes.txt", "sites.txt"]),
    ("many-and-spearman", ["-s", "0.5", "-c", "x,y,elevation,moisture,ph", "soils.csv"]),
    ("many-and-moran", ["-m", "moran.txt", "-c", "x,y,elevation,moisture,ph", "soils.csv"]),
    ("no-data-file", ["-t"]), ("extra-file", ["sites.csv", "sites.txt"]),
    ("missing-file", ["nowhere.csv"]), ("unknown-column", ["-c", "x,y,a,zz", "sites.csv"]),
    ("too-many-classes", ["-k", "999", "sites.csv"]),
]

# The dialogue's answers: those of the reviewed transcripts and of the whole-run tests on the
# example files, then the seeded surveys at each size.
DIALOGUES = [
    ("all-zero", "sites.txt\n60\n0\n0\n0\n0\n"),
    ("limits", "sites.txt\n60\n1\nlimits.txt\n6\n0\n0\n0\n"),
    ("limits-fewer", "sites.txt\n60\n1\nlimits.txt\n4\n0\n0\n0\n"),
    ("moran", "sites.txt\n60\n0\n1\nmoran.txt\n5\n0\n0\n"),
    ("pair-classes", "sites.txt\n60\n0\n0\n1\nclasses.txt\n0\n"),
    ("moran-pair-classes", "sites.txt\n60\n0\n1\nmoran.txt\n5\n1\nclasses.txt\n0\n"),
    ("spearman", "sites.txt\n60\n0\n0\n0\n1\n0.25\n"),
    ("spearman-cancel", "sites.txt\n60\n0\n0\n0\n1\n-9\n"),
    ("bad-answers", "sites.txt\n60\n2\n-1\n0\n0\n0\n5\n0\n"),
    ("typed-ahead", "sites.txt 60\n60 1 1\n0 1\n0\n0\n0\n"),
    ("fewer-units", "sites.txt\n45\n0\n0\n0\n0\n"),
    ("too-many-units", "sites.txt\n100001\n"),
    ("unreadable-units", "sites.txt\nabc\n"),
    ("missing-file", "mydata.txt\n"),
]


def cases():
    """Every run: (name, arguments, standard input or None)."""
    runs = []
    for units in SIZES:
        for name, arguments in option_sets(units):
            runs.append((f"{units}/{name}/text", ["-o", "plot.svg", *arguments], None))
            runs.append((f"{units}/{name}/json", ["-f", "json", *arguments], None))
        runs.append((f"{units}/dialogue", [], f"plain{units}.txt\n{units}\n0\n0\n0\n1\n0.3\n"))
        runs.append((f"{units}/dialogue-limits",
                     [], f"plain{units}.txt\n{units}\n1\nlimits{units}.txt\n8\n0\n0\n0\n"))
    for name, arguments in EXAMPLES:
        runs.append((f"examples/{name}/text", ["-o", "plot.svg", *arguments], None))
        runs.append((f"examples/{name}/json", ["-f", "json", *arguments], None))
    runs += [(f"usage/{name}", arguments, None) for name, arguments in USAGE]
    runs += [(f"dialogue/{name}", [], answers) for name, answers in DIALOGUES]
    return runs


def run_once(binary, data, arguments, answers):
    """One run in a fresh folder of links to the data; its outputs and the files it wrote."""
    folder = tempfile.mkdtemp(dir=os.path.dirname(data))
    try:
        for name in os.listdir(data):
            os.symlink(os.path.join(data, name), os.path.join(folder, name))
        # A session of its own: no controlling terminal, so the dialogue's pause ends the run.
        finished = subprocess.run([binary, *arguments], cwd=folder, capture_output=True,
                                  input=(answers or "").encode(), start_new_session=True,
                                  timeout=TIMEOUT)
        written = {}
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                with open(path, "rb") as f:
                    written[name] = f.read()
        return {"stdout": finished.stdout, "stderr": finished.stderr,
                "exit status": finished.returncode, "files": written}
    finally:
        shutil.rmtree(folder)


def first_difference(a, b):
    """Where two byte strings part: the line number and both lines."""
    lines_a, lines_b = a.split(b"\n"), b.split(b"\n")
    for number, (x, y) in enumerate(zip(lines_a, lines_b), start=1):
        if x != y:
            return f"line {number}: {x[:160]!r} against {y[:160]!r}"
    return f"{len(lines_a)} lines against {len(lines_b)}"


def differences(baseline, new):
    found = []
    for part in ("stdout", "stderr"):
        if baseline[part] != new[part]:
            found.append(f"{part} differs at {first_difference(baseline[part], new[part])}")
    if baseline["exit status"] != new["exit status"]:
        found.append(f"exit status {baseline['exit status']} against {new['exit status']}")
    for name in sorted(set(baseline["files"]) | set(new["files"])):
        a, b = baseline["files"].get(name), new["files"].get(name)
        if a is None or b is None:
            found.append(f"file {name} written by one build only")
        elif a != b:
            found.append(f"file {name} differs at {first_difference(a, b)}")
    return found


def prepare_data(folder, source):
    data = os.path.join(folder, "data")
    os.mkdir(data)
    examples = os.path.join(source, "examples")
    for name in os.listdir(examples):
        if name.endswith((".txt", ".csv")):
            shutil.copy(os.path.join(examples, name), data)
    for units in SIZES:
        write_surveys(data, units)
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("baseline", help="the binary of the build compared against")
    parser.add_argument("new", help="the binary of the build compared")
    parser.add_argument("--only", default="", help="only the runs whose name contains TEXT")
    parser.add_argument("--keep", metavar="FOLDER", help="write the data files here and keep them")
    parser.add_argument("--list", action="store_true", help="list the runs and stop")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), help="the source folder (for examples/)")
    options = parser.parse_args()
    runs = [r for r in cases() if options.only in r[0]]
    if options.list:
        print("\n".join(f"{name}: {arguments} {answers!r}" for name, arguments, answers in runs))
        return 0
    binaries = [os.path.abspath(options.baseline), os.path.abspath(options.new)]
    folder = options.keep or tempfile.mkdtemp(prefix="compare_builds.")
    os.makedirs(folder, exist_ok=True)
    try:
        data = prepare_data(folder, options.source)
        differing = 0
        for index, (name, arguments, answers) in enumerate(runs, start=1):
            baseline, new = (run_once(b, data, arguments, answers) for b in binaries)
            found = differences(baseline, new)
            status = "DIFFERS" if found else "same"
            print(f"[{index}/{len(runs)}] {name}: {status}", flush=True)
            for line in found:
                print(f"    {line}")
            if found:
                print(f"    sacorr {' '.join(arguments)}" +
                      (f" < {answers!r}" if answers is not None else ""))
            differing += bool(found)
        print(f"{len(runs) - differing} of {len(runs)} runs the same, {differing} differ")
        return 1 if differing else 0
    finally:
        if not options.keep:
            shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main())
