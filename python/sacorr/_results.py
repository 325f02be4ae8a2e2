"""What the calls return: named values that print, index and turn into a dict or a DataFrame.
The dicts are the command line's JSON (`sacorr -f json`) for the same data and options, written
by its own JSON writer in the extension, for the results and for each object within them: the
same keys, the same numbers to the last bit, and None where the JSON has null (a value that is
not a finite number, such as the Moran's I of a class without pairs)."""

import json
from typing import NamedTuple, Optional

import numpy as np

from . import _sacorr


# The counts among the JSON's numbers; every other number is a float, whole or not.
_COUNTS = frozenset({"units", "pairs", "unit_pairs", "class", "card"})


def _as_float(value):
    return float(value) if type(value) is int else value


def _floats_but_counts(items):
    return {key: value if key in _COUNTS or not isinstance(value, (int, list))
            else [_as_float(v) for v in value] if isinstance(value, list) else _as_float(value)
            for key, value in items}


def _from_json(text):
    """The report's JSON as a dict: the command line's JSON writer's own output, its numbers
    read back to the same bits, a count as an int and any other number as a float."""
    return json.loads(text, object_pairs_hook=_floats_but_counts)


def _read_only(array):
    array.flags.writeable = False
    return array


def _pandas():
    try:
        import pandas
    except ImportError:
        raise ImportError("to_frame() needs pandas (Debian: python3-pandas)") from None
    return pandas


def _frame(columns):
    return _pandas().DataFrame(columns)


class Coefficient(NamedTuple):
    """A coefficient tested with the corrected degrees of freedom: its value, df, the statistic
    F = value**2 * df / (1 - value**2), its probability with 1 and df degrees of freedom as the
    program prints it (interpolated between the whole df around df) and p_value, the exact
    probability at df itself (NaN where it has none: df at or below 0). A Spearman coefficient
    has from_data too: whether it was computed from the data (rank) rather than given."""

    value: float
    df: float
    f: float
    prob: float
    p_value: float
    from_data: Optional[bool] = None

    def to_dict(self):
        """The coefficient as the command line's JSON gives it: r, df, f, prob, p_value, and
        from_data for a Spearman coefficient."""
        return _from_json(_sacorr.coefficient_json(self[:5], self.from_data))


class UncorrectedTest(NamedTuple):
    """The test of the Pearson coefficient uncorrected for spatial autocorrelation, as if the
    units were independent: df = units - 2, F and its exact probability p_value."""

    df: float
    f: float
    p_value: float

    def to_dict(self):
        """The test as the command line's JSON gives it: df, f and p_value."""
        return _from_json(_sacorr.uncorrected_test_json(self))


class MoranTests(NamedTuple):
    """The test of each class's Moran's I against no spatial autocorrelation, field by field:
    each a read-only float64 array of one row per class and, in a TestResult, column v for
    variable v + 1. The expected value -1/(n - 1), the variances under normality and under
    randomisation, z under randomisation, its two-sided probability p and p_holm, Holm's
    correction over the variable's classes. NaN where a test has no value (a class without
    pairs, fewer than 4 units for the randomisation), and everywhere when Moran's I was given
    rather than computed. A call with permutations gives PermutedMoranTests instead."""

    expected: np.ndarray
    variance_normal: np.ndarray
    variance_randomised: np.ndarray
    z: np.ndarray
    p: np.ndarray
    p_holm: np.ndarray

    def to_dict(self, index):
        """The test at an index of the arrays (k for class k + 1 of a Correlogram, (k, v) in a
        TestResult) as the command line's JSON gives it."""
        return _from_json(_sacorr.class_test_json([values[index] for values in self]))


