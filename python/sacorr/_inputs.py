"""The user's data made into what the engine takes: contiguous float64 columns of one length,
with every value a finite number, each converted once (no copy of a column that is one already).
What cannot be used is refused here, with a message that names the argument and the position
(from 0) of the first value at fault; the engine's own refusals follow in _calls.py."""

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


def _not_a_number(label, item, position):
    return TypeError(f"{label}: {item!r} at position {position} is not a number")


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
        missing = np.count_nonzero(np.isnan(array))
        more = f" and {missing - 1} more" if missing > 1 else ""
        raise ValueError(f"{label}: missing value at position {first}{more}")
    raise ValueError(f"{label}: infinite value at position {first}")


class Column(NamedTuple):
    """A column of finite float64 numbers, the name it carries (of a pandas Series) or None,
    and how messages name it."""

    array: np.ndarray
    name: Optional[str]
    label: str


def column(values, role):
    name = getattr(values, "name", None) if hasattr(values, "to_numpy") else None
    label = label_of(role, name)
    array = _as_float_array(values, label)
    _check_finite(array, label)
    return Column(array, name, label)


def _is_frame(value):
    return hasattr(value, "iloc") and hasattr(value, "columns")


def column_pair(given, role, first, second):
    """Two columns given as a DataFrame of two columns, a pair of columns, or an (n, 2) array;
    the messages name them `first` and `second`."""
    if _is_frame(given):
        if given.shape[1] != 2:
            raise ValueError(f"{role}: two columns are needed, not {given.shape[1]}")
        return column(given.iloc[:, 0], first), column(given.iloc[:, 1], second)
    if isinstance(given, (tuple, list)) and len(given) == 2 and all(np.ndim(c) == 1 for c in given):
        return column(given[0], first), column(given[1], second)
    array = np.asarray(given)
    if array.ndim != 2 or array.shape[1] != 2:
        raise ValueError(f"{role}: an (n, 2) array or two columns are needed, not an array of "
                         f"shape {array.shape}")
    return column(array[:, 0], first), column(array[:, 1], second)


def same_length(columns):
    """Every column as long as the first."""
    first = columns[0]
    for other in columns[1:]:
        if other.array.size != first.array.size:
            raise ValueError(f"{other.label} has {other.array.size} values, but {first.label} "
                             f"has {first.array.size}")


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
            raise ValueError(f"pair_classes: {array[at]!r} at position {at} is not a whole number")
    elif array.dtype.kind not in "iu":
        raise _not_a_number("pair_classes", array[0] if array.size else array.dtype, 0)
    outside = np.flatnonzero((array < 0) | (array > classes))
    if outside.size:
        at = int(outside[0])
        i, j = _pair_of(at, units)
        raise ValueError(f"pair_classes: pair ({i},{j}) has class {int(array[at])}; classes run "
                         f"from 0 to {classes}")
    return np.ascontiguousarray(array, dtype=np.int32)
