"""Bad input on the real binary: broken file names and files, huge and malformed answers.

Every case states the whole of standard output after the banner, the whole of standard error and
how the process ends. Inputs that only look unusual are checked against the plain input they
stand for: the run must be the same to the byte.
"""

import errno
import os
import signal
import tempfile
import unittest

import harness

from texts import (BANNER_LINES, CLASSES_QUESTION, LIMITS_QUESTION, MORAN_QUESTION,
                   SPEARMAN_QUESTION)
from texts import UNATTENDED_END as NO_TERMINAL

ABORTED = -signal.SIGABRT

UNITS = ["0 0 1 2", "1 0 2 1", "2 0 3 4", "0 1 4 3", "1 1 5 6", "2 1 6 5"]
DATA = "".join(u + "\n" for u in UNITS)
FILES = {"data.txt": DATA, "limits.txt": "1.0\n1.5\n2.5\n",
         "moran.txt": "0.12345 -0.5\n0.25 0.75\n-0.125 0.0625\n",
         "classes.txt": "1 1 2 3 0\n1 2 3 0\n1 2 3\n1 2\n1\n"}

SPEARMAN_VALUE = [" Type the Spearman correlation coefficient (Type -9 to cancel)"]
DATA_NAME = [" Name of input data file (containing 4 columns)"]
UNITS_PROMPT = [" Number of sampling units?"]
HOW_MANY = [" How many classes?"]
LIMITS_NAME = [" Name of file with upper limits of distance classes:"]
MORAN_NAME = [" Name of file with Moran's I coefficients:"]
CLASSES_NAME = [" Name of file with distance classes:"]


def echo(label, name):
    return [" " + label, " " + name.ljust(79)]


def data_echo(name="data.txt"):
    return echo("Data file: ", name)


def data_part(name="data.txt"):
    return DATA_NAME + data_echo(name) + UNITS_PROMPT


def limits_part(name="limits.txt"):
    return LIMITS_QUESTION + LIMITS_NAME + echo("File with upper limits of distance classes: ", name)


def moran_part(name="moran.txt"):
    return MORAN_QUESTION + MORAN_NAME + echo("File with Moran's I coefficients: ", name)


def classes_part(name="classes.txt"):
    return CLASSES_QUESTION + CLASSES_NAME + echo("File with distance classes: ", name)


def report(first_line, channel, name=None):
    unit = f"named {name}" if name is not None else "(unnamed)"
    return (f"{first_line}\napparent state: unit {channel} {unit}\n"
            "last format: list io\nlately reading sequential formatted external IO\n")


def system_text(number):
    return os.strerror(number)


def script(*answers):
    return "".join(a + "\n" for a in answers)


PLAIN = script("data.txt", "6", "0", "0", "0", "0")
WITH_SPEARMAN = ("data.txt", "6", "0", "0", "0", "1")


class Folder:
    """A temporary working folder holding the example files, changed as a case needs."""

    def __init__(self, **changes):
        self.path = tempfile.mkdtemp()
        for name, text in {**FILES, **changes}.items():
            if text is not None:
                self.write(name, text)

    def write(self, name, content):
        if isinstance(content, str):
            content = content.encode("latin-1")
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(content)

    def run(self, answers):
        return harness.run(answers, cwd=self.path)

    def remove(self):
        for root, folders, files in os.walk(self.path, topdown=False):
            for name in files:
                os.unlink(os.path.join(root, name))
            for name in folders:
                path = os.path.join(root, name)
                os.unlink(path) if os.path.islink(path) else os.rmdir(path)
        os.rmdir(self.path)


class Case(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.remove)

    def assert_ends(self, finished, shown, err, returncode):
        """`shown`: the lines after the banner; standard output always ends with a line end."""
        self.assertEqual(finished.out_lines()[BANNER_LINES:], shown + [""], finished)
        self.assertEqual(finished.stderr.decode("latin-1"), err)
        self.assertEqual(finished.returncode, returncode)

    def assert_fatal(self, answers, shown, err):
        finished = self.folder.run(answers)
        self.assert_ends(finished, shown, err, ABORTED)
        self.assertNotIn(b"Moran's I table", finished.stdout)

    def assert_same_run(self, answers, plain_answers, files=None, plain_files=None):
        """The run equals the plain one to the byte, and that one has its results."""
        ran = {}
        for key, typed, changes in [("odd", answers, files), ("plain", plain_answers, plain_files)]:
            for name, text in (changes or FILES).items():
                self.folder.write(name, text)
            ran[key] = self.folder.run(typed)
        for key in ran:
            self.assertEqual(ran[key].stderr.decode(), NO_TERMINAL, ran[key])
            self.assertEqual(ran[key].returncode, 1)
        self.assertIn(b" Pearson  r =", ran["plain"].stdout)
        self.assertEqual(ran["odd"].stdout, ran["plain"].stdout)


