"""The package's calls: the command line's run, step by step, on the same engine. The data are
checked and converted once (_inputs.py), the engine says whether they can give a test at all,
the class count follows the command line's rules, and the engine computes the correlograms,
df, r, the corrected and uncorrected tests and the tests of the classes; nothing of a statistic
is computed here."""

import warnings
from typing import NamedTuple, Optional

import numpy as np

from . import _inputs, _sacorr
from ._results import (Coefficient, Correlogram, MultipleResult, PairTest, PairsResult,
                       TestResult, UncorrectedTest)


class MergedClassesWarning(UserWarning):
    """Equal-frequency limits coincide (many pairs at one distance), and their classes are
    merged: the result has fewer classes than asked for, as the command line warns."""


class PairsLeftOutWarning(UserWarning):
    """Some pairs belong to no class (beyond the largest limit given, or beyond the largest
    computed limit by its rounding) and are left out of the correlograms and df, as the command
    line warns."""


class GeographicNamesWarning(UserWarning):
    """Coordinates whose names are a longitude's or a latitude's (lon, long, lng, longitude,
    lat, latitude, in any case) are taken as planar, without great_circle saying so: the
    distances are then in degrees on the plane, as the command line warns without
    --great-circle or --planar. great_circle=True measures them along the earth, and
    great_circle=False says planar distances are meant."""


class _Scheme(NamedTuple):
    """How the distances are measured and the classes formed from them: great-circle distances
    or planar ones (None until the coordinates settle it), a maximum distance or none, equal
    frequencies or equal widths."""

    great_circle: Optional[bool]
    max_distance: Optional[float]
    equal_frequency: bool


def _distance_unit(scheme):
    """The unit of the distances as the results name it: km for great-circle distances, None
    for planar ones, whose unit the data do not say."""
    return "km" if scheme.great_circle else None


def _scheme(great_circle, max_distance, equal_frequency, limits, pair_classes):
    """The options of distances and class schemes, checked as the command line checks them
    before it reads any data: limits or the classes of the pairs make the classes themselves,
    which a maximum distance or equal frequencies would form otherwise."""
    scheme = _Scheme(_inputs.flag_or_none(great_circle, "great_circle"),
                     _inputs.distance(max_distance),
                     _inputs.flag(equal_frequency, "equal_frequency"))
    conflict = _sacorr.scheme_conflict(scheme.equal_frequency, scheme.max_distance,
                                       limits is not None, pair_classes is not None)
    if conflict is not None:
        raise ValueError(conflict)
    return scheme


def _named_text(found, columns, named):
    """"columns 'lon' and 'lat' (x and y) are named as a longitude and a latitude", of those of
    x and y (0 and 1) that `columns` lists."""
    coordinate = (found.x, found.y)
    names = " and ".join(repr(str(coordinate[k].name)) for k in columns)
    roles = " and ".join("xy"[k] for k in columns)
    kinds = " and ".join(f"a {named[k]}" for k in columns)
    if len(columns) == 1:
        return f"column {names} ({roles}) is named as {kinds}"
    return f"columns {names} ({roles}) are named as {kinds}"


def _great_circle_of(scheme, found):
    """Whether the distances are great-circle ones: as great_circle says, or else as the points'
    coordinate system says (geographic: great-circle; projected, or none: planar). A projected
    system is refused with great_circle=True, since its x and y are no longitudes and
    latitudes."""
    crs = found.crs
    if crs is None:
        return bool(scheme.great_circle)
    if scheme.great_circle is None:
        return bool(crs.is_geographic)
    if scheme.great_circle and not crs.is_geographic:
        raise ValueError(f"coords: the points' coordinate system ({getattr(crs, 'name', crs)}) is "
                         "not geographic; great_circle=True takes longitudes and latitudes")
    return scheme.great_circle


def _distances_settled(scheme, found):
    """The scheme with its kind of distances settled from the coordinates found, as the command
    line settles it from --great-circle, --planar and the names of the columns: x and y named as
    a longitude or a latitude are refused the wrong way round on the sphere, and said by a
    GeographicNamesWarning on the plane unless great_circle=False says planar distances are
    meant."""
    great_circle = _great_circle_of(scheme, found)
    named = [_inputs.named_as(c.name) for c in (found.x, found.y)]
    if great_circle:
        wrong = [k for k in (0, 1) if named[k] == ("latitude", "longitude")[k]]
        if wrong:
            raise ValueError(f"coords: {_named_text(found, wrong, named)}; great_circle=True "
                             "takes x as the longitude and y as the latitude: give the columns "
                             "as longitude then latitude")
    elif scheme.great_circle is None:
        shown = [k for k in (0, 1) if named[k] is not None]
        if shown:
            # Said at the user's call, which this function is called by.
            warnings.warn(f"coords: {_named_text(found, shown, named)}, but the distances are "
                          "planar; great_circle=True gives great-circle distances in km, and "
                          "great_circle=False says planar ones are meant", GeographicNamesWarning,
                          stacklevel=3)
    return scheme._replace(great_circle=great_circle)


