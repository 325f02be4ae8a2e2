"""Runs from command-line options: the same results as the dialogue with the same answers, the
JSON form checked value by value against the text, the plot parsed and rendered, and every
failure with its status and its exact message."""

import json
import math
import os
import re
import shutil
import stat
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

import harness
from harness import run

HINT = "Try 'sacorr --help' for more information.\n"
SVG = "{http://www.w3.org/2000/svg}"


def sacorr(*args, cwd=None, stdout=subprocess.PIPE, umask=-1):
    """One option run, with no terminal and no standard input, from the examples folder;
    `umask` sets the run's file mode mask (-1: the test's own)."""
    finished = subprocess.run([harness.BINARY, *args], stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, cwd=cwd or harness.source_path("examples"),
                              start_new_session=True, timeout=120, umask=umask)
    return harness.Finished(finished.stdout, finished.stderr, finished.returncode)


def dialogue_results(answers, cwd=None):
    """The results part of a dialogue run: from the empty line before the Moran's I table on."""
    finished = run("".join(f"{a}\n" for a in answers), cwd=cwd or harness.source_path("examples"))
    out = finished.stdout
    return out[out.index(b"\n Moran's I table"):]


def capacities():
    help_text = sacorr("--help").stdout.decode()
    found = re.search(r"at most (\d+) units and (\d+) classes", help_text)
    return int(found.group(1)), int(found.group(2))


def write(folder, name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)
    return name


def left_out(pairs, of):
    """The warning of a run whose limits leave pairs in no class."""
    return (f"sacorr: warning: limits.txt: {pairs} of {of} pairs are farther apart than the "
            "largest limit and belong to no class; they are left out of the correlograms and df\n")


# Option runs and the dialogue answers that give the same results, and the run's warning, if any.
SAME_AS_DIALOGUE = [
    ("every record", ["sites.txt"], ["sites.txt", 60, 0, 0, 0, 0]),
    ("the first records", ["-n", "30", "sites.txt"], ["sites.txt", 30, 0, 0, 0, 0]),
    ("limits, counted", ["-l", "limits.txt", "sites.txt"],
     ["sites.txt", 60, 1, "limits.txt", 6, 0, 0, 0]),
    ("limits, fewer classes", ["sites.txt", "--limits=limits.txt", "--classes=4"],
     ["sites.txt", 60, 1, "limits.txt", 4, 0, 0, 0], left_out(926, 1770)),
    ("Moran's I, counted", ["-m", "moran.txt", "sites.txt"],
     ["sites.txt", 60, 0, 1, "moran.txt", 5, 0, 0]),
    ("Moran's I, fewer classes", ["-k3", "-mmoran.txt", "sites.txt"],
     ["sites.txt", 60, 0, 1, "moran.txt", 3, 0, 0]),
    ("limits and Moran's I", ["-l", "limits.txt", "-m", "moran.txt", "-k", "5", "sites.txt"],
     ["sites.txt", 60, 1, "limits.txt", 5, 1, "moran.txt", 0, 0], left_out(414, 1770)),
    ("pair classes", ["-p", "classes.txt", "sites.txt"],
     ["sites.txt", 60, 0, 0, 1, "classes.txt", 0]),
    ("pair classes with limits", ["-p", "classes.txt", "-l", "limits12.txt", "sites.txt"],
     ["sites.txt", 60, 1, "limits12.txt", 12, 0, 1, "classes.txt", 0]),
    ("Spearman", ["sites.txt", "-s", "0.9032"], ["sites.txt", 60, 0, 0, 0, 1, 0.9032]),
    ("Spearman cancelled", ["--spearman", "-9", "sites.txt"], ["sites.txt", 60, 0, 0, 0, 1, -9]),
    ("everything", ["-n", "50", "-l", "limits.txt", "-k", "5", "-m", "moran.txt", "-s", "-0.25",
                    "--format", "text", "sites.txt"],
     ["sites.txt", 50, 1, "limits.txt", 5, 1, "moran.txt", 0, 1, -0.25], left_out(260, 1225)),
]


