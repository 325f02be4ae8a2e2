"""A run of 400 units gives the same results to the last bit in every build, whatever its unit
capacity: its JSON results, which carry every double in full, against those that the default
build wrote for the same seeded data when this test was made (golden/units400.json)."""

import json
import math
import os
import random
import subprocess
import tempfile
import unittest

import harness

UNITS = 400


def seeded_units():
    """Units in a square, both variables following a smooth surface plus noise (uniform draws
    only, whose sequence Python keeps for a seed)."""
    rng = random.Random(UNITS)
    units = []
    for _ in range(UNITS):
        x, y = 100 * rng.random(), 100 * rng.random()
        trend = math.sin(x / 20) + math.cos(y / 25)
        units.append((x, y, 3 * trend + rng.random(), 2 * trend + 2 * rng.random()))
    return units


class SameBits(unittest.TestCase):
    def test_four_hundred_units_as_the_default_build_computed_them(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "units.txt"), "w") as f:
                f.write("".join(" ".join(repr(v) for v in u) + "\n" for u in seeded_units()))
            finished = subprocess.run([harness.BINARY, "-f", "json", "units.txt"], cwd=folder,
                                      capture_output=True, timeout=60)
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        with open(harness.source_path("tests", "e2e", "golden", "units400.json")) as f:
            expected = json.load(f)
        self.assertEqual(json.loads(finished.stdout), expected)


if __name__ == "__main__":
    harness.main()