def _variable_labels(data):
    """The variables as messages name them: 'name', or their number from 1 without a name."""
    return [repr(c.name) if c.name is not None else str(k + 1)
            for k, c in enumerate(data.variables)]


def _where(data):
    """Where a unit's coordinate is, as messages name it: its position in the data given and
    the coordinate's column."""
    return lambda unit, k: _inputs.at_position(data.coordinate_labels[k], data.given_position(unit))


def _refuse_untestable(data, great_circle, correlation=True, multiple=False):
    """The run layer's refusal of data that can give no test, in its words."""
    found = _sacorr.refusal_of_units(data.x, data.y, [c.array for c in data.variables],
                                     great_circle, not correlation, _where(data),
                                     _variable_labels(data), multiple)
    if found is None:
        return
    reason, message = found
    if reason == "too_few_units" and data.dropped.size:
        # The command line tells of the records left out on a line of its own before this one.
        message += f" ({data.dropped.size} with a missing value left out)"
    raise ValueError(message)


class _Data(NamedTuple):
    """The units kept: their coordinates, their variables' columns, and the positions (from 0)
    of the units left out for a missing value; how messages name the coordinates."""

    x: np.ndarray
    y: np.ndarray
    variables: list
    dropped: np.ndarray
    coordinate_labels: tuple

    def given_position(self, unit):
        """The position (from 0) in the data given of a unit kept."""
        return int(np.delete(np.arange(self.x.size + self.dropped.size), self.dropped)[unit])


def _units(variables, x, y, drop):
    """The variables and the coordinates (columns of numbers) as finite columns of one length,
    the units with a missing value refused or, with `drop`, left out."""
    _inputs.same_length(variables + [x, y])
    kept, dropped = _inputs.complete_units([x, y, *variables], drop)
    return _Data(kept[0].array, kept[1].array, kept[2:], dropped, (x.label, y.label))


def _given_units(variables, found, missing):
    """_units() of variables given by their roles and of the coordinates found."""
    drop = _inputs.drops_missing(missing)
    columns = [_inputs.numbers(values, role) for role, values in variables]
    return _units(columns, found.x, found.y, drop)


def _class_options(data, scheme, threads, classes, limits, moran, pair_classes):
    """The class count and the arrays of the options, by the command line's rules: the count
    given, or the number of limits or of Moran's I coefficients given (which must then agree),
    else Sturges' rule on the number of pairs in classes."""
    units = data.x.size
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
        count = _sacorr.class_count(data.x, data.y, scheme.max_distance, scheme.great_circle,
                                    threads)
    pairs = None if pair_classes is None else _inputs.pair_classes(pair_classes, units, count)
    return count, upper, given, pairs


def _spearman_option(spearman, rank):
    """The Spearman coefficient given, or None; both it and rank ask for one coefficient twice."""
    if _inputs.flag(rank, "rank") and spearman is not None:
        raise ValueError("rank and spearman both give the Spearman coefficient; use one of them")
    return _inputs.spearman_coefficient(spearman)


# The warning of each notice of the run layer, by its kind.
_NOTICE_WARNINGS = {"left_out": PairsLeftOutWarning, "merged": MergedClassesWarning}


def _correlograms(data, variables, scheme, threads, classes, limits=None, moran=None,
                  pair_classes=None, spearman=None, correlogram_only=False, names=None,
                  permuted=(0, _inputs.DEFAULT_SEED), multiple=False, shown=None):
    """The run layer's run of the variables (columns of the units kept), with the class count
    and the options settled as the command line settles them: the correlograms, the tests of
    every pair and each class, the report's JSON of them (of every pair when `names` are
    given, else of the call's own variables, or those `shown`), and the notices of the run
    said as warnings at the user's call (this function and the call are below it). `permuted`
    is the permutations' number and seed; `multiple` asks for the multiple correlation of the
    first variable with the others."""
    count, upper, given, pairs = _class_options(data, scheme, threads, classes, limits, moran,
                                                pair_classes)
    computed = _sacorr.compute(data.x, data.y, variables, count, upper, given, pairs,
                               scheme.equal_frequency, scheme.max_distance, scheme.great_circle,
                               threads, spearman, correlogram_only, _where(data),
                               _variable_labels(data),
                               _json_names(data, names, correlogram_only) if shown is None
                               else shown,
                               _distance_unit(scheme) or "", names is not None, *permuted,
                               multiple)
    for kind, message in computed["notices"]:
        warnings.warn(message, _NOTICE_WARNINGS[kind], stacklevel=3)
    return computed


