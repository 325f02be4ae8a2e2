"""The package's calls: the command line's run, step by step, on the same engine. The data are
checked and converted once (_inputs.py), the engine says whether they can give a test at all,
the class count follows the command line's rules, and the engine computes the correlograms,
df, r, the corrected and uncorrected tests and the tests of the classes; nothing of a statistic
is computed here."""

import numpy as np

from . import _inputs, _sacorr
from ._results import Coefficient, Correlogram, TestResult, UncorrectedTest


def _refuse_untestable(x, y, columns, correlation=True):
    """The engine's refusal of data that can give no test, in the command line's words."""
    found = _sacorr.untestable(x, y, [c.array for c in columns])
    if found is None:
        return
    reason, variable = found
    if reason == "too_few_units":
        raise ValueError(f"{x.size} units; at least {_sacorr.minimum_units} are needed")
    if reason == "one_place":
        raise ValueError("every unit is at the same place; no distance separates them")
    name = columns[variable].name
    which = f"variable {name!r}" if name is not None else f"variable {variable + 1}"
    if correlation:
        raise ValueError(f"{which} has the same value at every unit; it has no correlation to test")
    raise ValueError(f"{which} has the same value at every unit; it has no correlogram")


def _units(variables, coords):
    """The variables and the coordinates as columns of one length: x, y and the variables."""
    columns = [_inputs.column(values, role) for role, values in variables]
    x, y = _inputs.column_pair(coords, "coords", "x", "y")
    _inputs.same_length(columns + [x, y])
    if x.array.size > _sacorr.largest_run:
        raise ValueError(f"{x.array.size} units: at most {_sacorr.largest_run} are taken")
    return x.array, y.array, columns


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
         spearman=None, rank=False, threads=None):
    """Test the Pearson correlation of two variables with degrees of freedom corrected for
    spatial autocorrelation (Dutilleul 1993), from the Moran's I correlograms of both.

    The same computation as the program's run (`sacorr -f json`) on the same data and options,
    by the same engine: the results agree to the last bit.

    Parameters:
        v1, v2: the two variables, one value per sampling unit: numpy arrays, lists, pandas
            Series (whose names are carried into the results) or DataFrame columns.
        coords: the units' map coordinates: an (n, 2) array, a DataFrame of two columns, or a
            pair (x, y) of columns. Distances are Euclidean: use projected coordinates.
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
            (1,2), ..., or an (n, n) matrix whose upper triangle is read. The limits, when given
            too, are only reported.
        spearman: a Spearman coefficient computed elsewhere, to be tested with the same df.
        rank: True to test Spearman's coefficient computed from the data (average ranks for
            ties) with the same df, in place of one given.
        threads: the most threads the computation takes, the calling one included; by default
            every processor this process may use. No result depends on it.

    Returns:
        A TestResult: r, df, f, prob and p_value of the Pearson coefficient, effective_n,
        naive (the test uncorrected for autocorrelation), spearman, the correlograms (card,
        upper_limit, moran), each class's mean_distance and moran_tests, and to_dict(), the
        command line's JSON as a dict.

    Raises:
        TypeError: a value that is not a number (text, a boolean), an option of the wrong type.
        ValueError: a missing (NaN) or infinite value, columns of different lengths, fewer than
            3 units, a variable with one value at every unit, every unit at one place, more than
            100,000 units, options that disagree or are out of range; the message says which,
            as the command line does; both rank and spearman given.
        MemoryError: the memory for the computation's tables cannot be had.

    The computation releases the interpreter's lock: other Python threads run meanwhile, and
    several calls may run at once.
    """
    x, y, columns = _units([("v1", v1), ("v2", v2)], coords)
    _refuse_untestable(x, y, columns)
    count, upper, given, pairs = _class_options(x.size, classes, limits, moran, pair_classes)
    given_spearman = _spearman_option(spearman, rank)
    variables = [c.array for c in columns]
    computed = _sacorr.correlograms(x, y, variables, count, upper, given, pairs,
                                    _inputs.thread_count(threads), True)
    df = computed["df"]
    r = _sacorr.pearson_correlation(variables[0], variables[1])
    pearson = _tested(r, df)
    if rank:
        given_spearman = _sacorr.spearman_correlation(variables[0], variables[1])
    spearman_test = None if given_spearman is None else _tested(given_spearman, df, bool(rank))
    effective_n = _sacorr.effective_sample_size(df)
    naive = UncorrectedTest(*_sacorr.uncorrected_test(r, x.size))
    return TestResult(x.size, tuple(c.name for c in columns), computed, pearson, spearman_test,
                      effective_n=effective_n, naive=naive,
                      moran_tests=_class_tests(variables, computed, given is not None))


# A call, not a test for pytest to collect where a test module imports it by name.
test.__test__ = False


def correlogram(values, coords, *, classes=None, limits=None, pair_classes=None, threads=None):
    """Moran's I correlogram of one variable over distance classes, as the program computes it
    for each variable of a test.

    Parameters:
        values: the variable, one value per sampling unit (array, list or pandas Series).
        coords: the units' map coordinates: an (n, 2) array, a DataFrame of two columns, or a
            pair (x, y) of columns.
        classes, limits, pair_classes, threads: as for sacorr.test().

    Returns:
        A Correlogram: card, upper_limit and moran, one entry per class, and to_dict().

    Raises:
        TypeError, ValueError, MemoryError: as sacorr.test() does.
    """
    x, y, columns = _units([("values", values)], coords)
    _refuse_untestable(x, y, columns, correlation=False)
    count, upper, _, pairs = _class_options(x.size, classes, limits, None, pair_classes)
    # The engine gives the correlograms of two variables with their df: the same one twice.
    computed = _sacorr.correlograms(x, y, [columns[0].array] * 2, count, upper, None, pairs,
                                    _inputs.thread_count(threads), False)
    return Correlogram(x.size, columns[0].name, computed)
