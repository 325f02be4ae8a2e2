"""A whole run of 400 units against the results computed independently by oracle.py: enough work
for the program to share its matrix products among threads wherever there are processors for
them."""

import tempfile
import unittest

import harness
import oracle
from harness import run

UNITS = 400
SPEARMAN = 0.35


class Results(unittest.TestCase):
    def test_four_hundred_units_with_a_spearman_coefficient(self):
        units = harness.spatial_units(UNITS, 15)
        with tempfile.TemporaryDirectory() as folder:
            harness.write_units(folder, units)
            finished = run(f"units.txt\n{UNITS}\n0\n0\n0\n1\n{SPEARMAN}\n", cwd=folder)
        self.assertEqual(finished.returncode, 1, finished)
        expected = oracle.Results(units, spearman=SPEARMAN)
        self.assertLess(expected.df, UNITS / 2)
        oracle.assert_report(self, finished.stdout, expected)


if __name__ == "__main__":
    harness.main()
