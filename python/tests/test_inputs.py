"""Data and options that the package cannot use are refused before any computation: ValueError or
TypeError with a message that names the argument and the first value at fault, the program's
own words where the program refuses the same data, and the names of pandas Series carried."""

import numpy as np
import pandas
import pytest

import sacorr
from conftest import PointSeries, write_units


def with_value(values, position, value, dtype=float):
    changed = np.array(values, dtype=dtype)
    changed[position] = value
    return changed


def arguments(sites, **changed):
    """The example sites as test()'s arguments, some of them changed."""
    given = {"v1": sites.v1.to_numpy(), "v2": sites.v2.to_numpy(),
             "coords": sites[["x", "y"]].to_numpy()}
    given.update(changed)
    return given


def refused(given, error, message):
    with pytest.raises(error) as raised:
        sacorr.test(given.pop("v1"), given.pop("v2"), given.pop("coords"), **given)
    assert str(raised.value) == message


# (name, the changed arguments as a function of the sites, the error, its message)
DATA_CASES = [
    ("NaN values", lambda s: {"v1": with_value(with_value(s.v1, 3, np.nan), 7, np.nan)},
     ValueError, "position 3, column v1: missing value (1 more in the columns used; "
                 'missing="drop" leaves out the units that have one)'),
    ("None in a list", lambda s: {"v2": [None] + s.v2.tolist()[1:]},
     ValueError, 'position 0, column v2: missing value (missing="drop" leaves out the units '
                 'that have one)'),
    ("NA in a nullable pandas column", lambda s: {
        "v2": pandas.Series(np.arange(60), dtype="Int64", name="cover").mask(np.arange(60) == 5)},
     ValueError, "position 5, column v2 ('cover'): missing value (missing=\"drop\" leaves out "
                 "the units that have one)"),
    ("an infinite coordinate", lambda s: {"coords": (with_value(s.x, 2, np.inf), s.y)},
     ValueError, "position 2, column x: inf is infinite; only finite numbers are taken"),
    ("a missing coordinate in an (n, 2) array", lambda s: {
        "coords": np.column_stack([s.x, with_value(s.y, 4, np.nan)])},
     ValueError, 'position 4, column y: missing value (missing="drop" leaves out the units '
                 'that have one)'),
    ("a variable shorter than the first", lambda s: {"v2": s.v2.to_numpy()[:59]},
     ValueError, "v2 has 59 values, but v1 has 60"),
    ("coordinates shorter than the variables", lambda s: {"coords": s[["x", "y"]].iloc[:59]},
     ValueError, "x ('x') has 59 values, but v1 has 60"),
    ("text among numbers", lambda s: {"v1": s.v1.tolist()[:2] + ["abc"] + s.v1.tolist()[3:]},
     TypeError, "position 2, column v1: 'abc' is not a number"),
    ("numbers as text", lambda s: {"v1": s.v1.to_numpy().astype(str)},
     TypeError, "position 0, column v1: '14.357' is not a number"),
    ("booleans", lambda s: {"v2": s.v2.to_numpy() > 5},
     TypeError, "position 0, column v2: True is not a number"),
    ("a pandas column of text", lambda s: {
        "v1": pandas.Series(["1.5", "n/a"] + [1.0] * 58, name="site")},
     TypeError, "position 0, column v1 ('site'): '1.5' is not a number"),
    ("a table for a variable", lambda s: {"v1": s[["v1", "v2"]].to_numpy()},
     ValueError, "v1: one column of values is needed, not an array of shape (60, 2)"),
    ("three coordinates", lambda s: {"coords": s[["x", "y", "v1"]].to_numpy()},
     ValueError, "coords: an (n, 2) array or two columns are needed, not an array of shape (60, 3)"),
    ("a frame of three coordinates", lambda s: {"coords": s[["x", "y", "v1"]]},
     ValueError, "coords: two columns are needed, not 3"),
    ("two units", lambda s: {"v1": s.v1[:2], "v2": s.v2[:2], "coords": s[["x", "y"]][:2]},
     ValueError, "2 units; at least 3 are needed"),
    ("a named constant variable", lambda s: {"v1": pandas.Series([2.5] * 60, name="moisture")},
     ValueError, "variable 'moisture' has the same value at every unit; it has no correlation "
                 "to test"),
    ("an infinite value after a missing one, when dropping", lambda s: {
        "v1": with_value(with_value(s.v1, 2, np.nan), 9, -np.inf), "missing": "drop"},
     ValueError, "position 9, column v1: -inf is infinite; only finite numbers are taken"),
    ("too few units once those with a missing value are left out", lambda s: {
        "v1": [1.0, np.nan, 2.0, None, 3.0], "v2": [1.0, 2.0, np.nan, 4.0, 5.0],
        "coords": s[["x", "y"]].iloc[:5], "missing": "drop"},
     ValueError, "2 units; at least 3 are needed (3 with a missing value left out)"),
    ("a polygon among the points", lambda s: {
        "coords": PointSeries(s.x, s.y, kinds={2: "Polygon"})},
     ValueError, "position 2, column coords: a Polygon, not a point"),
    ("a missing geometry", lambda s: {"coords": PointSeries(s.x, s.y, kinds={3: None})},
     ValueError, 'position 3, column x: missing value (1 more in the columns used; '
                 'missing="drop" leaves out the units that have one)'),
]