class PermutedMoranTests(NamedTuple):
    """MoranTests, and the permutation test of each class's Moran's I against N permutations of
    the units (permutations=N): p_sim, the two-sided pseudo p-value min(1, 2 (k + 1) / (N + 1)),
    k the smaller of the numbers of permuted coefficients at or above and at or below the
    observed one, and p_sim_holm, its Holm's correction over the variable's classes."""

    expected: np.ndarray
    variance_normal: np.ndarray
    variance_randomised: np.ndarray
    z: np.ndarray
    p: np.ndarray
    p_holm: np.ndarray
    p_sim: np.ndarray
    p_sim_holm: np.ndarray

    to_dict = MoranTests.to_dict


def _tests_of(rows):
    """The engine's tests, rows of the six fields (eight with permutations), as MoranTests (or
    PermutedMoranTests) of arrays of the rows' shape."""
    kind = PermutedMoranTests if rows.shape[-1] == len(PermutedMoranTests._fields) else MoranTests
    return kind(*(_read_only(np.ascontiguousarray(rows[..., field]))
                  for field in range(rows.shape[-1])))


def _moran_tests(per_variable, classes):
    """The engine's tests (one (classes, 6 or 8) array per variable, or None) as MoranTests."""
    if per_variable is None:
        per_variable = [np.full((classes, 6), np.nan)] * 2
    return _tests_of(np.stack(per_variable, axis=1))


def _take_classes(result, computed, tests, dropped):
    """The classes and every variable's Moran's I and class tests of the engine's results, and
    the units dropped, as the attributes of a result of several variables."""
    result.card = _read_only(computed["card"])
    result.upper_limit = _read_only(computed["upper"])
    result.mean_distance = _read_only(_per_class(computed["mean_distance"], result.card.size))
    result.moran = _read_only(np.column_stack(computed["moran"]))
    result.moran_tests = _moran_tests(tests, result.card.size)
    result.dropped = dropped.size
    result.dropped_positions = _read_only(dropped)


def _per_class(values, classes):
    """A value per class from the engine, NaN for every class when it computed none."""
    return values if values.size == classes else np.full(classes, np.nan)


def _dropped_text(dropped):
    return f", dropped={dropped}" if dropped else ""


