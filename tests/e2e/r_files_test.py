"""The files that R's writers make of one survey (tests/e2e/r_files/, made by make_files.R there):
each gives the results of the plain CSV of the same data, text and JSON to the last byte, or a
refusal that says why; a record with a field more or less than the others is never read without
a word."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

ONE_SHORT = ("sacorr: warning: {}: the header names 6 columns and each record has 7 fields: the "
             "first field of each record is taken as its row's name\n")
NAME_EMPTY = ("sacorr: warning: {}: the header's first name is empty: the first field of each "
              "record is taken as its row's name\n")

# The runs each file is held to: the default columns, columns by name, a variable with a missing
# value left out, every pair of three variables, and the example's limits and Moran's I files,
# whose decimal points are read as such beside a data file of decimal commas.
CHOICES = [
    ("the first four columns", []),
    ("columns by name", ["-c", "x,y,a,b"]),
    ("a missing value dropped", ["-c", "x,y,b,tiny", "--missing", "drop"]),
    ("three variables", ["-c", "y,x,tiny,a,b", "--missing", "drop"]),
    ("limits and Moran's I files", ["-c", "x,y,a,b", "-k", "5", "-l", "LIMITS", "-m", "MORAN"]),
]

# (file, the options that read it, what it gives: None for the plain CSV's results, else the
# refusal after "sacorr: FILE: "), for each choice of columns by its name; the choices not named
# give the plain CSV's results.
FILES = [
    ("csv_row_names.csv", [], {}),
    ("csv_numbered_rows.csv", [], {}),
    ("table_row_names.csv", [], {}),
    ("table_row_names.txt", [], {}),
    ("csv2.csv", ["--decimal", "comma"], {}),
    ("csv2_row_names.csv", ["--decimal", "comma"], {}),
]


def folder():
    return harness.source_path("tests", "e2e", "r_files")


def sacorr(*args, cwd=None):
    finished = subprocess.run([harness.BINARY, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=cwd or folder(), start_new_session=True,
                              timeout=120)
    return harness.Finished(finished.stdout, finished.stderr.decode(), finished.returncode)


def notice(name):
    if "table_row_names" in name:
        return ONE_SHORT.format(name)
    return NAME_EMPTY.format(name) if "row" in name else ""


class SameResultsAsThePlainCsv(unittest.TestCase):
    def test_each_file_gives_the_plain_csv_s_results_or_says_why_not(self):
        examples = {"LIMITS": harness.source_path("examples", "limits.txt"),
                    "MORAN": harness.source_path("examples", "moran.txt")}
        for choice, arguments in CHOICES:
            columns = [examples.get(a, a) for a in arguments]
            for form in ("text", "json"):
                plain = sacorr("-f", form, *columns, "plain.csv")
                self.assertEqual(plain.returncode, 0, plain)
                for name, reading, refusals in FILES:
                    with self.subTest(choice=choice, form=form, file=name):
                        finished = sacorr("-f", form, *reading, *columns, name)
                        refusal = refusals.get(choice)
                        if refusal is None:
                            self.assertEqual(
                                (finished.returncode, finished.stderr, finished.stdout),
                                (0, notice(name) + plain.stderr.replace("plain.csv", name),
                                 plain.stdout))
                        else:
                            self.assertEqual((finished.returncode, finished.stdout, finished.stderr),
                                             (1, b"", f"sacorr: {name}: {refusal}\n"))

    def test_column_numbers_count_after_the_row_names(self):
        plain = sacorr("-f", "json", "-c", "4,3,2,1", "plain.csv")
        finished = sacorr("-f", "json", "-c", "4,3,2,1", "table_row_names.csv")
        self.assertEqual((finished.returncode, finished.stderr, finished.stdout),
                         (0, notice("table_row_names.csv"), plain.stdout))


class Refusals(unittest.TestCase):
    def test_what_the_program_cannot_read_as_r_wrote_it(self):
        cases = [
            ("csv2.csv", [], "line 2, column 'x': '44,4768540561199' is not a number (a decimal "
                             "comma? --decimal comma reads it, or write 44.4768540561199)"),
            ("plain.csv", ["--decimal", "comma"],
             "line 1: no semicolon between the fields, which --decimal comma takes unless "
             "--delimiter gives another"),
            ("plain.csv", ["--decimal", "comma", "-d", "comma"],
             "line 2, column 'x': '44.4768540561199' is not a number (a decimal point, but "
             "--decimal comma is given)"),
            # write.table's default escapes a quote within quotes with a backslash.
            ("table_escaped_quote.csv", [], "line 4: text after the closing quote of field 1"),
        ]
        for name, args, message in cases:
            with self.subTest(file=name, args=args):
                finished = sacorr(*args, name)
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr),
                                 (1, b"", f"sacorr: {name}: {message}\n"))

    def test_a_record_with_a_field_more_or_less_is_refused_by_its_line(self):
        # The first record, one within and the last, in each file the program reads. The first
        # record fixes whether the rows have names: changed so, it may be read as the header
        # says, and the first or the second record is refused.
        readable = [("plain.csv", [], ","), ("table_row_names.csv", [], ","),
                    ("table_row_names.txt", [], " "), ("csv2.csv", ["--decimal", "comma"], ";")]
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        for name, args, separator in readable:
            with open(os.path.join(folder(), name), newline="") as f:
                lines = f.read().split("\n")
            named_rows = "row_names" in name
            # A field less: the first unquoted number after a delimiter left out.
            digits = "0-9.e+-" + ("," if separator != "," else "")
            number = re.compile(rf"{separator}-?[0-9][{digits}]*(?={separator})")
            edits = [("a field more", lambda text: text + separator + "1", not named_rows),
                     ("a field less", lambda text: number.sub("", text, count=1), named_rows)]
            for line in (2, 20, 46):
                for change, edit, rows_named_by_it in edits:
                    with self.subTest(file=name, line=line, change=change):
                        changed = lines[:line - 1] + [edit(lines[line - 1])] + lines[line:]
                        self.assertNotEqual(changed, lines)
                        with open(os.path.join(work, name), "w", newline="") as f:
                            f.write("\n".join(changed))
                        finished = sacorr(*args, "-c", "x,y,a,b", name, cwd=work)
                        self.assertEqual((finished.returncode, finished.stdout), (1, b""))
                        if line == 2 and rows_named_by_it:
                            self.assertRegex(finished.stderr, rf"^sacorr: {name}: line [23][:,] ")
                        else:
                            self.assertRegex(finished.stderr,
                                             rf"^sacorr: {name}: line {line}: \d+ fields where ")


if __name__ == "__main__":
    harness.main()
