"""The package's calls: the command line's run, step by step, on the same engine. The data are
checked and converted once (_inputs.py), the engine says whether they can give a test at all,
the class count follows the command line's rules, and the engine computes the correlograms,
df, r, the corrected and uncorrected tests and the tests of the classes; nothing of a statistic
is computed here."""

from typing import NamedTuple

import numpy as np

from . import _inputs, _sacorr
from ._results import Coefficient, Correlogram, TestResult, UncorrectedTest


def _refuse_untestable(data, correlation=True):
    """The engine's refusal of data that can give no test, in the command line's words."""
    found = _sacorr.untestable(data.x, data.y, [c.array for c in data.variables])
    if found is None:
        return
    reason, variable = found
    if reason == "too_few_units":
        # The command line tells of the records left out on a line of its own before this one.
        left_out = f" ({data.dropped.size} with a missing value left out)" if data.dropped.size else ""
        raise ValueError(f"{data.x.size} units; at least {_sacorr.minimum_units} are needed"
                         f"{left_out}")
    if reason == "one_place":
        raise ValueError("every unit is at the same place; no distance separates them")
    name = data.variables[variable].name
    which = f"variable {name!r}" if name is not None else f"variable {variable + 1}"
    if correlation:
        raise ValueError(f"{which} has the same value at every unit; it has no correlation to test")
    raise ValueError(f"{which} has the same value at every unit; it has no correlogram")


class _Data(NamedTuple):
    """The units kept: their coordinates, their variables' columns, and the positions (from 0)
    of the units left out for a missing value."""

    x: np.ndarray
    y: np.ndarray
    variables: list
    dropped: np.ndarray


def _units(variables, coords, missing):
    """The variables and the coordinates as finite columns of one length, the units with a
    missing value refused or, as missing says, left out."""
    drop = _inputs.drops_missing(missing)
    columns = [_inputs.numbers(values, role) for role, values in variables]
    x, y = _inputs.coordinates(coords)
    _inputs.same_length(columns + [x, y])
    kept, dropped = _inputs.complete_units([x, y, *columns], drop)
    units = kept[0].array.size
    if units > _sacorr.largest_run:
        raise ValueError(f"{units} units: at most {_sacorr.largest_run} are taken")
    return _Data(kept[0].array, kept[1].array, kept[2:], dropped)