class TestResult:
    """The corrected test of the Pearson correlation of two variables, and the Moran's I
    correlograms that gave its degrees of freedom.

    Attributes:
        units, pairs: the numbers of sampling units and of their pairs.
        names: the names of the two variables (of pandas Series), None where a variable has none.
        pearson: the Pearson coefficient tested (a Coefficient); r, df, f, prob and p_value are
            its values.
        effective_n: the effective sample size, df + 2: the independent units that would give
            the corrected df.
        naive: the test of r uncorrected for autocorrelation, on units - 2 df (UncorrectedTest).
        spearman: the Spearman coefficient tested, when one was given or computed (rank), else
            None; its from_data says which.
        card: the number of pairs in each distance class (int64 array, class 1 first).
        upper_limit: each class's upper limit (float64 array; NaN where the classes of the pairs
            were given without limits).
        moran: Moran's I of each class (float64 array, one row per class, column v for variable
            v + 1; NaN for a class without pairs).
        mean_distance: the mean distance of each class's pairs (float64 array; NaN for a class
            without pairs, and for every class when the classes of the pairs were given).
        moran_tests: the test of each class's Moran's I (MoranTests, arrays shaped as moran;
            PermutedMoranTests with permutations).
        dropped, dropped_positions: the number of units left out for a missing value
            (missing="drop"), and their positions (from 0) in the data given (int64 array).
        distance_unit: the unit of the distances, limits and mean distances: "km" for
            great-circle distances, None for planar ones (the coordinates' own unit).
    The arrays are read-only.
    """

    __test__ = False  # a result, not a test for pytest to collect

    def __init__(self, units, names, computed, pearson, spearman, *, effective_n, naive,
                 moran_tests, dropped, distance_unit):
        self.units = units
        self.distance_unit = distance_unit
        self.dropped = dropped.size
        self.dropped_positions = _read_only(dropped)
        self.pairs = units * (units - 1) // 2
        self.names = names
        self._json = computed["json"]
        self.pearson = pearson
        self.effective_n = effective_n
        self.naive = naive
        self.spearman = spearman
        self.card = _read_only(computed["card"])
        self.upper_limit = _read_only(computed["upper"])
        self.moran = _read_only(np.column_stack(computed["moran"]))
        classes = self.card.size
        self.mean_distance = _read_only(_per_class(computed["mean_distance"], classes))
        self.moran_tests = _moran_tests(moran_tests, classes)

    @property
    def r(self):
        """Pearson's r."""
        return self.pearson.value

    @property
    def df(self):
        """The degrees of freedom corrected for spatial autocorrelation."""
        return self.pearson.df

    @property
    def f(self):
        """F of Pearson's r with the corrected df."""
        return self.pearson.f

    @property
    def prob(self):
        """The probability of F with 1 and the corrected df degrees of freedom, as the program
        prints it (interpolated between the whole df around df)."""
        return self.pearson.prob

    @property
    def p_value(self):
        """The exact probability of F with 1 and the corrected df degrees of freedom."""
        return self.pearson.p_value

    def to_dict(self):
        """The results as the command line's JSON for the same input: units, pairs,
        distance_unit, variables (the names, Variable 1 and 2 where a variable has none, as for a
        file without a header), classes (class, card, upper_limit, moran1, moran2, mean_distance
        and moran_tests for each), pearson (with effective_n), naive and spearman (with
        from_data)."""
        return _from_json(self._json)

    def to_frame(self):
        """The correlograms as a pandas DataFrame, one row per class: class, card, upper_limit,
        moran1, moran2 and mean_distance, then the class tests of variable 1 (expected1,
        variance_normal1, variance_randomised1, z1, p1, p_holm1) and of variable 2 (the same
        ending in 2)."""
        tests = {f"{field}{v + 1}": values[:, v] for v in range(2)
                 for field, values in self.moran_tests._asdict().items()}
        return _frame({"class": np.arange(1, self.card.size + 1), "card": self.card,
                       "upper_limit": self.upper_limit, "moran1": self.moran[:, 0],
                       "moran2": self.moran[:, 1], "mean_distance": self.mean_distance,
                       **tests})

    def __repr__(self):
        spearman = "" if self.spearman is None else f", spearman={self.spearman.value!r}"
        return (f"TestResult(units={self.units}{_dropped_text(self.dropped)}, "
                f"classes={self.card.size}, r={self.r!r}, df={self.df!r}, f={self.f!r}, "
                f"p_value={self.p_value!r}, effective_n={self.effective_n!r}{spearman})")


class Correlogram:
    """One variable's Moran's I correlogram over distance classes, with the tests of its classes.

    Attributes:
        units, pairs: the numbers of sampling units and of their pairs.
        name: the variable's name (of a pandas Series), or None.
        card: the number of pairs in each class (int64 array, class 1 first).
        upper_limit: each class's upper limit (float64 array; NaN where the classes of the pairs
            were given without limits).
        moran: Moran's I of each class (float64 array; NaN for a class without pairs).
        mean_distance: the mean distance of each class's pairs (float64 array; NaN for a class
            without pairs, and for every class when the classes of the pairs were given).
        moran_tests: the test of each class's Moran's I (MoranTests, arrays shaped as moran;
            PermutedMoranTests with permutations).
        dropped, dropped_positions: the number of units left out for a missing value
            (missing="drop"), and their positions (from 0) in the data given (int64 array).
        distance_unit: as in a TestResult ("km", or None).
    The arrays are read-only.
    """

    def __init__(self, units, name, computed, tests, *, dropped, distance_unit):
        self.units = units
        self.distance_unit = distance_unit
        self.pairs = units * (units - 1) // 2
        self.name = name
        self._json = computed["json"]
        self.card = _read_only(computed["card"])
        self.upper_limit = _read_only(computed["upper"])
        self.moran = _read_only(computed["moran"][0])
        self.mean_distance = _read_only(_per_class(computed["mean_distance"], self.card.size))
        self.moran_tests = _tests_of(tests)
        self.dropped = dropped.size
        self.dropped_positions = _read_only(dropped)

    def to_dict(self):
        """units, pairs, distance_unit and classes (class, card, upper_limit, moran,
        mean_distance and moran_tests for each), as the command line's JSON gives them for this
        variable: numbers that are not finite as None."""
        return _from_json(self._json)

    def to_frame(self):
        """The correlogram as a pandas DataFrame, one row per class: class, card, upper_limit,
        moran, mean_distance, and the fields of moran_tests."""
        return _frame({"class": np.arange(1, self.card.size + 1), "card": self.card,
                       "upper_limit": self.upper_limit, "moran": self.moran,
                       "mean_distance": self.mean_distance, **self.moran_tests._asdict()})

    def __repr__(self):
        return (f"Correlogram(units={self.units}{_dropped_text(self.dropped)}, "
                f"classes={self.card.size}, "
                f"moran={np.array2string(self.moran, precision=5, separator=', ')})")


