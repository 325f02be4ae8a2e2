"""The data file of a run from options, read strictly: every dialect of the example gives the
results of examples/sites.txt, every bad file its exact message and status, pairs left in no
class a warning, values too large for the dialogue's fields a wider column, more units than the
dialogue's capacity a run checked against the oracle, and a plot's target checked first."""

import json
import os
import random
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import harness
import oracle

SVG = "{http://www.w3.org/2000/svg}"


def sacorr(*args, cwd):
    finished = subprocess.run([harness.BINARY, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=cwd, start_new_session=True, timeout=300)
    return harness.Finished(finished.stdout, finished.stderr, finished.returncode)


def site_rows():
    with open(harness.source_path("examples", "sites.txt")) as f:
        return [line.split() for line in f if line.strip()]


def write(folder, name, text, encoding="utf-8"):
    with open(os.path.join(folder, name), "w", newline="", encoding=encoding) as f:
        f.write(text)


class Folder:
    """A fresh folder that holds a copy of the example data."""

    def __enter__(self):
        self.name = tempfile.mkdtemp()
        shutil.copy(harness.source_path("examples", "sites.txt"), self.name)
        return self.name

    def __exit__(self, *exc):
        shutil.rmtree(self.name)


def joined(rows, separator, line_end="\n"):
    return "".join(separator.join(r) + line_end for r in rows)


def dialects(rows):
    """The example in each dialect a user may bring: (name, file text, extra arguments)."""
    header = ["x", "y", "moisture", "cover"]
    with_site = [[f"s{i}", r[2], r[0], "note, with a comma", r[3], r[1]] for i, r in enumerate(rows)]
    with_missing = rows[:10] + [["1", "2", "NA", "4"], ["5", "", "7", "8"]] + rows[10:]
    return [
        ("the shipped CSV", open(harness.source_path("examples", "sites.csv")).read(), []),
        ("tabs, CRLF line ends", joined([header] + rows, "\t", "\r\n"), []),
        ("semicolons after a byte-order mark",
         "\ufeff" + joined([header] + rows, ";"), []),
        ("quoted header, comments, blank lines",
         "# soil survey\n\n" + joined([[f'"{h}"' for h in header]] + rows[:30], ",") + "\n# more\n"
         + joined(rows[30:], ", ") + "\n\n", []),
        ("blanks with a header", joined([header] + rows, "   "), []),
        ("columns by name, extra columns",
         joined([["site", "moisture", "x", "remark", "cover", "y"]]
                + [[r[0], r[1], r[2], f'"{r[3]}"', r[4], r[5]] for r in with_site], ","),
         ["--columns", "x,y,moisture,cover"]),
        ("columns by number, no header", joined(with_site, ";"), ["-c", "3,6,2,5", "--no-header"]),
        ("signs and exponents", joined([[f"+{r[0]}", f"{float(r[1]) * 10:.2f}e-1", r[2],
                                         f"{r[3]}E0"] for r in rows], ","), []),
        ("missing values dropped", joined([header] + with_missing, ","), ["--missing", "drop"]),
        ("decimal commas and semicolons", joined([header] + [[v.replace(".", ",") for v in r]
                                                            for r in rows], ";"),
         ["--decimal", "comma"]),
        ("decimal commas in quotes between commas",
         joined([header] + [[f'"{v.replace(".", ",")}"' for v in r] for r in rows], ","),
         ["--decimal", "comma", "--delimiter", "comma"]),
    ]


def without_names(json_text):
    """The JSON of a run but its line of the variables' names, which a header gives."""
    return b"".join(line for line in json_text.splitlines(keepends=True)
                    if not line.startswith(b'  "variables": '))


class Dialects(unittest.TestCase):
    def test_every_dialect_gives_the_results_of_the_example(self):
        with Folder() as folder:
            expected = sacorr("sites.txt", cwd=folder)
            expected_json = sacorr("-f", "json", "sites.txt", cwd=folder)
            self.assertEqual((expected.returncode, expected.stderr), (0, b""))
            for name, text, args in dialects(site_rows()):
                with self.subTest(name):
                    write(folder, "data.csv", text)
                    warning = (b"sacorr: warning: data.csv: 2 records with a missing value left "
                               b"out (lines 12 and 13)\n" if "--missing" in args else b"")
                    finished = sacorr(*args, "data.csv", cwd=folder)
                    self.assertEqual((finished.returncode, finished.stderr), (0, warning), finished)
                    self.assertEqual(finished.stdout, expected.stdout)
                    as_json = sacorr("-f", "json", *args, "data.csv", cwd=folder)
                    self.assertEqual(without_names(as_json.stdout),
                                     without_names(expected_json.stdout))

    def test_the_first_records_are_taken_before_dropping(self):
        rows = site_rows()
        with Folder() as folder:
            write(folder, "data.csv", joined(rows[:5] + [["1", "2", "n/a", "3"]] + rows[5:], ","))
            finished = sacorr("-n", "41", "--missing", "drop", "data.csv", cwd=folder)
            self.assertEqual(finished.stderr, b"sacorr: warning: data.csv: 1 record with a missing "
                                              b"value left out (line 6)\n")
            self.assertEqual(finished.stdout, sacorr("-n", "40", "sites.txt", cwd=folder).stdout)


# Each bad file: its text, the arguments before it, and the message after "sacorr: data.csv: ".
# Statuses are 1 for all of them.
def bad_files(rows):
    header = "x,y,moisture,cover\n"
    csv = joined(rows, ",")
    empty_last = csv.replace("38.42,48.20,12.753,6.895", "38.42,48.20,12.753,")
    empty_middle = csv.replace("38.42,48.20,12.753,6.895", "38.42,48.20,,6.895")
    return [
        ("an empty last cell", empty_last, [],
         "line 7, column 4: missing value (--missing drop leaves out the records that have one)"),
        ("an empty middle cell", header + empty_middle, [],
         "line 8, column 'moisture': missing value (--missing drop leaves out the records that "
         "have one)"),
        ("NA and more missing values", header + csv.replace(",8.774", ",NA").replace(",4.973", ",")
         .replace("14.473", "n/a"), [],
         "line 2, column 'cover': missing value (2 more in the columns used; --missing drop "
         "leaves out the records that have one)"),
        ("three columns", joined([r[:3] for r in rows], ","), [], "line 1: only 3 fields; 4 are needed"),
        ("a short line", csv.replace("38.42,48.20,12.753,6.895", "38.42,48.20"), [],
         "line 7: 2 fields where the first record (line 1) has 4"),
        ("a trailing delimiter", csv.replace("38.42,48.20,12.753,6.895", "38.42,48.20,12.753,6.895,"),
         [], "line 7: 5 fields where the first record (line 1) has 4"),
        ("a field more than the header", header + csv.replace(",6.895", ",6.895,1"), [],
         "line 8: 5 fields where the header (line 1) has 4"),
        ("a header two fields longer", "x,y,moisture,cover,site,plot\n" + csv, [],
         "line 2: 4 fields where the header (line 1) has 6"),
        ("row names, one of them left out",
         "x,y,moisture,cover\n" + joined([[f"s{i}"] + r for i, r in enumerate(rows)], ",")
         .replace("s6,38.42", "38.42"), [],
         "line 8: 4 fields where the other records have 5 (a row name and the header's 4 "
         "columns)"),
        ("a word", header + csv.replace("12.753", "twelve"), [],
         "line 8, column 'moisture': 'twelve' is not a number"),
        ("decimal commas", joined([[v.replace(".", ",") for v in r] for r in rows], ";"), [],
         "line 1, column 1: '48,07' is not a number (a decimal comma? --decimal comma reads it, "
         "or write 48.07)"),
        ("decimal points read with --decimal comma", joined(rows, ";"), ["--decimal", "comma"],
         "line 1, column 1: '48.07' is not a number (a decimal point, but --decimal comma is "
         "given)"),
        ("an exponent in D", csv.replace("12.753", "1.2753D1"), [],
         "line 7, column 3: '1.2753D1' is not a number (write the exponent with E: 1.2753E1)"),
        ("an infinite value", csv.replace("12.753", "-inf"), [],
         "line 7, column 3: '-inf' is infinite; only finite numbers are taken"),
        ("an unclosed quote", header + csv.replace("38.42", '"38.42'), [],
         "line 8: a quoted field is not closed"),
        ("a column not in the header", header + csv, ["-c", "x,y,moist,cover"],
         "no column 'moist' in the header; its columns are 'x', 'y', 'moisture', 'cover'"),
        ("a name without a header", csv, ["-c", "x,y,moisture,cover"],
         "no header line names a column 'x'; give column numbers, or --header if the first line "
         "names them"),
        ("a constant variable", header + joined([r[:3] + ["2.5"] for r in rows], ","), [],
         "variable 'cover' has the same value at every unit; it has no correlation to test"),
        ("every site at one place", joined([["10", "20", r[2], r[3]] for r in rows], ","), [],
         "every unit is at the same place; no distance separates them"),
        ("a header and two records", header + joined(rows[:2], ","), [],
         "only 2 records; at least 3 units are needed"),
        ("too few left after dropping",
         header + joined(rows[:2] + [[r[0], r[1], "NA", r[3]] for r in rows[2:6]], ","),
         ["--missing", "drop"], "2 units; at least 3 are needed"),
        ("no records after the header", header + "\n", [], "no records; at least 3 units are needed"),
        ("a header line forced to be a record", header + csv, ["--no-header"],
         "line 1, column 1: 'x' is not a number"),
    ]


class BadFiles(unittest.TestCase):
    def test_each_bad_file_is_refused_with_its_message(self):
        with Folder() as folder:
            for name, text, args, message in bad_files(site_rows()):
                with self.subTest(name):
                    write(folder, "data.csv", text)
                    finished = sacorr(*args, "data.csv", cwd=folder)
                    err = finished.stderr.decode().splitlines()
                    self.assertEqual((finished.returncode, finished.stdout, err[-1:]),
                                     (1, b"", [f"sacorr: data.csv: {message}"]), finished)
                    # Only dropping says more: how many records it left out.
                    self.assertEqual(len(err), 2 if "--missing" in args else 1, err)

    def test_limits_that_leave_every_pair_out_are_refused(self):
        with Folder() as folder:
            write(folder, "limits.txt", "0.5\n1\n")
            finished = sacorr("-l", "limits.txt", "sites.txt", cwd=folder)
            self.assertEqual((finished.returncode, finished.stdout, finished.stderr),
                             (1, b"", b"sacorr: limits.txt: every pair is farther apart than the "
                                      b"largest limit; no class holds a pair\n"))


class PairsInNoClass(unittest.TestCase):
    def test_limits_below_the_largest_distance_are_warned_of(self):
        with Folder() as folder:
            write(folder, "limits.txt", "10\n20\n30\n45\n65\n100\n")
            finished = sacorr("-l", "limits.txt", "sites.txt", cwd=folder)
            results = json.loads(sacorr("-f", "json", "-l", "limits.txt", "sites.txt", cwd=folder).stdout)
            left_out = results["pairs"] - sum(c["card"] for c in results["classes"])
            self.assertGreater(left_out, 0)
            self.assertEqual((finished.returncode, finished.stderr.decode()),
                             (0, f"sacorr: warning: limits.txt: {left_out} of 1770 pairs are "
                                 "farther apart than the largest limit and belong to no class; "
                                 "they are left out of the correlograms and df\n"))

    def test_computed_limits_that_rounding_leaves_below_the_farthest_pair(self):
        # The farthest pair, 7073315.272649254 apart, lies beyond the sum of three widths plus
        # the offset (7073315.272649253), as the oracle computes the limits.
        units = [(0.0, 0.0, 1.0, 2.0), (6730330.97, 0.0, 2.0, 1.0),
                 (3081364.58, 6059441.66, 4.0, 3.0)]
        distances = [oracle.distance(units[i], units[j]) for i, j in [(0, 1), (0, 2), (1, 2)]]
        width, total = max(distances) / 3, 0.0
        for _ in range(3):
            total = total + width
        self.assertLess(total + oracle.OFFSET, max(distances), "the fixture no longer applies")
        with Folder() as folder:
            write(folder, "far.txt", "".join(" ".join(repr(v) for v in u) + "\n" for u in units))
            finished = sacorr("far.txt", cwd=folder)
            self.assertEqual((finished.returncode, finished.stderr),
                             (0, b"sacorr: warning: the rounding of the computed class limits "
                                 b"leaves 1 of 3 pairs beyond the largest; they belong to no "
                                 b"class and are left out of the correlograms and df\n"))

    def test_a_file_of_pair_classes_leaves_pairs_out_by_choice(self):
        with Folder() as folder:
            write(folder, "classes.txt", "1 0 2\n1 0\n2\n")
            finished = sacorr("-n", "4", "-p", "classes.txt", "-k", "2", "sites.txt", cwd=folder)
            self.assertEqual((finished.returncode, finished.stderr), (0, b""))


def fixed(value, width):
    """A value at five decimals, as the report writes it: a negative value that rounds to zero
    loses its sign; null stands for the report's nan."""
    if value is None:
        return "nan".rjust(width)
    text = f"{value:.5f}"
    return ("0.00000" if text == "-0.00000" else text).rjust(width)


def fitted(values, width):
    """The dialogue's width, or the places of the widest value at five decimals."""
    return max([width] + [len(fixed(v, 0)) for v in values])


def table_from_json(results):
    """The text results drawn here from the JSON values, each column as wide as its widest value
    needs, the headings right-aligned over their columns; and the widths, by field name."""
    classes, p = results["classes"], results["pearson"]
    w = {"card": fitted([], 10), "upper": fitted([c["upper_limit"] for c in classes], 10),
         "moran1": fitted([c["moran1"] for c in classes], 10),
         "moran2": fitted([c["moran2"] for c in classes], 10)}
    w.update({key: fitted([p[key]], width) for key, width in
              [("r", 8), ("df", 10), ("f", 10), ("prob", 8)]})
    lines = ["", " Moran's I table", "",
             " D_class" + "Card".rjust(w["card"] - 3) + "UpperLimit".rjust(w["upper"] + 2)
             + "I(var.1)".rjust(w["moran1"]) + "I(var.2)".rjust(w["moran2"]), ""]
    for c in classes:
        lines.append(f"{c['class']:5d}{c['card']:{w['card']}d}  {fixed(c['upper_limit'], w['upper'])}"
                     f"{fixed(c['moran1'], w['moran1'])}{fixed(c['moran2'], w['moran2'])}")
    lines += ["", f" Pearson  r ={fixed(p['r'], w['r'])}  df ={fixed(p['df'], w['df'])}   "
                  f"F ={fixed(p['f'], w['f'])}   Prob ={fixed(p['prob'], w['prob'])}"]
    return "\n".join(lines) + "\n", w


class WideValues(unittest.TestCase):
    def test_coordinates_in_metres_widen_the_upper_limit_column(self):
        rows = site_rows()
        with Folder() as folder:
            # The example spread over 230 km: distances of six digits before the point.
            write(folder, "metres.csv", joined([[f"{float(r[0]) * 2300:.1f}", f"{float(r[1]) * 2300:.1f}",
                                                 r[2], r[3]] for r in rows], ","))
            finished = sacorr("metres.csv", cwd=folder)
            self.assertEqual((finished.returncode, finished.stderr), (0, b""))
            results = json.loads(sacorr("-f", "json", "metres.csv", cwd=folder).stdout)
            text, widths = table_from_json(results)
            self.assertEqual(widths["upper"], 12)
            self.assertEqual(finished.stdout.decode(), text)

    def test_a_large_weakly_autocorrelated_survey_widens_df_and_the_plot_title(self):
        # 12,000 units whose variables follow no spatial pattern: df stays near n - 2, which
        # needs 11 places.
        count = 12000
        rng = random.Random(12000)
        values = [rng.random() for _ in range(count)]
        with Folder() as folder:
            write(folder, "survey.csv", "".join(
                f"{i % 120},{i // 120},{v:.4f},{v + rng.random():.4f}\n" for i, v in enumerate(values)))
            finished = sacorr("-o", "plot.svg", "survey.csv", cwd=folder)
            self.assertEqual((finished.returncode, finished.stderr), (0, b""))
            results = json.loads(sacorr("-f", "json", "survey.csv", cwd=folder).stdout)
            self.assertEqual(results["units"], count)
            text, widths = table_from_json(results)
            self.assertEqual(widths["df"], 11)
            self.assertEqual(finished.stdout.decode(), text)
            titles = [t.text for t in ElementTree.parse(os.path.join(folder, "plot.svg")).iter(SVG + "text")]
            self.assertIn(f"df = {results['pearson']['df']:.5f},", titles[1])
            self.assertNotIn("*", "".join(titles))


class ManyUnits(unittest.TestCase):
    def test_more_units_than_the_dialogue_takes_in_every_build(self):
        units = harness.spatial_units(500, seed=23)
        with Folder() as folder:
            write(folder, "units.csv", "x,y,a,b\n" + "".join(",".join(repr(v) for v in u) + "\n"
                                                            for u in units))
            finished = sacorr("units.csv", cwd=folder)
            self.assertEqual((finished.returncode, finished.stderr), (0, b""))
            oracle.assert_report(self, finished.stdout, oracle.Results(units))

    def test_two_thousand_units_take_sturges_classes(self):
        with Folder() as folder:
            write(folder, "units.txt", "".join(f"{i % 50} {i // 50} {i % 7} {(i * 13) % 11}\n"
                                               for i in range(2000)))
            finished = sacorr("-f", "json", "units.txt", cwd=folder)
            self.assertEqual((finished.returncode, finished.stderr), (0, b""))
            results = json.loads(finished.stdout)
            self.assertEqual((results["units"], len(results["classes"])), (2000, 22))


class OutputPaths(unittest.TestCase):
    def test_a_plot_that_cannot_be_written_ends_the_run_before_the_data_are_read(self):
        with Folder() as folder:
            write(folder, "bad.csv", "1,2,3\n")
            finished = sacorr("-o", "no/plot.svg", "bad.csv", cwd=folder)
            self.assertEqual((finished.returncode, finished.stdout, finished.stderr),
                             (1, b"", b"sacorr: no/plot.svg: cannot write: No such file or directory\n"))

    def test_a_run_that_fails_leaves_no_plot_behind(self):
        with Folder() as folder:
            write(folder, "bad.csv", "1,2,3\n")
            finished = sacorr("-o", "plot.svg", "bad.csv", cwd=folder)
            self.assertEqual((finished.returncode, finished.stderr),
                             (1, b"sacorr: bad.csv: line 1: only 3 fields; 4 are needed\n"))
            self.assertEqual(sorted(os.listdir(folder)), ["bad.csv", "sites.txt"])


if __name__ == "__main__":
    harness.main()
