"""The user's data made into what the engine takes: contiguous float64 columns of one length,
with every value a finite number, each converted once (no copy of a column that is one already).
What cannot be used is refused here, with a message that names the position (from 0) and the
column of the first value at fault, as the command line names a line and a column; the units
with a missing value are left out instead when the call asks for it. The engine's own refusals
follow in _calls.py."""

import math
import operator
from typing import NamedTuple, Optional

import numpy as np

from . import _sacorr

NUMERIC_KINDS = "iuf"


def label_of(role, name):
    """How a message names a column: its argument, and the name a pandas Series carries."""
    return role if name is None else f"{role} ({str(name)!r})"


def _is_missing_object(item):
    # pandas' missing-value markers, told by their type so that pandas need not be imported.
    return item is None or type(item).__name__ in ("NAType", "NaTType")


def at_position(label, position):
    """Where a value is, as the command line's "line L, column C" says it of a file."""
    return f"position {position}, column {label}"


def _not_a_number(label, item, position):
    return TypeError(f"{at_position(label, position)}: {item!r} is not a number")


def _objects_as_numbers(items, label):
    """Numbers from a column of Python objects: None and pandas' NA are missing (NaN); text,
    booleans and anything float() refuses are not numbers."""
    out = np.empty(len(items))
    for position, item in enumerate(items):
        if _is_missing_object(item):
            out[position] = np.nan
            continue
        if isinstance(item, (str, bytes, bool, np.bool_)):
            raise _not_a_number(label, item, position)
        try:
            out[position] = float(item)
        except (TypeError, ValueError):
            raise _not_a_number(label, item, position) from None
    return out


def _pandas_numbers(series):
    """A numeric pandas Series, nullable types included, as float64 with NaN for missing values;
    None for any other Series."""
    from pandas.api import types

    if types.is_bool_dtype(series.dtype) or not types.is_numeric_dtype(series.dtype):
        return None
    return series.to_numpy(dtype=np.float64, na_value=np.nan)


def _as_float_array(values, label):
    if hasattr(values, "to_numpy") and getattr(values, "ndim", None) == 1:
        numbers = _pandas_numbers(values)
        if numbers is not None:
            return numbers
        values = values.to_numpy(dtype=object)
    array = np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"{label}: one column of values is needed, not an array of shape "
                         f"{array.shape}")
    if array.dtype.kind in NUMERIC_KINDS:
        return np.ascontiguousarray(array, dtype=np.float64)
    if array.dtype.kind in "OUS":
        return _objects_as_numbers(np.asarray(values, dtype=object), label)
    raise _not_a_number(label, array[0] if array.size else array.dtype, 0)


def _check_finite(array, label):
    bad = np.flatnonzero(~np.isfinite(array))
    if bad.size == 0:
        return
    first = int(bad[0])
    if np.isnan(array[first]):
        raise ValueError(f"{at_position(label, first)}: missing value")
    raise _infinite(label, array[first], first)


def _infinite(label, value, position):
    return ValueError(f"{at_position(label, position)}: {float(value)!r} is infinite; only finite "
                      "numbers are taken")


class Column(NamedTuple):
    """A column of finite float64 numbers, the name it carries (of a pandas Series) or None,
    and how messages name it."""

    array: np.ndarray
    name: Optional[str]
    label: str


def numbers(values, role, label=None):
    """A column as float64 numbers, NaN for its missing values, not yet checked for them;
    messages name it by `label`, or by its role and the name of a pandas Series."""
    name = getattr(values, "name", None) if hasattr(values, "to_numpy") else None
    label = label or label_of(role, name)
    return Column(_as_float_array(values, label), name, label)


def column(values, role):
    """A column of an option, every value a finite number."""
    found = numbers(values, role)
    _check_finite(found.array, found.label)
    return found


def _is_frame(value):
    return hasattr(value, "iloc") and hasattr(value, "columns")


def _point_geometries(given):
    """A GeoSeries of the points, given as one or as a GeoDataFrame's geometry; None for
    anything else. Told by what is used of it (geom_type, x and y), so that geopandas need not
    be there."""
    for candidate in (given, getattr(given, "geometry", None)):
        if all(hasattr(candidate, name) for name in ("geom_type", "x", "y")):
            return candidate
    return None


