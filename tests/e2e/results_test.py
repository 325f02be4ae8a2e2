"""A whole run of 400 units against the results computed independently by oracle.py: enough work
for the program to share its matrix products among threads wherever there are processors for
them."""

import os
import random
import tempfile
import unittest

import harness
import oracle
from harness import run

UNITS = 400
SPEARMAN = 0.35


def spatial_units(count, seed):
    """Units in a square whose two variables follow the coordinates, plus noise: both are
    autocorrelated, so the corrected df lies well below the number of units."""
    rng = random.Random(seed)
    units = []
    for _ in range(count):
        x, y = round(rng.uniform(0, 100), 4), round(rng.uniform(0, 100), 4)
        units.append((x, y, round(x + rng.gauss(0, 20), 4), round(x + y + rng.gauss(0, 30), 4)))
    return units


def write_units(folder, units):
    with open(os.path.join(folder, "units.txt"), "w") as f:
        f.write("".join(" ".join(repr(v) for v in u) + "\n" for u in units))


class Results(unittest.TestCase):
    def test_four_hundred_units_with_a_spearman_coefficient(self):
        units = spatial_units(UNITS, 15)
        with tempfile.TemporaryDirectory() as folder:
            write_units(folder, units)
            finished = run(f"units.txt\n{UNITS}\n0\n0\n0\n1\n{SPEARMAN}\n", cwd=folder)
        self.assertEqual(finished.returncode, 1, finished)
        expected = oracle.Results(units, spearman=SPEARMAN)
        self.assertLess(expected.df, UNITS / 2)
        oracle.assert_report(self, finished.stdout, expected)


if __name__ == "__main__":
    harness.main()