def _class_options(units, classes, limits, moran, pair_classes):
    """The class count and the arrays of the options, by the command line's rules: the count
    given, or the number of limits or of Moran's I coefficients given (which must then agree),
    else Sturges' rule on the number of pairs."""
    counts = {}
    upper = given = None
    if limits is not None:
        upper = _inputs.class_values(_inputs.column(limits, "limits"))
        counts["limits"] = upper.size
    if moran is not None:
        first, second = _inputs.column_pair(moran, "moran", "moran1", "moran2")
        _inputs.same_length([first, second])
        given = [_inputs.class_values(first), _inputs.class_values(second)]
        counts["moran"] = given[0].size
    if classes is not None:
        count = _inputs.class_count(classes)
        for role, size in counts.items():
            if size != count:
                raise ValueError(f"classes={count}, but {role} has {size} classes")
    elif len(set(counts.values())) > 1:
        raise ValueError(f"moran has {counts['moran']} classes, but limits has "
                         f"{counts['limits']}")
    elif counts:
        count = next(iter(counts.values()))
    else:
        count = _sacorr.sturges_class_count(units * (units - 1) // 2)
    pairs = None if pair_classes is None else _inputs.pair_classes(pair_classes, units, count)
    return count, upper, given, pairs


def _tested(value, df, from_data=None):
    f, prob = _sacorr.corrected_test(value, df)
    return Coefficient(value, df, f, prob, _sacorr.exact_test(value, df)[2], from_data)


def _spearman_option(spearman, rank):
    """The Spearman coefficient given, or None; both it and rank ask for one coefficient twice."""
    if not isinstance(rank, (bool, np.bool_)):
        raise TypeError(f"rank: True or False is needed, not {rank!r}")
    if rank and spearman is not None:
        raise ValueError("rank and spearman both give the Spearman coefficient; use one of them")
    return _inputs.spearman_coefficient(spearman)


def _class_tests(variables, computed, moran_given):
    """Each variable's class tests, when its correlogram was computed from its values (none
    for Moran's I given, as the command line has none then)."""
    if moran_given:
        return None
    return [_sacorr.moran_class_tests(values, moran, computed["card"], computed["partner_squares"])
            for values, moran in zip(variables, computed["moran"])]


def test(v1, v2, coords, *, classes=None, limits=None, moran=None, pair_classes=None,
         spearman=None, rank=False, missing="refuse", threads=None):
    """Test the Pearson correlation of two variables with degrees of freedom corrected for
    spatial autocorrelation (Dutilleul 1993), from the Moran's I correlograms of both.

    The same computation as the program's run (`sacorr -f json`) on the same data and options,
    by the same engine: the results agree to the last bit.

    Parameters:
        v1, v2: the two variables, one value per sampling unit: numpy arrays, lists, pandas
            Series (whose names are carried into the results) or DataFrame columns.
        coords: the units' map coordinates: an (n, 2) array, a DataFrame of two columns, a
            pair (x, y) of columns, or point geometries (a geopandas GeoSeries, or a
            GeoDataFrame, whose geometry is taken). Distances are Euclidean: use projected
            coordinates.
        classes: the number of distance classes (1 to 64). By default the number of limits or
            of Moran's I coefficients given, else Sturges' rule on the number of pairs
            (12 classes for 60 units, 17 for 400).
        limits: the upper limit of each distance class, class 1 first, in place of classes of
            equal width from 0 to the largest distance. A pair belongs to the first class whose
            limit its distance does not exceed; pairs beyond every limit are in no class.
        moran: Moran's I of each class for both variables, used in place of the correlograms
            computed from the data: a (classes, 2) array, a DataFrame of two columns or a pair of
            columns.
        pair_classes: the class of every pair of units (0 for none), in place of classes from
            the distances: n(n - 1)/2 whole numbers in pair order, (0,1), (0,2), ..., (0,n-1),
            (1,2), ..., or an (n, n) matrix whose upper triangle is read; with missing="drop",
            n and the pairs are those of the units kept. The limits, when given too, are only
            reported.
        spearman: a Spearman coefficient computed elsewhere, to be tested with the same df.
        rank: True to test Spearman's coefficient computed from the data (average ranks for
            ties) with the same df, in place of one given.
        missing: "refuse" (the default) to refuse a missing value (NaN, None, pandas' NA, a
            missing geometry) among the variables and coordinates, "drop" to leave out the
            units that have one, as the command line's --missing; the result's dropped and
            dropped_positions tell which.
        threads: the most threads the computation takes, the calling one included; by default
            every processor this process may use. No result depends on it.

    Returns:
        A TestResult: r, df, f, prob and p_value of the Pearson coefficient, effective_n,
        naive (the test uncorrected for autocorrelation), spearman, the correlograms (card,
        upper_limit, moran), each class's mean_distance and moran_tests, the units dropped,
        and to_dict(), the command line's JSON as a dict.

    Raises:
        TypeError: a value that is not a number (text, a boolean), an option of the wrong type.
        ValueError: a missing value (unless dropped) or an infinite one, columns of different
            lengths, fewer than 3 units, a variable with one value at every unit, every unit at
            one place, a geometry that is not a point, more than 100,000 units, options that
            disagree or are out of range, both rank and spearman given; the message says which
            and where (the position from 0 and the column), as the command line does.
        MemoryError: the memory for the computation's tables cannot be had.

    The computation releases the interpreter's lock: other Python threads run meanwhile, and
    several calls may run at once.
    """
    data = _units([("v1", v1), ("v2", v2)], coords, missing)
    _refuse_untestable(data)
    count, upper, given, pairs = _class_options(data.x.size, classes, limits, moran, pair_classes)
    given_spearman = _spearman_option(spearman, rank)
    variables = [c.array for c in data.variables]
    computed = _sacorr.correlograms(data.x, data.y, variables, count, upper, given, pairs,
                                    _inputs.thread_count(threads), True)
    df = computed["df"]
    r = _sacorr.pearson_correlation(variables[0], variables[1])
    pearson = _tested(r, df)
    if rank:
        given_spearman = _sacorr.spearman_correlation(variables[0], variables[1])
    spearman_test = None if given_spearman is None else _tested(given_spearman, df, bool(rank))
    effective_n = _sacorr.effective_sample_size(df)
    naive = UncorrectedTest(*_sacorr.uncorrected_test(r, data.x.size))
    return TestResult(data.x.size, tuple(c.name for c in data.variables), computed, pearson,
                      spearman_test, effective_n=effective_n, naive=naive,
                      moran_tests=_class_tests(variables, computed, given is not None),
                      dropped=data.dropped)


# A call, not a test for pytest to collect where a test module imports it by name.
test.__test__ = False


def correlogram(values, coords, *, classes=None, limits=None, pair_classes=None,
                missing="refuse", threads=None):
    """Moran's I correlogram of one variable over distance classes, with each class's mean
    distance and the test of its Moran's I, as the program computes them for each variable of
    a test (`sacorr -f json`, or --tests).

    Parameters:
        values: the variable, one value per sampling unit (array, list or pandas Series).
        coords: the units' map coordinates: an (n, 2) array, a DataFrame of two columns, a
            pair (x, y) of columns, or point geometries.
        classes, limits, pair_classes, missing, threads: as for sacorr.test().

    Returns:
        A Correlogram: card, upper_limit, moran, mean_distance and moran_tests, one entry per
        class, the units dropped, and to_dict().

    Raises:
        TypeError, ValueError, MemoryError: as sacorr.test() does.
    """
    data = _units([("values", values)], coords, missing)
    _refuse_untestable(data, correlation=False)
    count, upper, _, pairs = _class_options(data.x.size, classes, limits, None, pair_classes)
    variable = data.variables[0].array
    # The engine gives the correlograms of two variables with their df: the same one twice.
    computed = _sacorr.correlograms(data.x, data.y, [variable] * 2, count, upper, None, pairs,
                                    _inputs.thread_count(threads), True)
    tests = _sacorr.moran_class_tests(variable, computed["moran"][0], computed["card"],
                                      computed["partner_squares"])
    return Correlogram(data.x.size, data.variables[0].name, computed, tests, dropped=data.dropped)