def _point_columns(geometries, role):
    """x and y of point geometries; a missing geometry (None) gives a missing x and y."""
    kinds = np.asarray(geometries.geom_type, dtype=object)
    other = [position for position, kind in enumerate(kinds) if kind not in (None, "Point")]
    if other:
        raise ValueError(f"{at_position(role, other[0])}: a {kinds[other[0]]}, not a point")
    return (numbers(np.asarray(geometries.x, dtype=np.float64), "x"),
            numbers(np.asarray(geometries.y, dtype=np.float64), "y"))


def column_pair(given, role, first, second, convert=column):
    """Two columns given as a DataFrame of two columns, a pair of columns, or an (n, 2) array,
    each converted by `convert`; the messages name them `first` and `second`."""
    if _is_frame(given):
        if given.shape[1] != 2:
            raise ValueError(f"{role}: two columns are needed, not {given.shape[1]}")
        return convert(given.iloc[:, 0], first), convert(given.iloc[:, 1], second)
    if isinstance(given, (tuple, list)) and len(given) == 2 and all(np.ndim(c) == 1 for c in given):
        return convert(given[0], first), convert(given[1], second)
    array = np.asarray(given)
    if array.ndim != 2 or array.shape[1] != 2:
        raise ValueError(f"{role}: an (n, 2) array or two columns are needed, not an array of "
                         f"shape {array.shape}")
    return convert(array[:, 0], first), convert(array[:, 1], second)


class Coordinates(NamedTuple):
    """The units' x and y, and the coordinate system of point geometries: a pyproj CRS as
    geopandas gives it, None for columns or for points without one."""

    x: Column
    y: Column
    crs: object


def coordinates(given):
    """The units' x and y: point geometries, or two columns as column_pair() takes them, their
    missing values not yet checked."""
    geometries = _point_geometries(given)
    if geometries is not None:
        return Coordinates(*_point_columns(geometries, "coords"),
                           getattr(geometries, "crs", None))
    return Coordinates(*column_pair(given, "coords", "x", "y", convert=numbers), None)


# The names that say a column holds longitudes or latitudes, in lower case.
LONGITUDE_NAMES = ("lon", "long", "lng", "longitude")
LATITUDE_NAMES = ("lat", "latitude")


def named_as(name):
    """What a column's name says it holds, in any case: "longitude", "latitude" or None."""
    if not isinstance(name, str):
        return None
    lower = name.lower()
    return ("longitude" if lower in LONGITUDE_NAMES
            else "latitude" if lower in LATITUDE_NAMES else None)


def _is_label_pair(given):
    """Two labels of a table's columns (names or numbers), rather than two columns of values."""
    return isinstance(given, (tuple, list)) and len(given) == 2 and all(
        np.ndim(label) == 0 for label in given)


def _table_column(table, label, role):
    """The column of a DataFrame by its label, or of a 2-D array by its number from 0, that the
    argument `role` names."""
    if _is_frame(table):
        names = ", ".join(repr(str(name)) for name in table.columns)
        if label not in table.columns:
            raise ValueError(f"{role}: no column {label!r} in the frame; its columns are {names}")
        found = table[label]
        if found.ndim != 1:
            raise ValueError(f"{role}: the frame has more than one column {label!r}")
        return found
    number = whole_count(label, role)
    if not 0 <= number < table.shape[1]:
        raise ValueError(f"{role}: column {number}: the array has only {table.shape[1]} "
                         f"columns, from 0")
    return table[:, number]


def _variable_names(table, columns):
    """The variables' names: a frame's column labels, or as the command line names the
    variables of a file without a header, Variable 1, Variable 2, ..."""
    if _is_frame(table):
        return tuple(str(label) for label in columns)
    return tuple(f"Variable {v + 1}" for v in range(len(columns)))


class Table(NamedTuple):
    """The variables of a table, their names, and the units' coordinates, as numbers not yet
    checked for missing values."""

    variables: list
    names: tuple
    coords: Coordinates


