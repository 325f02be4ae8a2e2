"""Runs at the unit capacity the binary was built with (SACORR_UNIT_CAPACITY), read from its own
refusal of too many units: a data set of exactly that many units goes through every table."""

import math
import os
import random
import re
import struct
import tempfile
import unittest

import harness
from harness import run

BEYOND_ANY_CAPACITY = 46342


def class_count(npair):
    """The class-count rule: the decimal logarithm rounded to single precision."""
    lg = struct.unpack("f", struct.pack("f", math.log10(npair)))[0]
    factor = struct.unpack("f", struct.pack("f", 3.3))[0]
    return int(lg * factor + 1.5)


def built_capacity():
    finished = run(f"sites.txt\n{BEYOND_ANY_CAPACITY}\n", cwd=harness.source_path("examples"))
    found = re.search(r"^ n > (\d+)$", finished.stdout.decode("latin-1"), re.MULTILINE)
    if not found:
        raise AssertionError(f"no capacity in the refusal: {finished!r}")
    return int(found.group(1))


class RunAtCapacity(unittest.TestCase):
    def test_capacity_many_units_fill_every_table(self):
        units = built_capacity()
        npair = units * (units - 1) // 2
        rng = random.Random(units)
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "units.txt"), "w") as data:
                for _ in range(units):
                    x, y = rng.uniform(0, 100), rng.uniform(0, 100)
                    data.write(f"{x:.4f} {y:.4f} {x + rng.gauss(0, 5):.4f} {y + rng.gauss(0, 5):.4f}\n")
            finished = run(f"units.txt\n{units}\n0\n0\n0\n0\n", cwd=folder)
        self.assertEqual(finished.returncode, 1, finished)
        lines = finished.out_lines()
        table = [line for line in lines if re.match(r"^ {3}[ \d]\d {2}", line)]
        self.assertEqual(len(table), class_count(npair))
        self.assertEqual(sum(int(line.split()[1]) for line in table), npair)
        pearson = [line for line in lines if line.startswith(" Pearson")]
        self.assertEqual(len(pearson), 1, lines)
        self.assertNotIn("nan", pearson[0])


if __name__ == "__main__":
    harness.main()