class SameAsTheDialogue(unittest.TestCase):
    def test_each_option_run_prints_the_dialogue_results(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in os.listdir(harness.source_path("examples")):
                shutil.copy(harness.source_path("examples", name), folder)
            write(folder, "limits12.txt", "".join(f"{10 * k}\n" for k in range(1, 13)))
            for name, args, answers, *warning in SAME_AS_DIALOGUE:
                with self.subTest(name):
                    finished = sacorr(*args, cwd=folder)
                    self.assertEqual((finished.returncode, finished.stderr.decode()),
                                     (0, "".join(warning)), finished)
                    self.assertEqual(finished.stdout, dialogue_results(answers, cwd=folder))

    def test_the_optional_files_are_read_by_the_dialogue_rules(self):
        # Commas, notes after the values, Windows line ends, a record over two lines: the
        # optional files keep the dialogue's free format; the data file alone is read strictly.
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(harness.source_path("examples", "sites.txt"), folder)
            write(folder, "odd_limits.txt", "10,note\r\n20\r\n30 \r\n45,\r\n65\r\n120\r\n\n")
            write(folder, "odd_moran.txt", "0.8458\n0.7477\n0.2289,0.2037 b\n-0.2896 -0.2544\n")
            self.assertEqual(sacorr("-l", "odd_limits.txt", "sites.txt", cwd=folder).stdout,
                             dialogue_results(["sites.txt", 60, 1, "odd_limits.txt", 6, 0, 0, 0],
                                              cwd=folder))
            self.assertEqual(sacorr("-m", "odd_moran.txt", "sites.txt", cwd=folder).stdout,
                             dialogue_results(["sites.txt", 60, 0, 1, "odd_moran.txt", 3, 0, 0],
                                              cwd=folder))
            with open(harness.source_path("examples", "sites.txt")) as f:
                rows = [line.split() for line in f if line.strip()]
            text = "".join(f"{r[0]},{r[1]}\r\n{r[2]} {r[3]} note-{i}\r\n" for i, r in enumerate(rows))
            write(folder, "odd.txt", text)
            finished = sacorr("odd.txt", cwd=folder)
            self.assertEqual((finished.returncode, finished.stdout, finished.stderr),
                             (1, b"", b"sacorr: odd.txt: line 1: only 2 fields; 4 are needed\n"))


def text_rows(out):
    lines = out.decode().split("\n")
    start = lines.index(" D_class   Card  UpperLimit  I(var.1)  I(var.2)") + 2
    rows = []
    for line in lines[start:]:
        if not line:
            break
        rows.append(line.split())
    return rows, [line for line in lines if line.startswith((" Pearson", " Spearman"))]


def fixed(value, width):
    """A value as the report's fixed fields show it; null stands for the report's nan."""
    return "nan".rjust(width) if value is None else f"{value:{width}.5f}"


def shown_as(cell, value):
    return cell.lstrip("-") == "nan" if value is None else cell == f"{value:.5f}"


class Json(unittest.TestCase):
    def assert_json_matches_text(self, args):
        text = sacorr(*args)
        finished = sacorr("--format", "json", *args)
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        results = json.loads(finished.stdout)
        rows, coefficient_lines = text_rows(text.stdout)
        self.assertEqual(len(results["classes"]), len(rows))
        for row, c in zip(rows, results["classes"]):
            self.assertEqual([int(row[0]), int(row[1])], [c["class"], c["card"]])
            for cell, key in zip(row[2:], ("upper_limit", "moran1", "moran2")):
                self.assertTrue(shown_as(cell, c[key]), (row, c))
        self.assertEqual(sum(c["card"] for c in results["classes"]) <= results["pairs"], True)
        for line, key in zip(coefficient_lines, ("pearson", "spearman")):
            c = results[key]
            self.assertEqual(line, f" {key.capitalize():8} r ={fixed(c['r'], 8)}  df ={fixed(c['df'], 10)}"
                                   f"   F ={fixed(c['f'], 10)}   Prob ={fixed(c['prob'], 8)}")
        if len(coefficient_lines) == 1:
            self.assertIsNone(results["spearman"])
        return results

    def test_the_example_run(self):
        results = self.assert_json_matches_text(["sites.txt"])
        self.assertEqual((results["units"], results["pairs"]), (60, 1770))
        self.assertEqual(results["pearson"]["r"], 0.8999439523541862)

    def test_with_spearman_and_optional_files(self):
        self.assert_json_matches_text(["-l", "limits.txt", "-s", "0.9032", "sites.txt"])
        self.assert_json_matches_text(["-m", "moran.txt", "-n", "40", "sites.txt"])

    def test_values_without_a_number_are_null(self):
        results = self.assert_json_matches_text(["-p", "classes.txt", "sites.txt"])
        self.assertTrue(all(c["upper_limit"] is None for c in results["classes"]))
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(harness.source_path("examples", "sites.txt"), folder)
            write(folder, "gap.txt", "10\n10\n120\n")
            args = ["-l", "gap.txt", "sites.txt"]
            finished = sacorr("-f", "json", *args, cwd=folder)
            empty = json.loads(finished.stdout)["classes"][1]
            self.assertEqual((empty["card"], empty["moran1"], empty["moran2"]), (0, None, None))
            self.assertIn(b"    2         0    10.00000      -nan      -nan\n",
                          sacorr(*args, cwd=folder).stdout)


def png_pixels(path):
    """The RGB(A) pixels of an 8-bit, non-interlaced PNG, as rows of bytes."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0 and colour in (2, 6)
    step = 3 if colour == 2 else 4
    raw, stride, rows, previous = zlib.decompress(idat), width * step, [], bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                near = min((abs(p - left), 0, left), (abs(p - up), 1, up), (abs(p - corner), 2, corner))
                line[i] = (line[i] + near[2]) & 255
        rows.append(bytes(line))
        previous = line
    return rows, step


def svg_numbers(svg):
    """Every number in a drawing: in its attributes (path commands and percent signs left out)
    and in its texts."""
    numbers = []
    for element in svg.iter():
        for value in [*element.attrib.values(), element.text or ""]:
            for token in re.split(r"[\s,()]+", value):
                try:
                    numbers.append(float(token.lstrip("ML").rstrip("%")))
                except ValueError:
                    pass
    return numbers


class Plot(unittest.TestCase):
    def plot(self, folder, *args):
        finished = sacorr("-o", "plot.svg", *args, cwd=folder)
        self.assertEqual((finished.returncode, finished.stderr), (0, b""), finished)
        self.assertEqual(os.listdir(folder).count("plot.svg"), 1)
        self.assertFalse([n for n in os.listdir(folder) if n.startswith(".sacorr-plot")])
        return ElementTree.parse(os.path.join(folder, "plot.svg")).getroot()

    def in_examples_copy(self):
        folder = tempfile.TemporaryDirectory()
        for name in ("sites.txt", "limits.txt", "classes.txt"):
            shutil.copy(harness.source_path("examples", name), folder.name)
        return folder

    def test_the_plot_shows_both_correlograms_and_the_test(self):
        with self.in_examples_copy() as folder:
            svg = self.plot(folder, "-s", "0.9032", "sites.txt")
            self.assertEqual(svg.tag, SVG + "svg")
            texts = [t.text for t in svg.iter(SVG + "text")]
            _, lines = text_rows(sacorr("-s", "0.9032", "sites.txt", cwd=folder).stdout)
            results = json.loads(sacorr("-f", "json", "-s", "0.9032", "sites.txt", cwd=folder).stdout)
            # The coefficient lines of the text, the interpolated Prob replaced by the exact p of
            # the JSON in --tests' layout.
            exact = [results[test]["p_value"] for test in ("pearson", "spearman")]
            titles = [re.sub(r" = +", " = ", re.sub(r" +(df|F) =", r",  \1 =", line[1:]))
                      for line in lines]
            titles = [re.sub(r" +Prob = .*", f",  Prob (exact) = {p:.5e}", title)
                      for title, p in zip(titles, exact)]
            self.assertEqual(titles[0], "Pearson  r = 0.89994,  df = 3.72197,  F = 15.85696,  "
                                        "Prob (exact) = 1.88371e-02")
            self.assertLessEqual(set(titles), set(texts))
            self.assertEqual(len(titles), 2)
            self.assertLessEqual({"Variable 1", "Variable 2", "Moran's I",
                                  "Mean distance of the class's pairs (distance)", "0", "60",
                                  "120", "-1.0", "0.0", "1.0"}, set(texts))
            paths = [p.get("d") for p in svg.iter(SVG + "path")]
            self.assertEqual([p.count("M") for p in paths], [1, 1])
            self.assertEqual([p.count("L") for p in paths], [11, 11])
            # The results on standard output are those of a run without the plot.
            self.assertEqual(sacorr("-o", "again.svg", "sites.txt", cwd=folder).stdout,
                             sacorr("sites.txt", cwd=folder).stdout)

    def test_a_class_without_pairs_is_a_gap(self):
        with self.in_examples_copy() as folder:
            write(folder, "gap.txt", "10\n20\n20\n40\n60\n120\n")
            paths = [p.get("d") for p in self.plot(folder, "-l", "gap.txt", "sites.txt").iter(SVG + "path")]
            self.assertEqual([p.count("M") for p in paths], [2, 2])
            self.assertEqual([p.count("L") for p in paths], [3, 3])

    def test_without_limits_the_classes_are_numbered(self):
        with self.in_examples_copy() as folder:
            texts = [t.text for t in self.plot(folder, "-p", "classes.txt", "sites.txt").iter(SVG + "text")]
            self.assertIn("Distance class", texts)
            self.assertLessEqual({"0", "2", "12"}, set(texts))

    def test_limits_of_which_only_some_are_finite_give_only_finite_numbers(self):
        with self.in_examples_copy() as folder:
            write(folder, "infinite.txt", "10\n30\n1e400\n")
            svg = self.plot(folder, "-l", "infinite.txt", "sites.txt")
            numbers = svg_numbers(svg)
            self.assertGreater(len(numbers), 40)
            drawing = ElementTree.tostring(svg).decode()
            self.assertEqual([n for n in numbers if not math.isfinite(n)], [],
                             "numbers that are not finite in\n" + drawing)

    def test_the_mode_is_that_of_a_new_file(self):
        # Read and write for all less the mask, as any file the user makes; not the owner-only
        # mode of the temporary file the plot is written to first.
        for mask, mode in [(0o022, 0o644), (0o027, 0o640), (0o077, 0o600)]:
            with self.subTest(umask=oct(mask)), self.in_examples_copy() as folder:
                finished = sacorr("-o", "plot.svg", "sites.txt", cwd=folder, umask=mask)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""), finished)
                written = stat.S_IMODE(os.stat(os.path.join(folder, "plot.svg")).st_mode)
                self.assertEqual(oct(written), oct(mode), "the plot's mode")

    def test_a_target_on_another_file_system(self):
        # The temporary file is made beside the target: made in the working folder, it could
        # not be renamed onto another file system.
        try:
            other = tempfile.TemporaryDirectory(dir="/dev/shm")
        except OSError as error:
            self.skipTest(f"no second file system at hand: /dev/shm: {error.strerror}")
        with self.in_examples_copy() as folder, other as elsewhere:
            if os.stat(folder).st_dev == os.stat(elsewhere).st_dev:
                self.skipTest(f"no second file system at hand: {folder} and {elsewhere} share one")
            target = os.path.join(elsewhere, "plot.svg")
            finished = sacorr("-o", target, "sites.txt", cwd=folder)
            self.assertEqual((finished.returncode, finished.stderr), (0, b""), finished)
            self.assertEqual(ElementTree.parse(target).getroot().tag, SVG + "svg")
            self.assertEqual(os.listdir(elsewhere), ["plot.svg"])
            self.assertEqual(sorted(os.listdir(folder)), ["classes.txt", "limits.txt", "sites.txt"])

    def test_a_renderer_draws_it(self):
        renderer = shutil.which("rsvg-convert")
        self.assertIsNotNone(renderer, "rsvg-convert (Debian librsvg2-bin) is needed")
        with self.in_examples_copy() as folder:
            self.plot(folder, "sites.txt")
            png = os.path.join(folder, "plot.png")
            rendered = subprocess.run([renderer, "-o", png, os.path.join(folder, "plot.svg")],
                                      capture_output=True)
            self.assertEqual((rendered.returncode, rendered.stderr), (0, b""))
            rows, step = png_pixels(png)
            pixels = [row[i:i + 3] for row in rows for i in range(0, len(row), step)]
            self.assertGreater(sum(p != b"\xff\xff\xff" for p in pixels), len(pixels) // 50)
            self.assertIn(bytes([0x1f, 0x77, 0xb4]), pixels)  # variable 1
            self.assertIn(bytes([0xd6, 0x27, 0x28]), pixels)  # variable 2


class Failures(unittest.TestCase):
    def assert_fails(self, args, status, err, cwd=None):
        finished = sacorr(*args, cwd=cwd)
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                         (status, b"", err))

    def test_inputs_that_cannot_be_read_or_used(self):
        units, classes = capacities()
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(harness.source_path("examples", "sites.txt"), folder)
            os.mkdir(os.path.join(folder, "dir"))
            write(folder, "header.txt", "x y v1 v2\n1 2 3 4\n")
            write(folder, "bad.txt", "1 2 3 4\n5 6 7 abc\n")
            write(folder, "cut.txt", "1 2 3 4\n5 6 7 8\n9 10\n")
            write(folder, "one.txt", "1 2 3 4\n")
            write(folder, "two.txt", "1 2 3 4\n5 6 7 8\n")
            write(folder, "flat.txt", "1 2 3 4\n5 6 3 8\n9 1 3 4\n")
            write(folder, "flat2.txt", "1 2 3 4\n5 6 7 4\n9 1 2 4e0\n")
            write(folder, "here.txt", "5 6 3 4\n5 6 7 8\n5 6 2 1\n")
            write(folder, "empty.txt", "\n")
            write(folder, "many.txt", "".join(f"{i % 29} {i // 29} {i % 5} {i % 7}\n"
                                              for i in range(units + 1)))
            write(folder, "odd.txt", "0.5 0.4\n0.3\n")
            write(folder, "many_limits.txt", "1\n" * 65)
            write(folder, "real_classes.txt", "1 1 1.5 1 1 1\n")
            write(folder, "high_classes.txt", "1 2 3\n4 5\n13\n")
            cases = [
                (["nosuch.txt"], "nosuch.txt: cannot open: No such file or directory"),
                (["new\nline\t.txt"], "new\\nline\\t.txt: cannot open: No such file or directory"),
                (["dir"], "dir: cannot read: Is a directory"),
                (["header.txt"], "header.txt: only 1 record; at least 3 units are needed"),
                (["bad.txt"], "bad.txt: line 2, column 4: 'abc' is not a number"),
                (["cut.txt"], "cut.txt: line 3: 2 fields where the first record (line 1) has 4"),
                (["-n", "61", "sites.txt"], "sites.txt: record 61: end of file"),
                (["one.txt"], "one.txt: only 1 record; at least 3 units are needed"),
                (["two.txt"], "two.txt: only 2 records; at least 3 units are needed"),
                (["empty.txt"], "empty.txt: no records; at least 3 units are needed"),
                (["flat.txt"], "flat.txt: variable 1 has the same value at every unit; it has no "
                               "correlation to test"),
                (["flat2.txt"], "flat2.txt: variable 2 has the same value at every unit; it has no "
                                "correlation to test"),
                (["-n", "3", "sites.txt"], None),
                (["here.txt"], "here.txt: every unit is at the same place; no distance separates "
                               "them"),
                # More units and classes than the dialogue's capacities: a run from options
                # takes any number of units, and as many classes as the pair passes count.
                (["many.txt"], None),
                (["-k", str(classes + 1), "sites.txt"], None),
                (["-k", "64", "sites.txt"], None),
                (["-n", str(units + 1), "sites.txt"], "sites.txt: record 61: end of file"),
                # Beyond 64 bits a count is taken as the largest there is.
                (["-n", "99999999999999999999", "sites.txt"],
                 "--units 9223372036854775807: at most 2147483647 units are taken"),
                (["-n", "2147483648", "sites.txt"],
                 "--units 2147483648: at most 2147483647 units are taken"),
                (["-k", "65", "sites.txt"], "--classes 65: at most 64 classes are taken"),
                (["-k", "+99999999999999999999", "sites.txt"],
                 "--classes 9223372036854775807: at most 64 classes are taken"),
                (["-l", "nosuch.txt", "sites.txt"], "nosuch.txt: cannot open: No such file or directory"),
                (["-l", "empty.txt", "sites.txt"], "empty.txt: no records; at least 1 class is needed"),
                (["-l", "many_limits.txt", "sites.txt"],
                 "many_limits.txt: more than 64 records; at most 64 classes are taken"),
                (["-m", "odd.txt", "sites.txt"], "odd.txt: record 2: end of file"),
                (["-m", "odd.txt", "-k", "3", "sites.txt"], "odd.txt: record 2: end of file"),
                (["-l", "dir", "-k", "2", "sites.txt"], "dir: record 1: Is a directory"),
                (["-p", "real_classes.txt", "-n", "4", "sites.txt"],
                 "real_classes.txt: classes of 6 pairs: invalid integer: read unexpected character"),
                (["-p", "one.txt", "-n", "4", "sites.txt"], "one.txt: classes of 6 pairs: end of file"),
                (["-p", "high_classes.txt", "-n", "4", "sites.txt"],
                 "high_classes.txt: pair (2,4) has class 5; classes run from 0 to 4"),
                (["-p", "high_classes.txt", "-n", "4", "-k", "3", "sites.txt"],
                 "high_classes.txt: pair (2,3) has class 4; classes run from 0 to 3"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    if message is None:
                        self.assertEqual(sacorr(*args, cwd=folder).returncode, 0)
                        continue
                    self.assert_fails(args, 1, f"sacorr: {message}\n", cwd=folder)

    def test_more_units_than_sixty_four_bit_products_hold_are_taken(self):
        """2,097,152 units were the most whose partners' products 64 bits keep exact; the
        products are kept in 128 bits, so a file of one record more is no longer refused for
        its count: its values are looked at, and refused for their constant variable."""
        with tempfile.TemporaryDirectory() as folder:
            write(folder, "zeros.txt", "0 0 0 0\n" * 2097153)
            self.assert_fails(["zeros.txt"], 1, "sacorr: zeros.txt: variable 1 has the same "
                              "value at every unit; it has no correlation to test\n", folder)

    def test_a_pair_class_beyond_the_integer_range_is_named_as_written(self):
        # On both routes: 8 units through the matrix products, 401 through the pair passes,
        # whose byte-sized table keeps the first value outside a byte.
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(harness.source_path("examples", "sites.txt"), folder)
            write(folder, "many.txt", "".join(f"{i % 29} {i // 29} {i % 5} {i % 7}\n"
                                              for i in range(401)))
            many_pairs = 401 * 400 // 2
            write(folder, "beyond.txt", "1 1 1 1 1 2147483648 " + "1 " * 22 + "\n")
            write(folder, "signed.txt", "1 " * 7 + "-099999999999 " + "1 " * 20 + "\n")
            write(folder, "counted.txt", "1 " * 26 + "2*+2147483648\n")
            write(folder, "lowest.txt", "1 1 1 -2147483648 " + "1 " * 24 + "\n")
            write(folder, "many_beyond.txt",
                  "1 1 1 1 1 2147483648 " + "0 " * (many_pairs - 6) + "\n")
            cases = [
                (["-p", "beyond.txt", "-n", "8", "-k", "5", "sites.txt"],
                 "beyond.txt: pair (1,7) has class 2147483648; classes run from 0 to 5"),
                (["-p", "signed.txt", "-n", "8", "-k", "5", "sites.txt"],
                 "signed.txt: pair (2,3) has class -099999999999; classes run from 0 to 5"),
                (["-p", "counted.txt", "-n", "8", "-k", "5", "sites.txt"],
                 "counted.txt: pair (6,8) has class +2147483648; classes run from 0 to 5"),
                (["-p", "lowest.txt", "-n", "8", "-k", "5", "sites.txt"],
                 "lowest.txt: pair (1,5) has class -2147483648; classes run from 0 to 5"),
                (["-p", "many_beyond.txt", "-k", "5", "many.txt"],
                 "many_beyond.txt: pair (1,7) has class 2147483648; classes run from 0 to 5"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    self.assert_fails(args, 1, f"sacorr: {message}\n", cwd=folder)

    def test_counts_that_do_not_agree(self):
        self.assert_fails(["-l", "limits.txt", "-m", "moran.txt", "sites.txt"], 1,
                          "sacorr: moran.txt: 5 records, but limits.txt has 6; "
                          "--classes N reads the first N of each\n")
        self.assert_fails(["-l", "limits.txt", "-k", "7", "sites.txt"], 1,
                          "sacorr: limits.txt: record 7: end of file\n")

    def test_a_plot_that_cannot_be_written_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(harness.source_path("examples", "sites.txt"), folder)
            os.mkdir(os.path.join(folder, "taken.svg"))
            self.assert_fails(["-o", "taken.svg", "sites.txt"], 1,
                              "sacorr: taken.svg: cannot write: Is a directory\n", cwd=folder)
            self.assert_fails(["-f", "json", "-o", "no/plot.svg", "sites.txt"], 1,
                              "sacorr: no/plot.svg: cannot write: No such file or directory\n",
                              cwd=folder)
            self.assertEqual(sorted(os.listdir(folder)), ["sites.txt", "taken.svg"])
            self.assertEqual(os.listdir(os.path.join(folder, "taken.svg")), [])

    def test_results_that_cannot_be_written(self):
        for form in ("text", "json"):
            with self.subTest(form), open("/dev/full", "w") as full:
                finished = sacorr("-f", form, "sites.txt", stdout=full)
                self.assertEqual((finished.returncode, finished.stderr),
                                 (1, b"sacorr: standard output: write error\n"))

    def test_wrong_usage(self):
        cases = [
            (["-s", "0.5"], "no data file given"),
            (["a.txt", "b.txt"], "one data file only: 'b.txt' is extra"),
            (["-x", "sites.txt"], "unrecognized option '-x'"),
            (["--unit", "60", "--colour", "sites.txt"], "unrecognized option '--colour'"),
            (["--p", "x", "sites.txt"],
             "option '--p' is ambiguous: it may be --pair-classes, --plot, --planar, "
             "--permutations or --pair-passes"),
            (["--pl", "x", "sites.txt"],
             "option '--pl' is ambiguous: it may be --plot or --planar"),
            (["--m=x", "sites.txt"],
             "option '--m' is ambiguous: it may be --moran, --missing, --max-distance or "
             "--multiple"),
            (["--c", "x", "sites.txt"], "option '--c' is ambiguous: it may be --classes or --columns"),
            (["--he", "sites.txt"], "option '--he' is ambiguous: it may be --help or --header"),
            (["--h", "sites.txt"], "option '--h' is ambiguous: it may be --help or --header"),
            (["--de", "comma", "sites.txt"],
             "option '--de' is ambiguous: it may be --delimiter or --decimal"),
            (["--d=comma", "sites.txt"], "option '--d' is ambiguous: it may be --delimiter or --decimal"),
            (["--dec", "dot", "sites.txt"], "--decimal: 'dot' is neither point nor comma"),
            (["--header=yes", "sites.txt"], "option '--header' takes no argument"),
            (["sites.txt", "--missing"], "option '--missing' needs an argument"),
            (["--missing", "keep", "sites.txt"], "--missing: 'keep' is neither drop nor refuse"),
            (["-d", "pipe", "sites.txt"], "--delimiter: 'pipe' is not comma, tab, semicolon or blanks"),
            (["-c", "x,y,z", "sites.txt"],
             "--columns: 'x,y,z' names 3 columns; 4 are needed: x, y, variable 1, variable 2"),
            (["-c", "", "sites.txt"],
             "--columns: '' names 1 column; 4 are needed: x, y, variable 1, variable 2"),
            (["-c", "1,2,,4", "sites.txt"], "--columns: '1,2,,4' leaves a column without a name"),
            (["sites.txt", "-n"], "option '--units' needs an argument"),
            (["sites.txt", "--plot"], "option '--plot' needs an argument"),
            (["--version=2"], "option '--version' takes no argument"),
            (["-n", "sixty", "sites.txt"], "--units: 'sixty' is not a whole number"),
            (["-n", "60.0", "sites.txt"], "--units: '60.0' is not a whole number"),
            (["-n", "6\n0", "sites.txt"], "--units: '6\\n0' is not a whole number"),
            (["-n", "1", "sites.txt"], "--units: at least 3 units are needed"),
            (["-n", "2", "sites.txt"], "--units: at least 3 units are needed"),
            (["-n", "-99999999999999999999", "sites.txt"], "--units: at least 3 units are needed"),
            (["-k", "", "sites.txt"], "--classes: '' is not a whole number"),
            (["-k", "0", "sites.txt"], "--classes: at least 1 class is needed"),
            (["-s", "0.5x", "sites.txt"], "--spearman: '0.5x' is not a number"),
            (["-s", "inf", "sites.txt"], "--spearman: 'inf' is not a number"),
            (["-f", "xml", "sites.txt"], "--format: 'xml' is neither text nor json"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_fails(args, 2, f"sacorr: {message}\n{HINT}")


class HelpAndVersion(unittest.TestCase):
    def test_help_lists_every_option(self):
        finished = sacorr("sites.txt", "--help", "--bad")
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        help_text = finished.stdout.decode()
        self.assertTrue(help_text.startswith("Usage: sacorr [OPTION]... DATAFILE\n"))
        for short, long in re.findall(r"-(\w), --([\w-]+)", help_text):
            self.assertEqual(sacorr(f"--{long}" if short in "hV" else f"--{long}=").returncode,
                             0 if short in "hV" else 2)
        self.assertEqual(len(re.findall(r"^  -\w, --", help_text, re.M)), 15)
        for long in ("header", "no-header", "missing", "great-circle", "planar", "max-distance",
                     "equal-frequency", "decimal"):
            self.assertIn(f"\n      --{long} ", help_text)

    def test_each_option_takes_its_own_argument(self):
        # An option's argument goes to that option alone: none but --plot draws a plot, whatever
        # its argument.
        help_text = sacorr("--help").stdout.decode()
        taking = re.findall(r"^  (?:-\w, |    )--([\w-]+) [^ ]", help_text, re.M)
        self.assertIn("plot", taking)
        self.assertIn("max-distance", taking)
        for long in taking:
            with self.subTest(option=long), tempfile.TemporaryDirectory() as folder:
                shutil.copy(harness.source_path("examples", "sites.csv"), folder)
                finished = sacorr(f"--{long}=drawn.svg", "sites.csv", cwd=folder)
                drawn = os.path.exists(os.path.join(folder, "drawn.svg"))
                self.assertEqual(drawn, long == "plot", finished)
                self.assertEqual(finished.returncode == 0, long == "plot", finished)

    def test_version_is_the_project_s_and_the_banner_s(self):
        finished = sacorr("-V")
        banner = run("", cwd=harness.source_path("examples")).stdout.decode()
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        self.assertEqual(finished.stdout.decode(), f"sacorr {harness.project_version()}\n")
        self.assertIn(f" {finished.stdout.decode().strip()}, a console program", banner)


# Runs at a larger capacity than this belong to the benchmark.
LARGEST_RUN = 3000


class AtCapacity(unittest.TestCase):
    def test_a_run_of_as_many_units_as_the_build_takes(self):
        units = min(capacities()[0], LARGEST_RUN)
        with tempfile.TemporaryDirectory() as folder:
            write(folder, "units.txt", "".join(f"{i % 37} {i // 37} {i % 5} {i % 7}\n"
                                               for i in range(units)))
            finished = sacorr("-f", "json", "units.txt", cwd=folder)
            self.assertEqual(finished.returncode, 0, finished)
            results = json.loads(finished.stdout)
            self.assertEqual((results["units"], results["pairs"]), (units, units * (units - 1) // 2))


if __name__ == "__main__":
    harness.main()