class PairTest(NamedTuple):
    """The corrected test of one pair of variables, a before b: Pearson's r tested with the
    pair's corrected df (a Coefficient), the effective sample size df + 2, and p_holm, the exact
    probability after Holm's correction over every pair of the run; naive, r's test on
    units - 2 df (UncorrectedTest); with rank, spearman, the pair's Spearman coefficient tested
    with the same df (a Coefficient), and spearman_p_holm, its exact probability after Holm's
    correction over the pairs' Spearman tests (both None without rank)."""

    a: str
    b: str
    pearson: Coefficient
    effective_n: float
    p_holm: float
    naive: Optional[UncorrectedTest] = None
    spearman: Optional[Coefficient] = None
    spearman_p_holm: Optional[float] = None

    def to_dict(self):
        """The pair as the command line's JSON gives it: a, b, r, df, f, prob, p_value,
        effective_n, p_holm, naive and spearman (None, or r to p_holm of the Spearman test)."""
        spearman = None if self.spearman is None else self.spearman[:5]
        return _from_json(_sacorr.pair_test_json(self.a, self.b, self.pearson[:5],
                                                 self.effective_n, self.p_holm, self.naive,
                                                 spearman, self.spearman_p_holm))


PAIR_FIELDS = ["a", "b", "r", "df", "f", "prob", "p_value", "effective_n", "p_holm", "naive_df",
               "naive_f", "naive_p_value"]
SPEARMAN_FIELDS = ["spearman_r", "spearman_f", "spearman_prob", "spearman_p_value",
                   "spearman_p_holm"]


def _pair_row(p, ranked):
    row = (p.a, p.b, *p.pearson[:5], p.effective_n, p.p_holm, *p.naive)
    if not ranked:
        return row
    return row + (p.spearman.value, p.spearman.f, p.spearman.prob, p.spearman.p_value,
                  p.spearman_p_holm)


def _pair_table(pairs):
    """The pairs' tests, a row per pair: a pandas DataFrame, or without pandas a numpy record
    array of the same columns: PAIR_FIELDS, then SPEARMAN_FIELDS when the pairs were ranked."""
    ranked = pairs[0].spearman is not None
    fields = PAIR_FIELDS + (SPEARMAN_FIELDS if ranked else [])
    rows = [_pair_row(p, ranked) for p in pairs]
    try:
        import pandas
    except ImportError:
        width = max(len(name) for p in pairs for name in (p.a, p.b))
        names = [(field, f"U{width}") for field in fields[:2]]
        return np.rec.array(rows, dtype=names + [(field, np.float64) for field in fields[2:]])
    return pandas.DataFrame(rows, columns=fields)