def table(given, columns, coords):
    """The variables named in `columns` of a DataFrame (by label) or a 2-D array (by number,
    from 0), and the units' coordinates: two labels of the table's columns, or anything
    coordinates() takes. Messages name a frame's variable by its label ('cover'), an array's by
    its number."""
    if not _is_frame(given):
        given = np.asarray(given)
        if given.ndim != 2:
            raise ValueError(f"frame_or_array: a DataFrame or a 2-D array is needed, not an "
                             f"array of shape {given.shape}")
    if isinstance(columns, (str, bytes)) or np.ndim(columns) != 1:
        raise TypeError(f"columns: a list of the variables' columns is needed, not {columns!r}")
    if len(columns) < 2:
        raise ValueError(f"columns: at least 2 variables are needed, not {len(columns)}")
    label_text = repr if _is_frame(given) else str
    variables = [numbers(_table_column(given, label, "columns"), "column", label_text(label))
                 for label in columns]
    if _is_label_pair(coords):
        found = Coordinates(*(numbers(_table_column(given, label, "coords"), role)
                              for label, role in zip(coords, "xy")), None)
    else:
        found = coordinates(coords)
    return Table(variables, _variable_names(given, columns), found)


def same_length(columns):
    """Every column as long as the first."""
    first = columns[0]
    for other in columns[1:]:
        if other.array.size != first.array.size:
            raise ValueError(f"{other.label} has {other.array.size} values, but {first.label} "
                             f"has {first.array.size}")


def drops_missing(missing):
    """Whether the units with a missing value are left out ("drop") rather than refused
    ("refuse"), as the command line's --missing."""
    if not isinstance(missing, str):
        raise TypeError(f"missing: 'drop' or 'refuse' is needed, not {missing!r}")
    if missing not in ("drop", "refuse"):
        raise ValueError(f"missing: {missing!r} is neither 'drop' nor 'refuse'")
    return missing == "drop"


def _first_in_unit_order(flags):
    """The position and the column (from 0) of the first flag set, unit by unit and within a
    unit column by column, as the command line reads a file's records; None for none."""
    at = np.flatnonzero(np.column_stack(flags))
    return None if at.size == 0 else divmod(int(at[0]), len(flags))


def _missing_refusal(columns, missing):
    position, k = _first_in_unit_order(missing)
    more = sum(int(np.count_nonzero(flags)) for flags in missing) - 1
    counted = f"{more} more in the columns used; " if more > 0 else ""
    return ValueError(f"{at_position(columns[k].label, position)}: missing value ({counted}"
                      'missing="drop" leaves out the units that have one)')


class Units(NamedTuple):
    """The columns of the units kept, and the positions (from 0) of those left out."""

    columns: list
    dropped: np.ndarray


def complete_units(columns, drop):
    """The units' columns of one length (x, y and the variables, the command line's order of a
    record's fields) with every value finite. An infinite value is refused wherever it is; a
    missing one is refused, or with `drop` its unit is left out of every column, as the command
    line leaves out a record."""
    infinite = [np.isinf(c.array) for c in columns]
    found = _first_in_unit_order(infinite)
    if found is not None:
        position, k = found
        raise _infinite(columns[k].label, columns[k].array[position], position)
    missing = [np.isnan(c.array) for c in columns]
    if not any(flags.any() for flags in missing):
        return Units(columns, np.empty(0, dtype=np.int64))
    if not drop:
        raise _missing_refusal(columns, missing)
    incomplete = np.logical_or.reduce(missing)
    kept = [c._replace(array=np.ascontiguousarray(c.array[~incomplete])) for c in columns]
    return Units(kept, np.flatnonzero(incomplete))


def flag(value, role):
    """An option that is True or False."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{role}: True or False is needed, not {value!r}")
    return bool(value)


def flag_or_none(value, role):
    """An option that is True, False or None (left to the data)."""
    if value is not None and not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{role}: True, False or None is needed, not {value!r}")
    return None if value is None else bool(value)


def distance(value):
    """A maximum distance: a finite number above 0, or None for none."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_, str, bytes)):
        raise TypeError(f"max_distance: a number is needed, not {value!r}")
    try:
        found = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"max_distance: a number is needed, not {value!r}") from None
    if not (math.isfinite(found) and found > 0.0):
        raise ValueError(f"max_distance: {value!r} is not a distance above 0")
    return found


