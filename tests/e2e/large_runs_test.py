"""Whole runs above 400 units, in a build with a larger capacity (skipped in the default build):
401 units against the results computed independently by oracle.py; some 3,000 units with files
of pair classes and Moran's I coefficients, whose df follows exactly, in rational arithmetic,
from counts of partners that need no pass over the pairs; and the refusal of a run whose tables
cannot have the memory they ask for, under an address-space limit."""

import os
import re
import sys
import tempfile
import unittest
from fractions import Fraction

import harness
import oracle
from harness import run

COEFFICIENT = oracle.COEFFICIENT
NO_TERMINAL = ("PAUSE   -- Press the RETURN key to terminate the program. statement executed\n"
               "PAUSE: cannot open the terminal to read the answer\n")


def needs_capacity(units):
    if harness.built_capacity() < units:
        raise unittest.SkipTest(f"the binary takes at most {harness.built_capacity()} units")


def printed_df(stdout):
    found = [COEFFICIENT.match(line) for line in stdout.decode("latin-1").split("\n")]
    return [float(m.group(3)) for m in found if m]


class PatternClasses:
    """Pair (i, j) of units 1 to n in class (i + j) mod (nclass + 1), 0 meaning none: unit i has
    as many partners in class k as there are units j != i with j = k - i modulo nclass + 1."""

    def __init__(self, n, nclass):
        self.n, self.nclass, self.modulus = n, nclass, nclass + 1
        residues = [0] * self.modulus
        for j in range(1, n + 1):
            residues[j % self.modulus] += 1
        self.partners = [[residues[(k - i) % self.modulus] - (1 if (2 * i - k) % self.modulus == 0 else 0)
                          for k in range(1, nclass + 1)] for i in range(1, n + 1)]
        self.card = [sum(m[k] for m in self.partners) // 2 for k in range(nclass)]

    def text(self):
        m = self.modulus
        return "".join(" ".join(str((i + j) % m) for j in range(i + 1, self.n + 1)) + "\n"
                       for i in range(1, self.n))

    def df(self, moran1, moran2):
        """trace(A R1) trace(A R2) / trace(A R1 A R2) - 1, exactly, with R's row sums 1 + the sum
        over classes of partners times coefficient."""
        n = self.n
        a = [Fraction(v) for v in moran1]
        b = [Fraction(v) for v in moran2]
        s1 = n + 2 * sum(c * x for c, x in zip(self.card, a))
        s2 = n + 2 * sum(c * x for c, x in zip(self.card, b))
        same = n + 2 * sum(c * x * y for c, x, y in zip(self.card, a, b))
        rows = sum((1 + sum(m * x for m, x in zip(p, a))) * (1 + sum(m * y for m, y in zip(p, b)))
                   for p in self.partners)
        t3 = same - Fraction(2, n) * rows + s1 * s2 / (n * n)
        return float((n - s1 / n) * (n - s2 / n) / t3 - 1)


class LargeRuns(unittest.TestCase):
    def test_401_units_as_computed_independently(self):
        needs_capacity(401)
        units = harness.spatial_units(401, 27)
        with tempfile.TemporaryDirectory() as folder:
            harness.write_units(folder, units)
            finished = run("units.txt\n401\n0\n0\n0\n0\n", cwd=folder)
        self.assertEqual(finished.stderr.decode(), NO_TERMINAL)
        self.assertEqual(finished.returncode, 1, finished)
        oracle.assert_report(self, finished.stdout, oracle.Results(units))

    def test_3000_units_with_strongly_autocorrelated_coefficients_from_files(self):
        n = 2999
        needs_capacity(n)
        nclass = oracle.class_count(n * (n - 1) // 2)
        classes = PatternClasses(n, nclass)
        # Coefficients of 0.14 to 0.9, positive in every class: the terms of trace(A R1 A R2)
        # cancel (here ten times over).
        moran = [(f"{0.9 - 0.03 * k:.3f}", f"{0.8 - 0.03 * k:.3f}") for k in range(nclass)]
        with tempfile.TemporaryDirectory() as folder:
            harness.write_units(folder, harness.spatial_units(n, 5))
            with open(os.path.join(folder, "classes.txt"), "w") as f:
                f.write(classes.text())
            with open(os.path.join(folder, "moran.txt"), "w") as f:
                f.write("".join(f"{a} {b}\n" for a, b in moran))
            finished = run(f"units.txt\n{n}\n0\n1\nmoran.txt\n{nclass}\n1\nclasses.txt\n0\n",
                           cwd=folder)
        self.assertEqual(finished.returncode, 1, finished)
        lines = finished.out_lines()
        start = lines.index(oracle.TABLE_HEAD) + 2
        rows = lines[start:start + nclass]
        self.assertEqual([int(row.split()[1]) for row in rows], classes.card)
        self.assertEqual([tuple(row.split()[3:5]) for row in rows],
                         [(f"{float(a):.5f}", f"{float(b):.5f}") for a, b in moran])
        expected = classes.df([float(a) for a, _ in moran], [float(b) for _, b in moran])
        self.assertGreater(expected, 1.0)
        [df] = printed_df(finished.stdout)
        self.assertLessEqual(abs(df - expected), oracle.PRINTED, (df, expected))

    @unittest.skipIf(sys.platform != "linux", "address-space limits as Linux has them")
    def test_memory_that_cannot_be_had_refuses_the_run_before_any_result(self):
        n = 100000
        needs_capacity(n)
        if harness.built_with_address_sanitizer():
            self.skipTest("AddressSanitizer reserves more address space than the limit allows")
        limit = 1 << 30
        wrapper = [sys.executable, "-c",
                   "import os, resource, sys; "
                   f"resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit})); "
                   "os.execv(sys.argv[1], sys.argv[1:])"]
        with tempfile.TemporaryDirectory() as folder:
            harness.write_units(folder, [(float(i), 0.0, 1.0, 2.0) for i in range(n)])
            session = harness.Session("none", cwd=folder, wrapper=wrapper)
            session.answer(f"units.txt\n{n}\n0\n0\n1\n")
            session.close_answers()
            finished = session.finish()
        asked = n * (n - 1) // 2
        self.assertEqual(finished.stderr.decode(),
                         f"Not enough memory: {asked} bytes asked for the tables of {n} units.\n")
        self.assertEqual(finished.returncode, 1)
        out = finished.stdout.decode()
        self.assertTrue(out.endswith(" (without diagonal)?  --  (0) No   (1) Yes\n"), out[-300:])
        self.assertNotIn("Moran's I table", out)


if __name__ == "__main__":
    harness.main()
