"""Runs from options of the cells of a grid with --grid: above 400 units the grid route against
the pair passes (--pair-passes) on the same file, with and without cells left out, square and
rectangular cells, every class scheme from the distances; at 400 units and fewer the run of the
units without --grid; the grid's refusals, its notice and the usage error, each with its exact
text and status."""

import json
import math
import os
import random
import subprocess
import tempfile
import unittest

import harness

HINT = "Try 'sacorr --help' for more information.\n"
NOT_EXACT = ("sacorr: warning: the grid's coordinates are not exact in binary (a difference of two "
             "centres depends on more than their lag): each lag's distance is taken from the lag "
             "and the cell size, and a pair within rounding of a class limit may fall on the other "
             "side of it than its own distance puts it\n")


def sacorr(*args, cwd=None):
    finished = subprocess.run([harness.BINARY, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=cwd, start_new_session=True, timeout=300)
    return harness.Finished(finished.stdout, finished.stderr, finished.returncode)


def grid_file(folder, name, rows, columns, width, height, x0, y0, left_out, seed):
    """A seeded grid's cells in random order, a share of them left out; two variables of smooth
    trends plus noise."""
    rng = random.Random(seed)
    lines = []
    for r in range(rows):
        for c in range(columns):
            if rng.random() < left_out:
                continue
            trend = math.sin(c / 7.0) + math.cos(r / 5.0)
            lines.append(f"{x0 + c * width!r},{y0 + r * height!r},"
                         f"{10 + 3 * trend + rng.gauss(0, 1)!r},{-2 + trend + rng.gauss(0, 0.5)!r}\n")
    rng.shuffle(lines)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("x,y,a,b\n" + "".join(lines))
    return path


def outcome(finished):
    return finished.returncode, finished.stdout, finished.stderr.decode()


def data_lines(path, *lines):
    with open(path, "w") as f:
        f.write("x,y,a,b\n" + "".join(line + "\n" for line in lines))
    return path


def assert_same_results(test, grid, pairs):
    """The grid route's JSON against the pair passes': cards and limits exactly, Moran's I within
    1e-9, the mean distances, the partner squares, df and F within their relative tolerances."""
    test.assertGreater(grid["units"], 400)
    test.assertEqual(len(grid["classes"]), len(pairs["classes"]))
    for mine, theirs in zip(grid["classes"], pairs["classes"]):
        test.assertEqual((mine["class"], mine["card"], mine["upper_limit"]),
                         (theirs["class"], theirs["card"], theirs["upper_limit"]))
        for key in ("moran1", "moran2"):
            test.assertAlmostEqual(mine[key], theirs[key], delta=1e-9, msg=key)
        if theirs["mean_distance"] is None:  # a class without pairs
            test.assertIsNone(mine["mean_distance"])
        else:
            test.assertAlmostEqual(mine["mean_distance"], theirs["mean_distance"],
                                   delta=1e-12 * theirs["mean_distance"])
        for tested, other in zip(mine["moran_tests"], theirs["moran_tests"]):
            if other["variance_normal"] is None:
                test.assertIsNone(tested["variance_normal"])
                continue
            test.assertAlmostEqual(tested["variance_normal"], other["variance_normal"],
                                   delta=1e-12 * other["variance_normal"],
                                   msg="the partner squares")
    mine, theirs = grid["pearson"], pairs["pearson"]
    test.assertAlmostEqual(mine["df"], theirs["df"], delta=1e-9 * theirs["df"])
    test.assertAlmostEqual(mine["f"], theirs["f"], delta=1e-9 * theirs["f"])


class AgainstThePairPasses(unittest.TestCase):
    CASES = [
        ("square cells, every cell", (24, 30, 1.0, 1.0, 0.5, 0.5, 0.0), []),
        ("square cells left out", (30, 30, 2.0, 2.0, -64.0, 8.0, 0.3), ["-k", "11"]),
        ("rectangular cells within a distance", (26, 33, 0.5, 0.25, 0.0, 0.0, 0.2),
         ["--max-distance", "5"]),
        ("equal frequencies", (21, 25, 1.0, 0.5, 0.0, 0.0, 0.1), ["--equal-frequency", "-k", "9"]),
        ("equal frequencies within", (25, 25, 0.25, 0.25, 1.0, 1.0, 0.25),
         ["--equal-frequency", "--max-distance", "3.5"]),
    ]

    def test_the_grid_route_gives_the_pair_passes_results(self):
        with tempfile.TemporaryDirectory() as folder:
            for seed, (name, shape, options) in enumerate(self.CASES):
                with self.subTest(name):
                    path = grid_file(folder, f"grid{seed}.csv", *shape, seed)
                    by_grid = sacorr("-f", "json", "--grid", *options, path)
                    by_pairs = sacorr("-f", "json", "--grid", "--pair-passes", *options, path)
                    self.assertEqual((by_grid.returncode, by_grid.stderr), (0, b""))
                    self.assertEqual((by_pairs.returncode, by_pairs.stderr), (0, b""))
                    self.assert_same_results(json.loads(by_grid.stdout), json.loads(by_pairs.stdout))

    def assert_same_results(self, grid, pairs):
        assert_same_results(self, grid, pairs)

    def test_the_text_results_are_the_pair_passes_to_the_digit(self):
        with tempfile.TemporaryDirectory() as folder:
            path = grid_file(folder, "grid.csv", 28, 31, 1.0, 1.0, 0.0, 0.0, 0.25, 77)
            by_grid = sacorr("--grid", path)
            self.assertEqual(outcome(by_grid), outcome(sacorr("--grid", "--pair-passes", path)))
            self.assertEqual((by_grid.returncode, by_grid.stderr), (0, b""))


class Routes(unittest.TestCase):
    def test_at_most_400_units_the_run_is_the_one_without_grid(self):
        with tempfile.TemporaryDirectory() as folder:
            path = grid_file(folder, "small.csv", 20, 20, 1.0, 1.0, 0.0, 0.0, 0.0, 3)
            self.assertEqual(outcome(sacorr("--grid", path)), outcome(sacorr(path)))

    def test_a_grid_not_exact_in_binary_is_said_on_standard_error(self):
        with tempfile.TemporaryDirectory() as folder:
            path = grid_file(folder, "tenths.csv", 21, 22, 0.1, 0.1, 0.05, 0.05, 0.0, 5)
            finished = sacorr("--grid", "-k", "6", path)
            self.assertEqual((finished.returncode, finished.stderr.decode()), (0, NOT_EXACT))
            self.assertIn(b"Pearson  r =", finished.stdout)
            self.assertEqual(sacorr("--grid", "--pair-passes", "-k", "6", path).stderr, b"")


class Refusals(unittest.TestCase):
    def test_units_off_a_grid_are_refused_with_the_line_that_breaks_it(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [
                (("0,0,1,2", "1,0,2,3", "2,0,3,1", "3.3,1,4,4", "0,1,1,1"),
                 "line 5, column 'x': x 3.3 is not a whole number of steps of 1 from 0"),
                (("0,0,1,2", "1,0.5,2,3", "2,2,3,1", "1,1.25,4,4"),
                 "line 5, column 'y': y 1.25 is not a whole number of steps of 0.5 from 0"),
                (("0,0,1,2", "1,0,2,3", "2,1,3,1", "1,0,4,4", "0,1,1,1"),
                 "line 5, column 'x': the unit is in the cell of the one at line 3, column 'x'"),
                (("0,0,1,2", "1,0,2,3", "2,0,3,1", "1000,0,4,4", "0,1,1,1"),
                 "the units' coordinates span a grid of 2002 cells, more than 16 for each unit"),
            ]
            for lines, message in cases:
                with self.subTest(message):
                    path = data_lines(os.path.join(folder, "units.csv"), *lines)
                    self.assertEqual(outcome(sacorr("--grid", "units.csv", cwd=folder)),
                                     (1, b"", f"sacorr: units.csv: {message}; the units do not "
                                              "form a grid\n"))
                    # Without --grid the same units make a run.
                    self.assertEqual(sacorr("units.csv", cwd=folder).returncode, 0)

    def test_pair_passes_without_grid_is_wrong_usage(self):
        finished = sacorr("--pair-passes", "sites.txt", cwd=harness.source_path("examples"))
        self.assertEqual(outcome(finished), (
            2, b"", "sacorr: --pair-passes takes the pair passes in place of the grid route of "
                    f"--grid; give --grid too\n{HINT}"))


if __name__ == "__main__":
    harness.main()