@pytest.mark.parametrize("change, error, message", [case[1:] for case in DATA_CASES],
                         ids=[case[0] for case in DATA_CASES])
def test_data_that_cannot_be_used_are_refused(sites, change, error, message):
    refused(arguments(sites, **change(sites)), error, message)


LIMITS = [10.0, 20.0, 30.0, 45.0, 65.0, 120.0]
MORAN = np.array([[0.8, 0.7], [0.2, 0.2], [-0.3, -0.2], [-0.7, -0.6], [-0.9, -0.8]])
PAIRS = 1770

OPTION_CASES = [
    ("no class", {"classes": 0}, ValueError, "classes: at least 1 class is needed"),
    ("more classes than the pair passes count", {"classes": 65}, ValueError,
     "classes=65: at most 64 classes are taken"),
    ("a fractional class count", {"classes": 2.5}, TypeError,
     "classes: a whole number is needed, not 2.5"),
    ("a boolean class count", {"classes": True}, TypeError,
     "classes: a whole number is needed, not True"),
    ("a missing limit", {"limits": [10.0, np.nan, 30.0]}, ValueError,
     "position 1, column limits: missing value"),
    ("no limits", {"limits": []}, ValueError, "limits: at least 1 class is needed"),
    ("a class count other than the limits'", {"classes": 4, "limits": LIMITS}, ValueError,
     "classes=4, but limits has 6 classes"),
    ("limits and Moran's I of different class counts", {"limits": LIMITS, "moran": MORAN},
     ValueError, "moran has 5 classes, but limits has 6"),
    ("Moran's I columns of different lengths", {"moran": (MORAN[:, 0], MORAN[:4, 1])},
     ValueError, "moran2 has 4 values, but moran1 has 5"),
    ("pair classes for other units", {"pair_classes": np.ones(PAIRS - 1, dtype=int)}, ValueError,
     "pair_classes: 1770 classes in pair order, or an (60, 60) matrix, are needed for 60 units, "
     "not an array of shape (1769,)"),
    ("a pair class beyond the classes", {"pair_classes": with_value(np.ones(PAIRS), 61, 13, int)},
     ValueError, "pair_classes: pair (1,4) has class 13; classes run from 0 to 12"),
    ("a negative pair class", {"classes": 5, "pair_classes": with_value(np.ones(PAIRS), 0, -1, int)},
     ValueError, "pair_classes: pair (0,1) has class -1; classes run from 0 to 5"),
    ("a fractional pair class", {"pair_classes": with_value(np.ones(PAIRS), 10, 1.5)},
     ValueError, "position 10, column pair_classes: 1.5 is not a whole number"),
    ("pair classes as text", {"pair_classes": ["1"] * PAIRS}, TypeError,
     "position 0, column pair_classes: '1' is not a number"),
    ("a Spearman coefficient beyond 1", {"spearman": 1.5}, ValueError,
     "spearman: 1.5 is not a correlation coefficient (from -1 to 1)"),
    ("a Spearman coefficient of text", {"spearman": "0.5"}, TypeError,
     "spearman: a number is needed, not '0.5'"),
    ("Spearman both given and from the ranks", {"spearman": 0.5, "rank": True}, ValueError,
     "rank and spearman both give the Spearman coefficient; use one of them"),
    ("a rank option of a number", {"rank": 1}, TypeError, "rank: True or False is needed, not 1"),
    ("a missing rule of another name", {"missing": "keep"}, ValueError,
     "missing: 'keep' is neither 'drop' nor 'refuse'"),
    ("a missing rule that is not text", {"missing": True}, TypeError,
     "missing: 'drop' or 'refuse' is needed, not True"),
    ("no thread", {"threads": 0}, ValueError, "threads: at least 1 thread is needed"),
    ("a thread count of text", {"threads": "2"}, TypeError,
     "threads: a whole number is needed, not '2'"),
]