class FileNames(Case):
    def test_names_that_cannot_be_opened(self):
        os.mkdir(os.path.join(self.folder.path, "folder"))
        os.symlink("loop", os.path.join(self.folder.path, "loop"))
        cases = [
            ("missing.txt", "open: " + system_text(errno.ENOENT), "missing.txt"),
            ("'data.txt/x'", "open: " + system_text(errno.ENOTDIR), "data.txt/x"),
            ("loop", "open: " + system_text(errno.ELOOP), "loop"),
            ("'   '", "open: null file name", ""),
            ("''", "open: null file name", ""),
            ("'  lead  '", "open: " + system_text(errno.ENOENT), "  lead"),
        ]
        for typed, first_line, shown_name in cases:
            with self.subTest(typed=typed):
                self.assert_fatal(script(typed), DATA_NAME, report(first_line, 1, shown_name))
            with self.subTest(typed=typed, file="limits"):
                self.assert_fatal(script("data.txt", "6", "1", typed),
                                  data_part() + limits_part()[:-2],
                                  report(first_line, 2, shown_name))

    def test_a_null_name_keeps_the_name_typed_before(self):
        # One buffer holds every name: a null answer for the limits file opens the data file.
        self.assert_fatal(script(","), DATA_NAME, report("open: null file name", 1, ""))
        self.assert_fatal(script("data.txt", "6", "1", ","),
                          data_part() + limits_part("data.txt") + HOW_MANY,
                          report("list in: end of file", 5))

    def test_empty_files_endless_files_and_directories_fail_at_the_first_read(self):
        os.mkdir(os.path.join(self.folder.path, "folder"))
        self.folder.write("empty.txt", "")
        # A name with a slash must be quoted: unquoted, the slash would end the answer.
        cases = [("empty.txt", "list in: end of file"),
                 ("'/dev/null'", "list in: end of file"),
                 ("'/dev/zero'", "invalid number: incomprehensible list input"),
                 ("folder", "list in: " + system_text(errno.EISDIR))]
        for typed, first_line in cases:
            name = typed.strip("'")
            with self.subTest(name=name):
                self.assert_fatal(script(typed, "6"), data_part(name), report(first_line, 1, name))
            with self.subTest(name=name, file="moran"):
                self.assert_fatal(script("data.txt", "6", "0", "1", typed, "3"),
                                  data_part() + LIMITS_QUESTION + moran_part(name) + HOW_MANY,
                                  report(first_line, 3, name))

    @unittest.skipIf(os.geteuid() == 0, "permission bits do not stop root from reading a file")
    def test_file_without_read_permission(self):
        self.folder.write("secret.txt", DATA)
        os.chmod(os.path.join(self.folder.path, "secret.txt"), 0)
        self.assert_fatal(script("secret.txt"), DATA_NAME,
                          report("open: " + system_text(errno.EACCES), 1, "secret.txt"))

    def test_a_long_name_is_cut_to_79_characters(self):
        typed = "d" * 75 + ".txt" + "-and-then-21-more-chr"
        self.folder.write(typed[:79], DATA)
        finished = self.folder.run(script(typed, "6", "0", "0", "0", "0"))
        lines = finished.out_lines()[BANNER_LINES:]
        self.assertEqual(lines[:4], data_part(typed[:79]))
        self.assertEqual(len(lines[2]), 80)
        self.assertEqual(finished.stderr.decode(), NO_TERMINAL)

    def test_a_ten_megabyte_name_is_cut_to_79_characters(self):
        self.assert_fatal("n" * 10_000_000 + "\n", DATA_NAME,
                          report("open: " + system_text(errno.ENOENT), 1, "n" * 79))