def _permutations(permutations, seed, moran=None):
    """The permutations' number and seed, checked as the command line checks them: Moran's I
    given leaves no values to permute."""
    permuted = _inputs.permutation_options(permutations, seed)
    if permuted[0] and moran is not None:
        raise ValueError("permutations permutes the data's values, but moran gives the "
                         "coefficients; leave one of them out")
    return permuted


def _json_names(data, names, correlogram_only):
    """The variables' names in the JSON: those given, else the call's variables' own, Variable
    1 and 2 where one has none, as for a file without a header."""
    if names is not None:
        return list(names)
    named = [f"Variable {v + 1}" if c.name is None else str(c.name)
             for v, c in enumerate(data.variables)]
    return named[:1] if correlogram_only else named


def _coefficient(values, from_data=None):
    """A tested coefficient of the run layer's: value, df, f, prob and p_value."""
    return Coefficient(*values, from_data)


def _class_tests(computed, moran_given):
    """Each variable's class tests (none for Moran's I given, as the command line has none
    then)."""
    return None if moran_given else computed["class_tests"]


def test(v1, v2, coords, *, classes=None, limits=None, moran=None, pair_classes=None,
         spearman=None, rank=False, great_circle=None, max_distance=None, equal_frequency=False,
         missing="refuse", threads=None, permutations=None, seed=None):
    """Test the Pearson correlation of two variables with degrees of freedom corrected for
    spatial autocorrelation (Dutilleul 1993), from the Moran's I correlograms of both.

    The same computation as the program's run (`sacorr -f json`) on the same data and options,
    by the same engine: the results agree to the last bit.

    Parameters:
        v1, v2: the two variables, one value per sampling unit: numpy arrays, lists, pandas
            Series (whose names are carried into the results) or DataFrame columns.
        coords: the units' map coordinates: an (n, 2) array, a DataFrame of two columns, a
            pair (x, y) of columns, or point geometries (a geopandas GeoSeries, or a
            GeoDataFrame, whose geometry is taken). Distances are Euclidean, in the unit of the
            coordinates, unless great_circle is True or the points' coordinate system is
            geographic.
        classes: the number of distance classes (1 to 64). By default the number of limits or
            of Moran's I coefficients given, else Sturges' rule on the number of pairs in
            classes (12 classes for 60 units, 17 for 400; with max_distance, of the pairs
            within it).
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
        great_circle: True when the coordinates are longitude (x) and latitude (y) in degrees,
            east and north positive: the distances are then along the earth's surface, in km
            (a sphere of radius 6371.0088 km), as are limits and max_distance. A longitude
            outside [-360, 360] or a latitude outside [-90, 90] is refused, and so are columns
            named the other way round (x named lat or latitude, y lon, long, lng or longitude).
            False for planar distances. None (the default): as the data say, great-circle
            distances for point geometries whose coordinate system is geographic
            (crs.is_geographic, such as EPSG:4326), planar ones for any other coordinates, with
            a GeographicNamesWarning when columns so named are taken as planar.
        max_distance: pairs farther apart than this are in no class; classes of equal width
            span 0 to it, the last limit being the distance itself, and Sturges' rule counts the
            pairs within it. Not with limits or pair_classes.
        equal_frequency: True for classes of about equal numbers of pairs (of those within
            max_distance, when given): limit k of n classes is the distance of rank ceil(k N / n)
            among the N pairs in increasing order, the last the largest. Limits that coincide
            (many pairs at one distance) are one and their classes one class, which a
            MergedClassesWarning says. Not with limits or pair_classes.
        missing: "refuse" (the default) to refuse a missing value (NaN, None, pandas' NA, a
            missing geometry) among the variables and coordinates, "drop" to leave out the
            units that have one, as the command line's --missing; the result's dropped and
            dropped_positions tell which.
        threads: the most threads the computation takes, the calling one included; by default
            every processor this process may use. No result depends on it.
        permutations: also test each class's Moran's I against this many permutations of the
            units (1 to 1,000,000; not with moran): moran_tests is then PermutedMoranTests,
            with p_sim, the two-sided pseudo p-value, and p_sim_holm, its Holm's correction
            over the classes, as the command line's --permutations. The permuted columns join the variables in the
            engine's one pass over the pairs.
        seed: the seed of the permutations (a whole number from 0 to 2**64 - 1, default
            12345): the permutations come from the program's own generator (SplitMix64, indices
            by Lemire's rejection method), the same on every platform and thread count.

    Returns:
        A TestResult: r, df, f, prob and p_value of the Pearson coefficient, effective_n,
        naive (the test uncorrected for autocorrelation), spearman, the correlograms (card,
        upper_limit, moran), each class's mean_distance and moran_tests, the units dropped,
        distance_unit ("km" for great-circle distances, else None) and to_dict(), the command
        line's JSON as a dict.

    Raises:
        TypeError: a value that is not a number (text, a boolean), an option of the wrong type.
        ValueError: a missing value (unless dropped) or an infinite one, columns of different
            lengths, fewer than 3 units, a variable with one value at every unit, every unit at
            one place, a longitude or latitude out of range, no pair within max_distance, a
            geometry that is not a point, more than 2,147,483,647 units (the most the engine counts
            exactly), great_circle=True beside points of a projected coordinate system or
            columns named as latitude then longitude, options that disagree or are
            out of range (both rank and spearman, limits or pair_classes beside max_distance or
            equal_frequency, moran for more classes than equal frequencies leave); the message
            says which and where (the position from 0 and the column), as the command line does.
        MemoryError: the memory for the computation's tables cannot be had.

    Warns:
        MergedClassesWarning: equal-frequency classes merged, as the command line warns.
        PairsLeftOutWarning: pairs beyond the largest limit, given or computed, left out of the
            correlograms and df, as the command line warns.
        GeographicNamesWarning: columns named as a longitude or a latitude taken as planar
            coordinates without great_circle=False, as the command line warns without --planar.

    The computation releases the interpreter's lock: other Python threads run meanwhile, and
    several calls may run at once. Ctrl-C stops it with KeyboardInterrupt.
    """
    scheme = _scheme(great_circle, max_distance, equal_frequency, limits, pair_classes)
    found = _inputs.coordinates(coords)
    scheme = _distances_settled(scheme, found)
    data = _given_units([("v1", v1), ("v2", v2)], found, missing)
    _refuse_untestable(data, scheme.great_circle)
    given_spearman = _spearman_option(spearman, rank)
    threads = _inputs.thread_count(threads)
    permuted = _permutations(permutations, seed, moran)
    variables = [c.array for c in data.variables]
    computed = _correlograms(data, variables, scheme, threads, classes, limits, moran,
                             pair_classes, "rank" if rank else given_spearman, permuted=permuted)
    _, _, pearson, effective_n, _, naive, spearman_test, _ = computed["pairs"][0]
    spearman_test = None if spearman_test is None else _coefficient(spearman_test, bool(rank))
    return TestResult(data.x.size, tuple(c.name for c in data.variables), computed,
                      _coefficient(pearson), spearman_test, effective_n=effective_n,
                      naive=UncorrectedTest(*naive),
                      moran_tests=_class_tests(computed, moran is not None),
                      dropped=data.dropped, distance_unit=_distance_unit(scheme))