class Correlograms(tuple):
    """Each variable's Correlogram, in the order of the variables: indexed by position or by the
    variable's name (result.correlograms["ph"]; the first of a name given twice), with the names
    in names."""

    @property
    def names(self):
        """The variables' names, in order."""
        return tuple(c.name for c in self)

    def __getitem__(self, key):
        if isinstance(key, str):
            for correlogram in self:
                if correlogram.name == key:
                    return correlogram
            names = ", ".join(map(repr, self.names))
            raise KeyError(f"no variable {key!r}; the variables are {names}")
        return super().__getitem__(key)

    def moran_frame(self):
        """Moran's I as a pandas DataFrame: a column per variable, named by it (a variable
        named twice has two), and a row per class, indexed by the class number from 1."""
        pandas = _pandas()
        classes = pandas.RangeIndex(1, self[0].card.size + 1, name="class")
        return pandas.DataFrame(np.column_stack([c.moran for c in self]),
                                columns=list(self.names), index=classes)

    def to_frame(self):
        """Every variable's correlogram and class tests in one long pandas DataFrame, a row per
        variable and class (the first variable's classes first): variable, then the columns of
        Correlogram.to_frame()."""
        parts = [c.to_frame() for c in self]
        for c, part in zip(self, parts):
            part.insert(0, "variable", c.name)
        return _pandas().concat(parts, ignore_index=True)


class PairsResult:
    """The corrected test of every pair of several variables, as the command line's run of many
    variables gives them, and the correlograms of the variables from one computation of the
    distance classes.

    Attributes:
        units, unit_pairs: the numbers of sampling units and of their pairs.
        variables: the variables' names, in the order of the columns given.
        pairs: every pair's test, a row per pair (a before b, in the order of the columns):
            a, b (the names), r, df, f, prob, p_value (as in a TestResult), effective_n,
            p_holm (p_value after Holm's correction over the pairs), naive_df, naive_f and
            naive_p_value (the test uncorrected for autocorrelation), and with rank the Spearman
            test's spearman_r, spearman_f, spearman_prob, spearman_p_value and spearman_p_holm;
            a pandas DataFrame, or a numpy record array where pandas is not installed.
        pair_tests: the same tests as a list of PairTest.
        card, upper_limit, mean_distance: the classes, as in a TestResult.
        moran: Moran's I of each class (float64 array, one row per class, column v for
            variable v + 1).
        moran_tests: the test of each class's Moran's I (MoranTests, arrays shaped as moran;
            PermutedMoranTests with permutations).
        correlograms: each variable's Correlogram, in the order of the variables, also by name
            (correlograms["ph"]); correlograms.moran_frame() is moran as a DataFrame with a
            column per variable, correlograms.to_frame() every variable's classes and class
            tests in one long DataFrame, a row per variable and class.
        dropped, dropped_positions, distance_unit: as in a TestResult.
    The arrays are read-only.
    """

    def __init__(self, units, names, computed, tests, pair_tests, *, dropped, distance_unit):
        self.units = units
        self.distance_unit = distance_unit
        self.unit_pairs = units * (units - 1) // 2
        self.variables = names
        self._json = computed["json"]
        self.pair_tests = pair_tests
        self.pairs = _pair_table(pair_tests)
        _take_classes(self, computed, tests, dropped)
        self.correlograms = Correlograms(
            Correlogram(units, name, {**computed, "moran": [moran], "json": variable_json},
                        variable_tests, dropped=dropped, distance_unit=distance_unit)
            for name, moran, variable_tests, variable_json
            in zip(names, computed["moran"], tests, computed["variable_json"]))

    def to_dict(self):
        """The results as the command line's JSON of a run of these variables: units,
        unit_pairs, distance_unit, variables, classes (class, card, upper_limit,
        mean_distance), correlograms (variable, moran, moran_tests) and pairs. (With two
        variables the command line writes the JSON of one pair's test instead, which
        sacorr.test() gives.)"""
        return _from_json(self._json)

    def _most_significant(self):
        """The pair whose test has the smallest p_holm (the first of equals), a PairTest, as
        the command line's plot names it in its title."""
        return min(self.pair_tests, key=lambda pair: pair.p_holm)

    def __repr__(self):
        first = self._most_significant()
        return (f"PairsResult(units={self.units}{_dropped_text(self.dropped)}, "
                f"classes={self.card.size}, variables={self.variables!r}, "
                f"pairs={len(self.pair_tests)}, most_significant={(first.a, first.b)!r}, "
                f"r={first.pearson.value!r}, p_value={first.pearson.p_value!r}, "
                f"effective_n={first.effective_n!r}, p_holm={first.p_holm!r})")