class HugeAndOddAnswers(Case):
    def test_forms_that_read_as_the_plain_answer(self):
        cases = [
            ("10 MB after the answer", "6 " + "9" * 10_000_000, "6"),
            ("10,000 leading zeros", "0" * 10_000 + "6", "6"),
            ("repeat of the answer", "2*6", "6"),
            ("40-digit repeat count", "1" * 40 + "*6", "6"),
            ("value after a NUL", "6\x00junk", "6"),
            ("answer after empty lines", "\n\n  \t\n 6", "6"),
        ]
        for name, odd, plain in cases:
            with self.subTest(name):
                self.assert_same_run(script("data.txt", odd, "0", "0", "0", "0"),
                                     script("data.txt", plain, "0", "0", "0", "0"))

    def test_spearman_values_read_as_their_plain_form(self):
        cases = [
            ("10,000 nines, cancelled", "-" + "9" * 10_000, "-9"),
            ("below the smallest double", "0." + "0" * 10_000 + "1", "0"),
            ("10,000 significant digits", "0.25" + "0" * 10_000 + "1", "0.25"),
            ("exponent at the limit, underflow", "1e-99999999", "0"),
            ("exponent at the limit, cancelled", "-1d+99999999", "-9"),
            ("exponent of many digits", "-25e-0000000000000000000002", "-0.25"),
            ("signed exponent", "2.5-1", "0.25"),
        ]
        for name, odd, plain in cases:
            with self.subTest(name):
                self.assert_same_run(script(*WITH_SPEARMAN, odd), script(*WITH_SPEARMAN, plain))

    def test_answers_that_cannot_be_read(self):
        number = "invalid number: incomprehensible list input"
        repeat = "bad repetition count: incomprehensible list input"
        integer = "invalid integer: read unexpected character"
        exponent = "exponent field: incomprehensible list input"
        at_units = [("0*5", repeat), ("00*5", repeat), ("+0*5", repeat), ("-3*5", repeat),
                    ("*5", repeat), ("1" * 41 + "*5", repeat), ("1.5", integer),
                    ("1e3", integer), ("12+3", integer), ("6.*2", integer), ("-", number),
                    ("\x006", number), ("'6'", number)]
        for typed, first_line in at_units:
            with self.subTest(typed=typed):
                self.assert_fatal(script("data.txt", typed), data_part(), report(first_line, 5))
        at_spearman = [("1e100000000", exponent), ("1d+100000000", exponent),
                       ("1+100000000", exponent), ("-1e-100000000", exponent),
                       ("1.5E", exponent), ("1e" + "9" * 10_000, exponent), ("abc", number)]
        shown = data_part() + LIMITS_QUESTION + MORAN_QUESTION + CLASSES_QUESTION
        for typed, first_line in at_spearman:
            with self.subTest(typed=typed):
                self.assert_fatal(script(*WITH_SPEARMAN, typed),
                                  shown + SPEARMAN_QUESTION + SPEARMAN_VALUE,
                                  report(first_line, 5))


class EndOfInput(Case):
    def test_at_the_prompts_of_the_optional_files(self):
        end = report("list in: end of file", 5)
        cases = [
            (("data.txt", "6", "1"), data_part() + LIMITS_QUESTION + LIMITS_NAME),
            (("data.txt", "6", "1", "limits.txt"), data_part() + limits_part() + HOW_MANY),
            (("data.txt", "6", "0", "1"), data_part() + LIMITS_QUESTION + MORAN_QUESTION + MORAN_NAME),
            (("data.txt", "6", "0", "1", "moran.txt"),
             data_part() + LIMITS_QUESTION + moran_part() + HOW_MANY),
            (("data.txt", "6", "0", "0", "1"),
             data_part() + LIMITS_QUESTION + MORAN_QUESTION + CLASSES_QUESTION + CLASSES_NAME),
        ]
        for answers, shown in cases:
            with self.subTest(answers=answers):
                self.assert_fatal(script(*answers), shown, end)

    def test_inside_a_quoted_name(self):
        for typed in ["'data.txt\n", "\"data.txt", "'data.txt\nstill inside\n"]:
            with self.subTest(typed=typed):
                self.assert_fatal(typed, DATA_NAME, report("list in: end of file", 5))

    def test_a_last_answer_without_line_end_leaves_nothing_to_read(self):
        # The answer is read in full; the next read meets the end at its very start.
        self.assert_fatal("data.txt\n6", data_part() + LIMITS_QUESTION,
                          report("read start: end of file", 5))


