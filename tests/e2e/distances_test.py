"""The distance of every pair of the example data, bit for bit, seen through the classes.

A distance is the root of (x_i - x_j)^2 + (y_i - y_j)^2 with each difference, square and sum
rounded in turn, the x term added to 0 first. A formula that rounds differently (such as a
library hypot) differs in the last bit for some pairs, which moves a pair sitting at a class limit
into the next class. The coordinates are scaled by a power of two, which keeps every rounding as
it is, until the limit offset no longer changes any limit; then read limits just below and at a
distance put the pairs at exactly that distance alone into one class.
"""

import math
import os
import tempfile
import unittest

import harness
import oracle
from harness import run

SCALE = 2.0 ** 30
OFFSET = 1.000000013351432e-10
LIMITS = 17
DISTANCES_PER_RUN = (LIMITS - 1) // 2


def example_units():
    with open(harness.source_path("examples", "sites.txt")) as f:
        return [tuple(float(v) for v in line.split()) for line in f if line.strip()]


def bracketing_limits(targets):
    """Just below and at each target, in increasing order; the limits left over take the rest."""
    limits = []
    for t in sorted(targets):
        limits += [math.nextafter(t, 0.0), t]
    return limits + [1e300] * (LIMITS - len(limits))


def cards(stdout):
    lines = stdout.decode().split("\n")
    start = lines.index(" D_class   Card  UpperLimit  I(var.1)  I(var.2)") + 2
    return [int(line[5:15]) for line in lines[start:start + LIMITS]]


class Distances(unittest.TestCase):
    def test_every_pair_of_the_example_at_a_limit_of_its_own(self):
        units = [(x * SCALE, y * SCALE, v1, v2) for x, y, v1, v2 in example_units()]
        distances = [oracle.distance(units[i], units[j])
                     for i in range(len(units)) for j in range(i + 1, len(units))]
        targets = sorted(set(distances))
        self.assertTrue(all(math.nextafter(t, 0.0) + OFFSET == math.nextafter(t, 0.0)
                            for t in targets), "the offset would still change a limit")
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "data.txt"), "w") as f:
                f.write("".join(" ".join(repr(v) for v in u) + "\n" for u in units))
            for start in range(0, len(targets), DISTANCES_PER_RUN):
                limits = bracketing_limits(targets[start:start + DISTANCES_PER_RUN])
                with open(os.path.join(folder, "limits.txt"), "w") as f:
                    f.write("".join(repr(v) + "\n" for v in limits))
                finished = run(f"data.txt\n{len(units)}\n1\nlimits.txt\n{LIMITS}\n0\n0\n0\n",
                               cwd=folder)
                expected = [0] * LIMITS
                for d in distances:
                    expected[oracle.first_class(d, limits) - 1] += 1
                self.assertEqual(cards(finished.stdout), expected, f"limits {limits}")


if __name__ == "__main__":
    harness.main()