def whole_count(value, role):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{role}: a whole number is needed, not {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{role}: a whole number is needed, not {value!r}") from None


def class_count(value):
    count = whole_count(value, "classes")
    if count < 1:
        raise ValueError("classes: at least 1 class is needed")
    if count > _sacorr.class_limit:
        raise ValueError(f"classes={count}: at most {_sacorr.class_limit} classes are taken")
    return count


# The engine counts threads in a C int; a larger most is the same as this one.
MOST_THREADS = 2**31 - 1


def thread_count(value):
    """The engine's thread count: 0, every usable processor, for None."""
    if value is None:
        return 0
    count = whole_count(value, "threads")
    if count < 1:
        raise ValueError("threads: at least 1 thread is needed")
    return min(count, MOST_THREADS)


# The most permutations a call takes, as the command line's --permutations.
MOST_PERMUTATIONS = 1_000_000
# The seed of the permutations without one given, the command line's default.
DEFAULT_SEED = 12345


def permutation_options(permutations, seed):
    """The permutations' number (0 for None: no permutation test) and their seed."""
    if permutations is None:
        if seed is not None:
            raise ValueError("seed seeds the permutations, but no permutations=N is given")
        return 0, DEFAULT_SEED
    count = whole_count(permutations, "permutations")
    if not 1 <= count <= MOST_PERMUTATIONS:
        raise ValueError(f"permutations: from 1 to {MOST_PERMUTATIONS:,} permutations are taken")
    if seed is None:
        return count, DEFAULT_SEED
    value = whole_count(seed, "seed")
    if not 0 <= value < 2**64:
        raise ValueError(f"seed: {value} is not a whole number from 0 to {2**64 - 1}")
    return count, value


def class_values(given):
    """A column given per class (limits, Moran's I): at least one value, at most the classes
    that a run takes."""
    if given.array.size < 1:
        raise ValueError(f"{given.label}: at least 1 class is needed")
    if given.array.size > _sacorr.class_limit:
        raise ValueError(f"{given.label} has {given.array.size} classes: at most "
                         f"{_sacorr.class_limit} are taken")
    return given.array


def spearman_coefficient(value):
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_, str, bytes)):
        raise TypeError(f"spearman: a number is needed, not {value!r}")
    try:
        coefficient = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"spearman: a number is needed, not {value!r}") from None
    if not -1.0 <= coefficient <= 1.0:
        raise ValueError(f"spearman: {value!r} is not a correlation coefficient (from -1 to 1)")
    return coefficient


def _pair_of(position, units):
    """Units (i, j), from 0, of a position in pair order."""
    rows = np.arange(units)
    starts = rows * units - rows * (rows + 1) // 2
    i = int(np.searchsorted(starts, position, side="right")) - 1
    return i, int(position - starts[i]) + i + 1


def pair_classes(given, units, classes):
    """The class of every pair, from 0 (no class) to `classes`, as int32 in pair order: given so,
    or as an (n, n) matrix of which the upper triangle is read."""
    pairs = units * (units - 1) // 2
    array = np.asarray(given.to_numpy() if _is_frame(given) else given)
    if array.ndim == 2 and array.shape == (units, units):
        array = array[np.triu_indices(units, 1)]
    elif array.ndim != 1 or array.size != pairs:
        raise ValueError(f"pair_classes: {pairs} classes in pair order, or an ({units}, {units}) "
                         f"matrix, are needed for {units} units, not an array of shape "
                         f"{array.shape}")
    if array.dtype.kind == "f":
        fractional = np.flatnonzero(~np.isfinite(array) | (np.floor(array) != array))
        if fractional.size:
            at = int(fractional[0])
            raise ValueError(f"{at_position('pair_classes', at)}: {array[at]!r} is not a whole "
                             "number")
    elif array.dtype.kind not in "iu":
        raise _not_a_number("pair_classes", array[0] if array.size else array.dtype, 0)
    outside = np.flatnonzero((array < 0) | (array > classes))
    if outside.size:
        at = int(outside[0])
        i, j = _pair_of(at, units)
        raise ValueError(f"pair_classes: pair ({i},{j}) has class {int(array[at])}; classes run "
                         f"from 0 to {classes}")
    return np.ascontiguousarray(array, dtype=np.int32)
