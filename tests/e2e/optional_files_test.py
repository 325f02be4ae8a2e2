"""Whole runs with the optional files: class limits, Moran's I coefficients, pair classes."""

import itertools
import math
import os
import signal
import tempfile
import unittest

import harness
from harness import run

from texts import PAUSE

UNITS = [(0, 0, 1, 2), (1, 0, 2, 1), (2, 0, 3, 4), (0, 1, 4, 3), (1, 1, 5, 6), (2, 1, 6, 5)]
LIMITS = [1.0, 1.5, 2.5]
MORAN = [(0.12345, -0.5), (0.25, 0.75), (-0.125, 0.0625)]
# The 15 pairs of 6 units as a triangle, row by row; classes 1, 2 and 3 hold 6, 4 and 3 pairs.
CLASS_ROWS = ["1 1 2 3 0", "1 2 3 0", "1 2 3", "1 2", "1"]
CLASS_CARD = [6, 4, 3]
TYPED_COUNT = 3
RULE_COUNT = 5  # the class-count rule for 15 pairs
OFFSET = 1.000000013351432e-10

HOW_MANY = " How many classes?"


def fixed(value):
    return "%10.5f" % value if not math.isnan(value) else "%10s" % "nan"


class Fixture:
    def __init__(self, folder, classes_text="\n".join(CLASS_ROWS) + "\n",
                 limits_text="".join(f"{v}\n" for v in LIMITS), moran=MORAN):
        self.folder = folder
        self.write("data.txt", "".join(" ".join(map(str, u)) + "\n" for u in UNITS))
        self.write("limits.txt", limits_text)
        self.write("moran.txt", "".join(f"{a} {b}\n" for a, b in moran))
        self.write("classes.txt", classes_text)

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w") as f:
            f.write(text)


def answers(limits, moran, classes, counts=(TYPED_COUNT,)):
    """The answer script; "How many classes?" is answered from `counts` where it is asked."""
    script = ["data.txt", str(len(UNITS)), str(limits)]
    pending = list(counts)
    if limits:
        script += ["limits.txt", pending.pop(0)]
    script.append(str(moran))
    if moran:
        script.append("moran.txt")
        if not limits:
            script.append(pending.pop(0))
    script.append(str(classes))
    if classes:
        script.append("classes.txt")
    script.append("0")
    return "".join(f"{a}\n" for a in script)


def table_rows(stdout):
    lines = stdout.decode().split("\n")
    start = lines.index(" D_class   Card  UpperLimit  I(var.1)  I(var.2)") + 2
    end = lines.index("", start)
    return lines[start:end]


def computed_limits(nclass):
    largest = max(math.dist(a[:2], b[:2]) for a, b in itertools.combinations(UNITS, 2))
    width, total, limits = largest / nclass, 0.0, []
    for _ in range(nclass):
        total += width
        limits.append(total + OFFSET)
    return limits