# A call, not a test for pytest to collect where a test module imports it by name.
test.__test__ = False


def correlogram(values, coords, *, classes=None, limits=None, pair_classes=None,
                great_circle=None, max_distance=None, equal_frequency=False, missing="refuse",
                threads=None, permutations=None, seed=None):
    """Moran's I correlogram of one variable over distance classes, with each class's mean
    distance and the test of its Moran's I, as the program computes them for each variable of
    a test (`sacorr -f json`, or --tests).

    Parameters:
        values: the variable, one value per sampling unit (array, list or pandas Series).
        coords: the units' map coordinates: an (n, 2) array, a DataFrame of two columns, a
            pair (x, y) of columns, or point geometries.
        classes, limits, pair_classes, great_circle, max_distance, equal_frequency, missing,
        threads, permutations, seed: as for sacorr.test().

    Returns:
        A Correlogram: card, upper_limit, moran, mean_distance and moran_tests, one entry per
        class, the units dropped, distance_unit and to_dict().

    Raises:
        TypeError, ValueError, MemoryError: as sacorr.test() does.

    Warns:
        MergedClassesWarning, PairsLeftOutWarning, GeographicNamesWarning: as sacorr.test()
            does.
    """
    scheme = _scheme(great_circle, max_distance, equal_frequency, limits, pair_classes)
    found = _inputs.coordinates(coords)
    scheme = _distances_settled(scheme, found)
    data = _given_units([("values", values)], found, missing)
    _refuse_untestable(data, scheme.great_circle, correlation=False)
    variable = data.variables[0].array
    permuted = _permutations(permutations, seed)
    # The engine gives the correlograms of two variables with their df: the same one twice.
    computed = _correlograms(data, [variable] * 2, scheme, _inputs.thread_count(threads), classes,
                             limits, pair_classes=pair_classes, correlogram_only=True,
                             permuted=permuted)
    tests = computed["class_tests"][0]
    return Correlogram(data.x.size, data.variables[0].name, computed, tests, dropped=data.dropped,
                       distance_unit=_distance_unit(scheme))


