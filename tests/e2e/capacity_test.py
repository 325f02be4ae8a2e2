"""Runs at the unit capacity the binary was built with (SACORR_UNIT_CAPACITY), read from its own
refusal of too many units: a data set of exactly that many units (at most LARGEST_RUN: runs at a
capacity beyond it belong to the benchmark) goes through every table, and the class tables hold
the count that the class-count rule gives for that many units."""

import os
import random
import re
import shutil
import tempfile
import unittest

import harness
import oracle
from harness import run

LARGEST_RUN = 3000
# Up to this many pairs the results are checked against oracle.py, which takes seconds there.
ORACLE_PAIRS = 10 ** 6


def table_rows(lines):
    return [line for line in lines if re.match(r"^ {3}[ \d]\d {2}", line)]


class RunAtCapacity(unittest.TestCase):
    def test_capacity_many_units_fill_every_table(self):
        units = min(harness.built_capacity(), LARGEST_RUN)
        npair = units * (units - 1) // 2
        rng = random.Random(units)
        records = []
        for _ in range(units):
            x, y = rng.uniform(0, 100), rng.uniform(0, 100)
            records.append(f"{x:.4f} {y:.4f} {x + rng.gauss(0, 5):.4f} {y + rng.gauss(0, 5):.4f}\n")
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "units.txt"), "w") as data:
                data.write("".join(records))
            finished = run(f"units.txt\n{units}\n0\n0\n0\n0\n", cwd=folder)
        self.assertEqual(finished.returncode, 1, finished)
        lines = finished.out_lines()
        table = table_rows(lines)
        self.assertEqual(len(table), oracle.class_count(npair))
        self.assertEqual(sum(int(line.split()[1]) for line in table), npair)
        pearson = [line for line in lines if line.startswith(" Pearson")]
        self.assertEqual(len(pearson), 1, lines)
        self.assertNotIn("nan", pearson[0])
        if npair <= ORACLE_PAIRS:
            expected = oracle.Results([tuple(map(float, r.split())) for r in records])
            oracle.assert_report(self, finished.stdout, expected)

    def test_the_class_tables_hold_the_count_of_the_rule_at_capacity(self):
        units = harness.built_capacity()
        most = oracle.class_count(units * (units - 1) // 2)
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "limits.txt"), "w") as f:
                f.write("".join(f"{k}\n" for k in range(1, most + 1)))
            shutil.copy(harness.source_path("examples", "sites.txt"), folder)
            finished = run(f"sites.txt\n60\n1\nlimits.txt\n{most + 1}\n{most}\n0\n0\n0\n",
                           cwd=folder)
        out = finished.stdout.decode("latin-1")
        self.assertEqual(out.count(f" The number of classes must be between 1 and {most}.\n"), 1, out)
        self.assertEqual(len(table_rows(finished.out_lines())), most)
        self.assertEqual(finished.returncode, 1, finished)


if __name__ == "__main__":
    harness.main()