@pytest.mark.parametrize("options, error, message", [case[1:] for case in OPTION_CASES],
                         ids=[case[0] for case in OPTION_CASES])
def test_options_that_cannot_be_used_are_refused(sites, options, error, message):
    refused(arguments(sites, **options), error, message)


# (name, the sites changed, the program refusing the same data)
ENGINE_REFUSALS = [
    ("a constant variable 2", lambda s: s.assign(v2=4.25)),
    ("a constant variable 1", lambda s: s.assign(v1=0.0)),
    ("every unit at one place", lambda s: s.assign(x=12.5, y=-3.0)),
]


@pytest.mark.parametrize("change", [case[1] for case in ENGINE_REFUSALS],
                         ids=[case[0] for case in ENGINE_REFUSALS])
def test_the_engines_refusals_are_the_programs(program, sites, tmp_path, change):
    data = change(sites)
    expected = program.refusal(write_units(data, tmp_path / "units.txt"))
    refused(arguments(data, v1=data.v1.to_numpy(), v2=data.v2.to_numpy(),
                      coords=data[["x", "y"]].to_numpy()), ValueError, expected)


def test_a_correlogram_of_a_constant_variable_is_refused(sites):
    with pytest.raises(ValueError) as raised:
        sacorr.correlogram(np.full(60, 3.0), sites[["x", "y"]])
    assert str(raised.value) == "variable 1 has the same value at every unit; it has no correlogram"


# The most units whose partners' products 64 bits would keep exact; the engine keeps them in 128.
SIXTY_FOUR_BIT_UNITS = 2_097_152


@pytest.mark.parametrize("units", [SIXTY_FOUR_BIT_UNITS + 1, SIXTY_FOUR_BIT_UNITS],
                         ids=["one more", "the 64-bit limit"])
def test_more_units_than_sixty_four_bit_products_hold_are_looked_at_as_the_program_does(
        program, tmp_path, units):
    """Beyond the units whose partners' products 64 bits hold, the count is not refused: the
    values are looked at, and these (all 0) give the next refusal, a constant variable. The
    program refuses the same file in the same words."""
    path = tmp_path / "zeros.txt"
    path.write_text("0 0 0 0\n" * units)
    expected = program.refusal(path)
    zeros = np.zeros(units)
    for call in (lambda: sacorr.test(zeros, zeros, (zeros, zeros)),
                 lambda: sacorr.test_all(np.zeros((units, 4)), [2, 3], [0, 1])):
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == expected
    assert "has the same value at every unit" in expected