class MultipleResult:
    """The modified F test of the multiple correlation of a response with its predictors
    (Dutilleul, Pelletier and Alpargu 2008), and the Moran's I correlograms of the response and
    of its fitted values, whose corrected df give the effective sample size.

    Attributes:
        units, pairs: the numbers of sampling units and of their pairs.
        response: the response's name (of a pandas Series), or None; predictors: the
            predictors' names, None where one has none.
        r, r_squared: the multiple correlation R (Pearson's r of the response and its fitted
            values from the least-squares fit on an intercept and the predictors) and R^2.
        effective_n: n', the corrected df of the response and the fitted values + 2.
        f, df1, df2, p_value: F = (n' - q - 1) / q * R^2 / (1 - R^2) on q and n' - q - 1
            degrees of freedom, and its exact upper-tail probability.
        fitted: the fitted values (float64 array, one per unit kept).
        card, upper_limit, mean_distance: the classes, as in a TestResult.
        moran: Moran's I of each class (float64 array, one row per class; column 0 the
            response's, column 1 the fitted values').
        moran_tests: the test of each class's Moran's I (MoranTests, arrays shaped as moran;
            PermutedMoranTests with permutations).
        dropped, dropped_positions, distance_unit: as in a TestResult.
    The arrays are read-only.
    """

    def __init__(self, units, response, predictors, computed, tests, *, dropped,
                 distance_unit):
        self.units = units
        self.distance_unit = distance_unit
        self.pairs = units * (units - 1) // 2
        self.response = response
        self.predictors = predictors
        self._json = computed["json"]
        (self.r, self.r_squared, _, self.effective_n, self.f, self.df1, self.df2,
         self.p_value) = computed["multiple"]
        self.fitted = _read_only(computed["fitted"])
        _take_classes(self, computed, tests, dropped)

    def to_dict(self):
        """The results as the command line's JSON of the same run (--multiple): units,
        unit_pairs, distance_unit, response, predictors, classes (class, card, upper_limit,
        mean_distance), correlograms (response and fitted: variable, moran, moran_tests) and
        multiple (r, r_squared, predictors, effective_n, f, df1, df2, p_value)."""
        return _from_json(self._json)

    def to_frame(self):
        """The two correlograms as a pandas DataFrame, one row per class: class, card,
        upper_limit, mean_distance, moran_response and moran_fitted, then the class tests of
        each, their fields ending in _response and _fitted."""
        tests = {f"{field}_{role}": values[:, v] for v, role in enumerate(("response", "fitted"))
                 for field, values in self.moran_tests._asdict().items()}
        return _frame({"class": np.arange(1, self.card.size + 1), "card": self.card,
                       "upper_limit": self.upper_limit, "mean_distance": self.mean_distance,
                       "moran_response": self.moran[:, 0], "moran_fitted": self.moran[:, 1],
                       **tests})

    def __repr__(self):
        return (f"MultipleResult(units={self.units}{_dropped_text(self.dropped)}, "
                f"classes={self.card.size}, predictors={len(self.predictors)}, r={self.r!r}, "
                f"effective_n={self.effective_n!r}, f={self.f!r}, df2={self.df2!r}, "
                f"p_value={self.p_value!r})")