class Combinations(unittest.TestCase):
    def test_every_combination_of_the_three_files(self):
        for limits, moran, classes in itertools.product([0, 1], repeat=3):
            with self.subTest(limits=limits, moran=moran, classes=classes), \
                    tempfile.TemporaryDirectory() as folder:
                Fixture(folder)
                finished = run(answers(limits, moran, classes), cwd=folder)
                out = finished.stdout.decode()
                asked = limits or moran
                self.assertEqual(out.count(HOW_MANY + "\n"), 1 if asked else 0)
                self.assertEqual(out.count(" Name of file with upper limits of distance classes:\n"), limits)
                self.assertEqual(out.count(" Name of file with Moran's I coefficients:\n"), moran)
                self.assertEqual(out.count(" Name of file with distance classes:\n"), classes)
                nclass = TYPED_COUNT if asked else RULE_COUNT
                rows = table_rows(finished.stdout)
                self.assertEqual(len(rows), nclass)
                self.assertTrue(all(len(row) == 47 for row in rows), rows)
                if limits:
                    upper = LIMITS
                elif classes:
                    upper = [math.nan] * nclass
                else:
                    upper = computed_limits(nclass)
                for k, row in enumerate(rows):
                    self.assertEqual(row[:5], "%5d" % (k + 1))
                    self.assertEqual(row[17:27], fixed(upper[k]))
                    if classes:
                        card = CLASS_CARD[k] if k < len(CLASS_CARD) else 0
                        self.assertEqual(row[5:15], "%10d" % card)
                    if moran:
                        self.assertEqual(row[27:], fixed(MORAN[k][0]) + fixed(MORAN[k][1]))
                self.assertIn(" Pearson  r =", out)
                self.assertEqual(finished.returncode, 1)  # no terminal for the pause

    def test_the_three_layouts_of_a_class_file_read_alike(self):
        layouts = {"triangle": "\n".join(CLASS_ROWS) + "\n",
                   "one line": " ".join(CLASS_ROWS) + "\n",
                   "one per line": "\n".join(" ".join(CLASS_ROWS).split()) + "\n"}
        outputs = {}
        for layout, text in layouts.items():
            with tempfile.TemporaryDirectory() as folder:
                Fixture(folder, classes_text=text)
                outputs[layout] = run(answers(0, 0, 1), cwd=folder).stdout
        self.assertEqual(outputs["one line"], outputs["triangle"])
        self.assertEqual(outputs["one per line"], outputs["triangle"])
        self.assertEqual([row[5:15] for row in table_rows(outputs["triangle"])],
                         ["%10d" % c for c in CLASS_CARD + [0, 0]])