def _pair_coefficient(values):
    """A pair's tested coefficient, its df and Holm's probabilities numpy's floats, as the
    arrays of the pairs give them."""
    value, df, *test = values
    return Coefficient(value, np.float64(df), *test)


def _pair_tests(names, computed):
    """The run layer's test of every pair (a, b), a < b, in the command line's order, as
    PairTests."""
    return [PairTest(names[a], names[b], _pair_coefficient(pearson), effective_n,
                     np.float64(p_holm), UncorrectedTest(*naive),
                     None if spearman is None else _pair_coefficient(spearman),
                     None if spearman_holm is None else np.float64(spearman_holm))
            for a, b, pearson, effective_n, p_holm, naive, spearman, spearman_holm
            in computed["pairs"]]


def test_all(frame_or_array, columns, coords, *, classes=None, limits=None, pair_classes=None,
             rank=False, great_circle=None, max_distance=None, equal_frequency=False,
             missing="refuse", threads=None, permutations=None, seed=None):
    """Test the Pearson correlation of every pair of the variables named, each with degrees of
    freedom corrected for spatial autocorrelation, and Holm's correction over the pairs: the
    command line's run of many variables (`sacorr -f json --columns X,Y,V1,...,Vk`), by the
    same engine, to the last bit. The distances, the classes and the counts are computed once;
    each variable adds its own correlogram, each pair its r and a df from the counts. Moran's I
    given and a Spearman coefficient computed elsewhere are of one pair: sacorr.test() takes
    them.

    Parameters:
        frame_or_array: the units' table: a pandas DataFrame, or a 2-D array with a row per
            unit.
        columns: the variables, two or more: labels of the frame's columns, or numbers (from
            0) of the array's. Their names in the results are the frame's labels, or Variable 1,
            Variable 2, ... for an array, as the command line names the variables of a file
            without a header.
        coords: the units' map coordinates: two labels or numbers of the table's columns
            (x, y), or anything sacorr.test() takes (an (n, 2) array, a DataFrame of two
            columns, a pair of columns, point geometries).
        rank: True to test every pair's Spearman coefficient computed from the data with the
            pair's df, and Holm's correction over those tests (`--rank`).
        classes, limits, pair_classes, great_circle, max_distance, equal_frequency, missing,
        threads, permutations, seed: as for sacorr.test(); missing="drop" leaves out the units
            with a missing value in any of the columns named or the coordinates; every variable
            is permuted by the same permutations of the units.

    Returns:
        A PairsResult: pairs, the table of every pair's test (a, b, r, df, f, prob, p_value,
        effective_n, p_holm, the uncorrected test and with rank the Spearman test), the classes (card, upper_limit, mean_distance), each variable's
        Moran's I (moran, a column per variable) and correlogram with its class tests
        (correlograms), the units dropped, distance_unit and to_dict(), the command line's
        JSON as a dict.

    Raises:
        TypeError, ValueError, MemoryError: as sacorr.test() does; also a column that the
            table does not have.

    Warns:
        MergedClassesWarning, PairsLeftOutWarning, GeographicNamesWarning: as sacorr.test()
            does.
    """
    scheme = _scheme(great_circle, max_distance, equal_frequency, limits, pair_classes)
    rank = _inputs.flag(rank, "rank")
    drop = _inputs.drops_missing(missing)
    table = _inputs.table(frame_or_array, columns, coords)
    scheme = _distances_settled(scheme, table.coords)
    data = _units(table.variables, table.coords.x, table.coords.y, drop)
    _refuse_untestable(data, scheme.great_circle)
    variables = [c.array for c in data.variables]
    permuted = _permutations(permutations, seed)
    computed = _correlograms(data, variables, scheme, _inputs.thread_count(threads), classes,
                             limits, pair_classes=pair_classes, spearman="rank" if rank else None,
                             names=table.names, permuted=permuted)
    return PairsResult(data.x.size, table.names, computed, _class_tests(computed, False),
                       _pair_tests(table.names, computed), dropped=data.dropped,
                       distance_unit=_distance_unit(scheme))


