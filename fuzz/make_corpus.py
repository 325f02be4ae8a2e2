#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, fuzz/corpus/<target>/, from the cases of the tests.

Each target takes its structure from the fuzz input the way FuzzedDataProvider does: integers
from the input's end, the last byte first; strings from its front. The encoders below follow
that, so each seed is exactly the test case it names.
"""

import hashlib
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
INT32_MIN = -2 ** 31

# Item kinds of the reader target, and its bounds: counts 1 to 5, text lengths 1 to 100.
INTEGER, REAL, TEXT = 0, 1, 2


def reader_seed(text, items):
    """`items`: (kind, count) pairs, count being the variables, or the length of a text."""
    taken = [len(items) - 1]
    for kind, count in items:
        taken += [kind, count - 1]
    return text.encode("latin-1") + bytes(reversed(taken))


READER_TEXTS = [
    "7\n", "   7   \n", "\n\t\n  7\n", "1 2 3\n", "1,2\n", "1 , 2\n", ",\n", "/\n", "1 2/ 3 4\n",
    "1,,3,4\n", "3*2.5 9\n", "3*2.5\n9\n", "4*0\n", "3*, 9\n", "3* 9\n", "2*1,,5\n", "+3*5 1\n",
    "2*3*4\n", "0*5\n", "-3*5\n", "*5\n", "1" * 45 + "*2\n", ".5\n", "5.\n", "-2.25\n", "1e-3\n",
    "1D-3\n", "1.5E+03\n", "1.5+3\n", "15-1\n", "1.5E\n", "1.5e99999999\n", "1e100000000\n",
    "abc\n", "12abc\n", "99999999999\n", "1" * 60 + ".5\n", "0." + "0" * 50 + "1\n",
    "'my data.txt'\n", "my data.txt\n", "'it''s'\n", "'a\nb'\n", "'a\\\nb'\n", "\"x\"y\n",
    "2004\n", "3*'x' 1\n", "0*x\n", "C:/data/x.txt\n", "x" * 100 + "\n", "'open\n",
    "1 2\r\n3 4\r\n", "1\r2\n", "1 2 3 4", "1\x002\n", "\x00\n", "sites.txt\n60\n0\n",
]
READER_ITEMS = [[(REAL, 4)], [(INTEGER, 1)], [(TEXT, 79)], [(INTEGER, 2), (REAL, 1), (TEXT, 10)]]


class Provider:
    """Builds an input for FuzzedDataProvider: strings go to the front, integers to the end."""

    def __init__(self):
        self.front = b""
        self.back = []  # in the order the target consumes them

    def byte(self, value):
        self.back.append(value)

    def integer(self, value, size, low=0):
        raw = value - low
        self.back += [(raw >> (8 * (size - 1 - i))) & 0xFF for i in range(size)]

    def string(self, text):
        self.front += text.encode("latin-1").replace(b"\\", b"\\\\") + b"\\x"

    def data(self):
        return self.front + bytes(reversed(self.back))


LITERAL, SEPARATOR, SKIP, INTEGER_FIELD, FIXED_FIELD = range(5)


def fixed_seed(elements, values):
    """`elements`: (kind, width, decimals, repeat, text); `values` in field order."""
    provider = Provider()
    provider.byte(len(elements))
    for kind, width, decimals, repeat, text in elements:
        for value in (kind, width, decimals, repeat):
            provider.byte(value)
        if kind == LITERAL:
            provider.string(text)
    for value in values:
        if isinstance(value, int):
            provider.integer(value, 4, INT32_MIN)
        else:
            provider.integer(struct.unpack("<Q", struct.pack("<d", value))[0], 8)
    return provider.data()


def literal(text):
    return (LITERAL, 0, 0, 0, text)


def field(kind, width, decimals=0, repeat=1):
    return (kind, width, decimals, repeat, "")


SEP = (SEPARATOR, 0, 0, 0, "")
ROW = [field(INTEGER_FIELD, 5), field(INTEGER_FIELD, 10), (SKIP, 2, 0, 0, ""),
       field(FIXED_FIELD, 10, 5, 3)]
COEFFICIENT = [SEP, literal(" Pearson  r ="), field(FIXED_FIELD, 8, 5), literal("  df ="),
               field(FIXED_FIELD, 10, 5), literal("   F ="), field(FIXED_FIELD, 10, 5),
               literal("   Prob ="), field(FIXED_FIELD, 8, 5)]
NAN, INF = float("nan"), float("inf")
FIXED_SEEDS = [
    (ROW, [1, 43, 12.34567, 0.23456, -0.12345]),
    (ROW, [17, 79800, NAN, -NAN, INF]),
    (ROW, [-2147483648, 123456, 1e12, -0.000004, 9.999996]),
    (COEFFICIENT, [0.5, 23.25, 0.01, 0.98]),
    (COEFFICIENT, [-1.0, 398.5, INF, 0.0]),
    (COEFFICIENT, [-0.0, 5e-324, 1.7976931348623157e308, -99.999996]),
    ([SEP, literal(" Moran's I table"), SEP, SEP, literal(" D_class   Card"), SEP], []),
    ([field(FIXED_FIELD, 7, 5), field(FIXED_FIELD, 6, 5), (SKIP, 3, 0, 0, ""), SEP],
     [-0.5, 0.5]),
]

UNITS = ["0 0 1 2", "1 0 2 1", "2 0 3 4", "0 1 4 3", "1 1 5 6", "2 1 6 5"]
DATA = "\n".join(UNITS) + "\n"
LIMITS = "1.0\n1.5\n2.5\n"
MORAN = "0.12345 -0.5\n0.25 0.75\n-0.125 0.0625\n"
CLASSES = "1 1 2 3 0\n1 2 3 0\n1 2 3\n1 2\n1\n"


def run_seed(answers, files=(DATA, LIMITS, MORAN, CLASSES), pause=None):
    sections = ["".join(a + "\n" for a in answers)] + list(files)
    if pause is not None:
        sections.append(pause)
    return "\x1e".join(sections).encode("latin-1")


# Runs above 400 units (for builds with a larger capacity, which take the pair passes there): the
# classes of all 87,990 pairs of 420 units in two repeated values.
DATA_420 = "".join(f"{i % 29} {i // 29} {i % 7} {i * i % 11}\n" for i in range(420))
CLASSES_420 = "40000*1 47990*2\n"

RUN_SEEDS = [
    run_seed(["data", "420", "0", "0", "0", "0"], files=(DATA_420,)),
    run_seed(["data", "420", "1", "limits", "3", "1", "moran", "1", "classes", "0"],
             files=(DATA_420, LIMITS, MORAN, CLASSES_420)),
    run_seed(["data", "420", "0", "0", "1", "classes", "0"],
             files=(DATA_420, "", "", "87989*1 300\n")),
    run_seed(["data", "6", "0", "0", "0", "0"], pause="\n"),
    run_seed(["data", "6", "0", "0", "0", "1", "0.25"], pause="go\n"),
    run_seed(["data", "6", "1", "limits", "3", "0", "0", "0"]),
    run_seed(["data", "6", "0", "1", "moran", "3", "0", "0"]),
    run_seed(["data", "6", "0", "0", "1", "classes", "0"]),
    run_seed(["data", "6", "1", "limits", "3", "1", "moran", "1", "classes", "1", "-9"]),
    run_seed(["data", "6", "1", "limits", "0", "18", "-1", ",", "3", "0", "0", "0"]),
    run_seed(["data", "6", "2", "-1", "0", "0", "0", "5", "0"]),
    run_seed(["data", "401"]),
    run_seed(["data", "1"]),
    run_seed(["data", "7"]),
    run_seed(["missing"]),
    run_seed(["dir", "6"]),
    run_seed(["'   '"]),
    run_seed(["data", "abc"]),
    run_seed(["data", "6", "1", "limits", "5"]),
    run_seed(["data", "6", "0", "0", "1", "classes", "0"], files=(DATA, "", "", "1 1 9\n" * 5)),
    run_seed(["data", "6", "0", "0", "0", "1"], files=("3*1 2\n" * 6,)),
    run_seed(["data 6", "6 1 1", "0 1", "0", "0", "0"], files=(DATA.replace("\n", "\r\n"),)),
]


# Six units of three variables under a header.
MANY = "x,y,a,b,c\n" + "".join(u.replace(" ", ",") + f",{i * i % 5}\n" for i, u in enumerate(UNITS))


def options_seed(arguments, files=(DATA, LIMITS, MORAN, CLASSES)):
    """A run from the command line: each argument after the byte 0x1f."""
    return "\x1e".join(["".join("\x1f" + a for a in arguments)] + list(files)).encode("latin-1")


OPTIONS_SEEDS = [
    options_seed(["data"]),
    options_seed(["-n", "5", "-f", "json", "data"]),
    options_seed(["-l", "limits", "-s", "0.25", "-o", "plot.svg", "data"]),
    options_seed(["--moran=moran", "--limits=limits", "--format=json", "data"]),
    options_seed(["-p", "classes", "-k", "3", "-o", "plot.svg", "data"]),
    options_seed(["-p", "classes", "-m", "moran", "-o", "dir", "data"]),
    options_seed(["-n", "401", "data"]),
    options_seed(["-k", "0", "-x", "data", "more"]),
    options_seed(["missing"]),
    options_seed(["dir"]),
    options_seed(["--help"]),
    options_seed(["data"], files=(DATA + "1 2\n",)),
    options_seed(["-l", "limits", "data"], files=(DATA, "1\n2\nx\n")),
    options_seed(["-t", "-r", "data"]),
    options_seed(["-f", "json", "-a", "0.2", "-o", "plot.svg", "--rank", "data"]),
    options_seed(["--tests", "-m", "moran", "-p", "classes", "data"]),
    options_seed(["--missing", "drop", "-c", "x,y,a,b", "data"],
                 files=("x,y,a,b\n" + DATA.replace(" ", ",") + "1,2,NA,4\n",)),
    options_seed(["-l", "limits", "-d", "blanks", "--no-header", "data"], files=(DATA, "0.5\n1\n")),
    options_seed(["-o", "plot.svg", "data"], files=("1 1 2 3\n1e6 0 1 2\n0 1e6 3 1\n",)),
    options_seed(["--great-circle", "-f", "json", "data"]),
    options_seed(["--great-circle", "data"],
                 files=("0 90 1 2\n180 -90 2 1\n360 0 3 5\n-360 45 1 1\n12 95 1 2\n",)),
    options_seed(["--equal-frequency", "--max-distance", "1.5", "-o", "plot.svg", "data"]),
    options_seed(["--max-distance=1e-9", "-k", "3", "data"]),
    options_seed(["--equal-frequency", "-k", "9", "-m", "moran", "data"]),
    options_seed(["--great-circle", "--equal-frequency", "-f", "json", "data"], files=(DATA_420,)),
    options_seed(["--max-distance", "7", "-l", "limits", "data"]),
    # More than two variables: every pair's test.
    options_seed(["-c", "x,y,a,b,c", "data"], files=(MANY,)),
    options_seed(["-c", "1,2,5,3,4,3", "-f", "json", "-o", "plot.svg", "data"], files=(MANY,)),
]


# The strict reader's settings, as table_fuzz.cc takes them from the input's end: the delimiter
# (0 found, 1 comma, 2 tab, 3 semicolon, 4 blanks), the header (0 found, 1 set, 2 not), dropping
# missing values, the records asked for (0: every one), the columns (0 the first four, 1
# x,y,moisture,cover, 2 3,6,2,5, 3 x,y,moist,cover), decimal commas.
COLUMN_LISTS = {"x,y,moisture,cover": 1, "3,6,2,5": 2, "x,y,moist,cover": 3}


def table_seed(text, args):
    """A file of the strict reader's tests, with the settings of its command-line arguments."""
    delimiter = header = drop = records = columns = decimal = 0
    for option, value in zip(args, args[1:] + [""]):
        if option in ("-c", "--columns"):
            columns = COLUMN_LISTS[value]
        elif option == "--missing":
            drop = int(value == "drop")
        elif option == "-n":
            records = int(value)
        elif option in ("--header", "--no-header"):
            header = 1 if option == "--header" else 2
        elif option == "--decimal":
            decimal = int(value == "comma")
        elif option in ("-d", "--delimiter"):
            delimiter = ["comma", "tab", "semicolon", "blanks"].index(value) + 1
    return text.encode("utf-8") + bytes(reversed([delimiter, header, drop, records, columns, decimal]))


