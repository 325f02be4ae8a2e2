"""One table of the run layer's refusals and notices, as each option-taking entry says them: the
command line (its arguments, its standard error and status) and the Python package (its
keywords, the error it raises or the warnings it gives). run_rules_test.py runs the command
line's side, python/tests/test_run_rules.py the package's; both write the files below."""

# Four units on a line, 1 apart: the pair distances are 1, 1, 1, 2, 2 and 3.
LINE = "x,y,a,b\n0,0,1,2\n1,0,3,1\n2,0,2,4\n3,0,5,3\n"

FILES = {
    "line.csv": LINE,
    "geo.csv": "lon,lat,a,b\n0,0,1,2\n1,95.5,3,1\n2,0,2,4\n3,0,5,3\n",
    "constant.csv": "x,y,a,b\n0,0,1,2\n1,0,3,2\n2,0,2,2\n3,0,5,2\n",
    "one_place.csv": "x,y,a,b\n2,0,1,2\n2,0,3,1\n2,0,2,4\n2,0,5,3\n",
    "between.txt": "1.5\n",
    "below.txt": "0.5\n",
    "moran6.txt": "0.1 0.1\n" * 6,
}

# Each case: its name, the data file, the command line's arguments before the file and what it
# writes on standard error (the status is 1, or 0 when it warns only), the package's keywords and
# the message of the ValueError it raises, or None and the warnings it gives (class, message).
CASES = [
    {"name": "latitude outside", "data": "geo.csv", "cli": ["--great-circle"],
     "cli_err": "sacorr: geo.csv: line 3, column 'lat': latitude 95.5 is outside [-90, 90]\n",
     "python": {"great_circle": True},
     "python_error": "position 1, column y ('lat'): latitude 95.5 is outside [-90, 90]"},
    {"name": "constant variable", "data": "constant.csv", "cli": [],
     "cli_err": "sacorr: constant.csv: variable 'b' has the same value at every unit; it has no "
                "correlation to test\n",
     "python": {},
     "python_error": "variable 'b' has the same value at every unit; it has no correlation to "
                     "test"},
    {"name": "one place", "data": "one_place.csv", "cli": [],
     "cli_err": "sacorr: one_place.csv: every unit is at the same place; no distance separates "
                "them\n",
     "python": {},
     "python_error": "every unit is at the same place; no distance separates them"},
    {"name": "no pair within the maximum distance", "data": "line.csv",
     "cli": ["--max-distance", "0.5"],
     "cli_err": "sacorr: --max-distance 0.5: no pair of units is that close; no class holds a "
                "pair\n",
     "python": {"max_distance": 0.5},
     "python_error": "max_distance=0.5: no pair of units is that close; no class holds a pair"},
    {"name": "no pair within the limits", "data": "line.csv", "cli": ["--limits", "below.txt"],
     "cli_err": "sacorr: below.txt: every pair is farther apart than the largest limit; no class "
                "holds a pair\n",
     "python": {"limits": [0.5]},
     "python_error": "limits: every pair is farther apart than the largest limit; no class holds "
                     "a pair"},
    {"name": "pairs beyond the limits", "data": "line.csv", "cli": ["--limits", "between.txt"],
     "cli_err": "sacorr: warning: between.txt: 3 of 6 pairs are farther apart than the largest "
                "limit and belong to no class; they are left out of the correlograms and df\n",
     "python": {"limits": [1.5]}, "python_error": None,
     "python_warnings": [("PairsLeftOutWarning",
                          "limits: 3 of 6 pairs are farther apart than the largest limit and "
                          "belong to no class; they are left out of the correlograms and df")]},
    {"name": "merged classes", "data": "line.csv", "cli": ["--equal-frequency", "--classes", "6"],
     "cli_err": "sacorr: warning: 3 of the 6 equal-frequency limits coincide with the one below "
                "(many pairs at the same distance): their classes are merged, leaving 3 classes\n",
     "python": {"equal_frequency": True, "classes": 6}, "python_error": None,
     "python_warnings": [("MergedClassesWarning",
                          "3 of the 6 equal-frequency limits coincide with the one below (many "
                          "pairs at the same distance): their classes are merged, leaving 3 "
                          "classes")]},
    {"name": "merged classes with Moran's I given", "data": "line.csv",
     "cli": ["--equal-frequency", "--moran", "moran6.txt"],
     "cli_err": "sacorr: moran6.txt: coefficients for 6 classes, but equal-frequency limits "
                "coincide and leave 3 classes\n",
     "python": {"equal_frequency": True, "moran": [[0.1, 0.1]] * 6},
     "python_error": "moran: coefficients for 6 classes, but equal-frequency limits coincide and "
                     "leave 3 classes"},
]

# The conflict of two schemes is a usage error of the command line (status 2, its first line
# here), said before any file is read.
CONFLICT = {"cli": ["--equal-frequency", "--limits", "between.txt"],
            "cli_err": "sacorr: --equal-frequency and --limits both make the classes; give one of "
                       "them\n",
            "python": {"equal_frequency": True, "limits": [1.5]},
            "python_error": "equal_frequency and limits both make the classes; give one of them"}