test_all.__test__ = False


def _predictor_columns(x):
    """The predictors given as one column, a 2-D array of a column per predictor, a DataFrame,
    or a list of columns: (role, values) pairs, each named by its label or Series name."""
    if _inputs._is_frame(x):
        return [(f"x[{label!r}]", x[label]) for label in x.columns]
    if isinstance(x, (list, tuple)) and x and all(np.ndim(c) == 1 for c in x):
        return [(f"x[{k}]", c) for k, c in enumerate(x)]
    shape = np.shape(x)
    if len(shape) == 2:
        array = np.asarray(x)
        return [(f"x[:, {k}]", array[:, k]) for k in range(shape[1])]
    return [("x", x)]


def multiple_test(y, x, coords, *, classes=None, limits=None, pair_classes=None,
                  great_circle=None, max_distance=None, equal_frequency=False, missing="refuse",
                  threads=None, permutations=None, seed=None):
    """Test the multiple correlation of a response with several predictors by the modified F
    test (Dutilleul, Pelletier and Alpargu 2008), its degrees of freedom corrected by the
    effective sample size of the response and its fitted values: the command line's
    `sacorr --multiple` (the first variable of --columns the response), by the same engine, to
    the last bit.

    The response is fitted by ordinary least squares on an intercept and the predictors
    (a QR decomposition with column pivoting); R is Pearson's r of the response and the fitted
    values; n' is the corrected df of the two, from their correlograms on the call's classes,
    + 2; F = (n' - q - 1) / q * R^2 / (1 - R^2) is tested on q and n' - q - 1 degrees of
    freedom, exactly at fractional df.

    Parameters:
        y: the response, one value per unit (array, list or pandas Series).
        x: the q predictors: one column, an (n, q) array, a DataFrame of q columns (its labels
            name them) or a list of columns.
        coords: the units' map coordinates, as sacorr.test() takes them.
        classes, limits, pair_classes, great_circle, max_distance, equal_frequency, missing,
        threads, permutations, seed: as for sacorr.test(); the permutation tests are those of
            the classes of the response and of the fitted values.

    Returns:
        A MultipleResult: r, r_squared, effective_n, f, df1, df2 and p_value of the test, the
        fitted values, the correlograms of the response and the fitted values (moran, a
        column each) with their class tests, the classes, dropped, distance_unit and
        to_dict(), the command line's JSON as a dict.

    Raises:
        TypeError, ValueError, MemoryError: as sacorr.test() does; also no predictor, a
            predictor with one value at every unit or that is a linear combination of the
            intercept and the predictors before it (the message says which), and an effective
            sample size that leaves the test no degrees of freedom (n' - q - 1 <= 0).

    Warns:
        MergedClassesWarning, PairsLeftOutWarning, GeographicNamesWarning: as sacorr.test()
            does.
    """
    scheme = _scheme(great_circle, max_distance, equal_frequency, limits, pair_classes)
    found = _inputs.coordinates(coords)
    scheme = _distances_settled(scheme, found)
    predictors = _predictor_columns(x)
    if not predictors:
        raise ValueError("x: a multiple correlation needs at least one predictor beside the "
                         "response")
    data = _given_units([("y", y), *predictors], found, missing)
    _refuse_untestable(data, scheme.great_circle, multiple=True)
    permuted = _permutations(permutations, seed)
    names = _json_names(data, None, False)
    computed = _correlograms(data, [c.array for c in data.variables], scheme,
                             _inputs.thread_count(threads), classes, limits,
                             pair_classes=pair_classes,
                             shown=[names[0], f"fitted {names[0]}", *names[1:]],
                             permuted=permuted, multiple=True)
    return MultipleResult(data.x.size, data.variables[0].name,
                          tuple(c.name for c in data.variables[1:]), computed,
                          computed["class_tests"], dropped=data.dropped,
                          distance_unit=_distance_unit(scheme))


multiple_test.__test__ = False