def table_seeds():
    """The dialects and the bad files of tests/e2e/strict_input_test.py, and the texts of the
    reader's unit tests that stand on their own."""
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
    import harness
    import strict_input_test
    harness.SOURCE = os.path.join(HERE, "..")
    rows = strict_input_test.site_rows()
    cases = [(text, args) for _, text, args in strict_input_test.dialects(rows)]
    cases += [(text, args) for _, text, args, _ in strict_input_test.bad_files(rows)]
    cases += [(text, []) for text in TABLE_TEXTS]
    return [table_seed(text, args) for text, args in cases]


TABLE_TEXTS = [
    "", "\n\n", "# only a comment\n", "x,y,a,b\n", "1 2 3 4\n5 6 7 abc\n",
    "\"x\n(m)\",y,a,b\n1,2,3,4\n5,6,7,\n", "x,y,a,b\n1,2,\"3\"x,4\n", "x,y,a,b\n1,2,\"3,4\n",
    "site,\"soil, dry\",cover,x,y\nA,7,10,1.5,4\nB,8,11,-2,5.25\n\"C \"\"3\"\"\",9.5,.125,3e2,6\n",
    "x\ty\ta\tb\r\n1\t\t3\t4\r\n", "1;2;3;4\n1;2;NA;N/A\n", "+1 ++2 1e400 -inf\n",
]


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()
        with open(os.path.join(folder, name), "wb") as f:
            f.write(seed)


def main():
    write("reader", [reader_seed(t, i) for t in READER_TEXTS for i in READER_ITEMS])
    write("fixed", [fixed_seed(e, v) for e, v in FIXED_SEEDS])
    write("table", table_seeds())
    write("run", RUN_SEEDS + OPTIONS_SEEDS)


if __name__ == "__main__":
    main()