class Refusals(unittest.TestCase):
    def test_class_counts_outside_one_to_seventeen_are_asked_again(self):
        with tempfile.TemporaryDirectory() as folder:
            Fixture(folder)
            most = harness.class_capacity()
            script = answers(1, 0, 0, counts=(f"0\n{most + 1}\n-1\n,\n3",))
            finished = run(script, cwd=folder)
        out = finished.stdout.decode()
        refusal = f" The number of classes must be between 1 and {most}.\n"
        self.assertIn(HOW_MANY + "\n" + (refusal + HOW_MANY + "\n") * 4 + "\n", out)
        self.assertEqual(len(table_rows(finished.stdout)), 3)

    def test_one_and_seventeen_classes_are_taken_at_either_file(self):
        limits = [0.25 * k for k in range(1, 18)]
        moran = [(k / 100, -k / 100) for k in range(1, 18)]
        for file in ["limits", "moran"]:
            for count in [1, 17]:
                with self.subTest(file=file, count=count), tempfile.TemporaryDirectory() as folder:
                    Fixture(folder, limits_text="".join(f"{v}\n" for v in limits), moran=moran)
                    script = answers(int(file == "limits"), int(file == "moran"), 0, counts=(str(count),))
                    finished = run(script, cwd=folder)
                    out = finished.stdout.decode()
                    self.assertNotIn(" The number of classes must be", out)
                    self.assertEqual(out.count(HOW_MANY + "\n"), 1)
                    rows = table_rows(finished.stdout)
                    self.assertEqual(len(rows), count)
                    last = rows[-1]
                    if file == "limits":
                        self.assertEqual(last[17:27], fixed(limits[count - 1] + OFFSET))
                    else:
                        self.assertEqual(last[27:], fixed(moran[count - 1][0]) + fixed(moran[count - 1][1]))
                    self.assertIn(" Pearson  r =", out)

    def test_pair_class_outside_the_count_ends_the_run(self):
        cases = [("1 1 2 3 0\n1 2 3 0\n1 2 4\n1 2\n1\n", 3, "(3,6) has class 4; classes run from 0 to 3"),
                 ("1 1 2 3 0\n1 2 3 -1\n1 2 3\n1 2\n1\n", 3, "(2,6) has class -1; classes run from 0 to 3"),
                 ("1 1 2 3 0\n1 2 3 0\n1 2 3\n1 2\n40\n", 3, "(5,6) has class 40; classes run from 0 to 3"),
                 ("6 " * 15 + "\n", RULE_COUNT, "(1,2) has class 6; classes run from 0 to 5")]
        for text, nclass, message in cases:
            with self.subTest(message=message), tempfile.TemporaryDirectory() as folder:
                Fixture(folder, classes_text=text)
                limits = 1 if nclass == TYPED_COUNT else 0
                finished = run(answers(limits, 0, 1), cwd=folder)
                self.assertEqual(finished.stderr.decode(),
                                 f"File with distance classes: pair {message}.\n")
                self.assertEqual(finished.returncode, 1)
                self.assertNotIn(b"Moran's I table", finished.stdout)

    def test_a_pair_class_beyond_the_integer_range_is_named_as_written(self):
        # Such a value reads as -2147483648; the message names it as the file writes it.
        cases = [("1 1 1 1 2147483648 " + "1 " * 10 + "\n", "(1,6) has class 2147483648"),
                 ("1 " * 7 + "+0099999999999 " + "1 " * 7 + "\n", "(2,5) has class +0099999999999"),
                 ("1 " * 13 + "2*-2147483649\n", "(4,6) has class -2147483649"),
                 ("1 1 -2147483648 " + "1 " * 12 + "\n", "(1,4) has class -2147483648")]
        for text, message in cases:
            with self.subTest(message=message), tempfile.TemporaryDirectory() as folder:
                Fixture(folder, classes_text=text)
                finished = run(answers(0, 0, 1), cwd=folder)
                self.assertEqual(finished.stderr.decode(), f"File with distance classes: pair "
                                 f"{message}; classes run from 0 to {RULE_COUNT}.\n")
                self.assertEqual(finished.returncode, 1)
                self.assertNotIn(b"Moran's I table", finished.stdout)

    def test_limits_on_one_line_give_only_the_first_then_the_file_ends(self):
        with tempfile.TemporaryDirectory() as folder:
            Fixture(folder, limits_text="1 1.5 2.5\n")
            finished = run(answers(1, 0, 0), cwd=folder)
        self.assertEqual(finished.stderr.decode(),
                         "list in: end of file\napparent state: unit 2 named limits.txt\n"
                         "last format: list io\nlately reading sequential formatted external IO\n")
        self.assertEqual(finished.returncode, -signal.SIGABRT)
        self.assertNotIn(b"Moran's I table", finished.stdout)


def open_files(pid):
    """What each open descriptor of the process names, by descriptor number."""
    folder = f"/proc/{pid}/fd"
    return {int(fd): os.readlink(os.path.join(folder, fd)) for fd in os.listdir(folder)}


class FilesAtThePause(unittest.TestCase):
    def test_only_the_data_file_may_still_be_open(self):
        # Each optional file is closed once the results are written, before the pause waits,
        # however long; the data file is left to the closing at the end of the run.
        with tempfile.TemporaryDirectory() as folder:
            Fixture(folder)
            session = harness.Session("ctty", cwd=folder)
            session.answer(answers(1, 1, 1))
            session.close_answers()
            session.wait_for(PAUSE, "err")
            at_the_pause = open_files(session.process.pid)
            session.type_at_terminal("\n")
            finished = session.finish()
            inside = os.path.realpath(folder) + os.sep
        self.assertEqual((finished.stderr.decode(), finished.returncode), (PAUSE + "STOP\n", 0))
        self.assertTrue(at_the_pause[1].startswith("pipe:"), at_the_pause)
        still_open = {os.path.basename(path) for path in at_the_pause.values()
                      if path.startswith(inside)}
        self.assertLessEqual(still_open, {"data.txt"}, f"still open at the pause: {at_the_pause}")


if __name__ == "__main__":
    harness.main()