class DataFiles(Case):
    def test_layouts_that_read_as_the_plain_file(self):
        ten_thousand = {"0": "0." + "0" * 10_000, "1": "0" * 10_000 + "1",
                        "2": "1." + "9" * 10_000, "3": "3" + "0" * 9_999 + "e-9999",
                        "4": "4." + "0" * 10_000, "5": "5" + "0" * 10_000 + "d-10000",
                        "6": "+6" + "." + "0" * 10_000}
        cases = [
            ("five values per record", "".join(u + " 99\n" for u in UNITS)),
            ("records split over lines", "".join(u.replace(" ", "\n", 2) + "\n" for u in UNITS)),
            ("CR LF line ends", "".join(u + "\r\n" for u in UNITS)),
            ("no line end at the end", DATA.rstrip("\n")),
            ("text and NUL after the fourth value", "".join(u + "\x00 \xff junk\n" for u in UNITS)),
            ("repeats and separators", "2*0 1 2\n1,0,2,1\n2 , 0 ,3, 4\n0 1 4 3 /\n2*1 5 6\n2\t1\t6\t5\n"),
            ("10,000-digit numbers", "".join(
                " ".join(ten_thousand[v] for v in u.split()) + "\n" for u in UNITS)),
        ]
        for name, text in cases:
            with self.subTest(name):
                self.assert_same_run(PLAIN, PLAIN, files={"data.txt": text})

    def test_files_that_end_early_or_hold_no_numbers(self):
        with open(harness.BINARY, "rb") as f:
            self.folder.write("garbage.bin", f.read(4096))
        self.folder.write("garbage2.bin", bytes(range(256)) * 16)
        number = "invalid number: incomprehensible list input"
        cases = [
            ("data.txt", DATA[:DATA.index("4 3")], "list in: end of file"),
            ("data.txt", DATA[:DATA.index("6 5")], "list in: end of file"),
            ("data.txt", DATA.replace("5 6", "5\x006"), number),
            ("data.txt", DATA.replace("2 1 6 5", "2*, 6 5"), None),
            ("data.txt", DATA.replace("1 1 5 6", "0*1 1 5 6"),
             "bad repetition count: incomprehensible list input"),
            ("data.txt", DATA.replace("1 1 5 6", "1 1e100000000 5 6"),
             "exponent field: incomprehensible list input"),
            ("garbage.bin", None, number),
            ("garbage2.bin", None, number),
        ]
        for name, text, first_line in cases:
            with self.subTest(name=name, text=text and text[-30:]):
                if text is not None:
                    self.folder.write(name, text)
                if first_line is None:
                    # Null values leave coordinates unset, and the run must still come through.
                    finished = self.folder.run(script(name, "6", "0", "0", "0", "0"))
                    self.assertEqual(finished.stderr.decode(), NO_TERMINAL)
                    self.assertIn(b" Pearson  r =", finished.stdout)
                    continue
                self.assert_fatal(script(name, "6"), data_part(name), report(first_line, 1, name))

    def test_last_record_without_line_end_then_one_more(self):
        self.folder.write("data.txt", DATA.rstrip("\n"))
        self.assert_fatal(script("data.txt", "7"), data_part(),
                          report("read start: end of file", 1, "data.txt"))


class OptionalFiles(Case):
    def test_files_with_too_few_values(self):
        end = "list in: end of file"
        cases = [
            ("limits.txt", "1.0\n1.5\n", ("1", "limits.txt", "3"),
             limits_part() + HOW_MANY, 2),
            ("moran.txt", "0.1 0.2\n0.3 0.4\n0.5\n", ("0", "1", "moran.txt", "3"),
             LIMITS_QUESTION + moran_part() + HOW_MANY, 3),
            ("classes.txt", "1 " * 14 + "\n", ("0", "0", "1", "classes.txt"),
             LIMITS_QUESTION + MORAN_QUESTION + classes_part(), 4),
        ]
        for name, text, answers, shown, channel in cases:
            with self.subTest(name=name):
                self.folder.write(name, text)
                self.assert_fatal(script("data.txt", "6", *answers), data_part() + shown,
                                  report(end, channel, name))

    def test_a_class_number_beyond_the_integer_range(self):
        self.folder.write("classes.txt", "99999999999 " + "1 " * 14 + "\n")
        finished = self.folder.run(script("data.txt", "6", "0", "0", "1", "classes.txt", "0"))
        self.assert_ends(finished, data_part() + LIMITS_QUESTION + MORAN_QUESTION
                         + classes_part() + SPEARMAN_QUESTION,
                         "File with distance classes: pair (1,2) has class 99999999999; "
                         "classes run from 0 to 5.\n", 1)

    def test_class_counts_outside_one_to_seventeen_at_the_moran_file(self):
        most = harness.class_capacity()
        refusal = [f" The number of classes must be between 1 and {most}."] + HOW_MANY
        counts = ["0", str(most + 1), "99999999999", "2147483647", "-2147483648", ","]
        finished = self.folder.run(script("data.txt", "6", "0", "1", "moran.txt", *counts, "3",
                                          "0", "0"))
        lines = finished.out_lines()[BANNER_LINES:]
        shown = data_part() + LIMITS_QUESTION + moran_part() + HOW_MANY + refusal * len(counts)
        self.assertEqual(lines[:len(shown)], shown)
        self.assertEqual(lines[len(shown):len(shown) + len(CLASSES_QUESTION)], CLASSES_QUESTION)
        self.assertEqual(finished.stderr.decode(), NO_TERMINAL)


if __name__ == "__main__":
    harness.main()
