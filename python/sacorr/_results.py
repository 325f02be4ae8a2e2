"""What the calls return: named values that print, index and turn into a dict or a DataFrame.
The dicts are the command line's JSON (`sacorr -f json`) for the same data and options: the same
keys, the same numbers to the last bit, and None where the JSON has null (a value that is not a
finite number, such as the Moran's I of a class without pairs)."""

import math
from typing import NamedTuple

import numpy as np


def _json_number(value):
    value = float(value)
    return value if math.isfinite(value) else None


def _read_only(array):
    array.flags.writeable = False
    return array


def _frame(columns):
    try:
        import pandas
    except ImportError:
        raise ImportError("to_frame() needs pandas (Debian: python3-pandas)") from None
    return pandas.DataFrame(columns)


class Coefficient(NamedTuple):
    """A coefficient tested with the corrected degrees of freedom: its value, df, the statistic
    F = value**2 * df / (1 - value**2) and its probability with 1 and df degrees of freedom."""

    value: float
    df: float
    f: float
    prob: float

    def to_dict(self):
        """The coefficient as the command line's JSON gives it: r, df, f and prob."""
        return {"r": _json_number(self.value), "df": _json_number(self.df),
                "f": _json_number(self.f), "prob": _json_number(self.prob)}


class TestResult:
    """The corrected test of the Pearson correlation of two variables, and the Moran's I
    correlograms that gave its degrees of freedom.

    Attributes:
        units, pairs: the numbers of sampling units and of their pairs.
        names: the names of the two variables (of pandas Series), None where a variable has none.
        pearson: the Pearson coefficient tested (a Coefficient); r, df, f and prob are its values.
        spearman: the Spearman coefficient tested, when one was given, else None.
        card: the number of pairs in each distance class (int64 array, class 1 first).
        upper_limit: each class's upper limit (float64 array; NaN where the classes of the pairs
            were given without limits).
        moran: Moran's I of each class (float64 array, one row per class, column v for variable
            v + 1; NaN for a class without pairs).
    The arrays are read-only.
    """

    __test__ = False  # a result, not a test for pytest to collect

    def __init__(self, units, names, computed, pearson, spearman):
        self.units = units
        self.pairs = units * (units - 1) // 2
        self.names = names
        self.pearson = pearson
        self.spearman = spearman
        self.card = _read_only(computed["card"])
        self.upper_limit = _read_only(computed["upper"])
        self.moran = _read_only(np.column_stack(computed["moran"]))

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
        """The probability of F with 1 and the corrected df degrees of freedom."""
        return self.pearson.prob

    def to_dict(self):
        """The results as the command line's JSON for the same input: units, pairs, classes
        (class, card, upper_limit, moran1, moran2 for each), pearson and spearman."""
        return {
            "units": self.units,
            "pairs": self.pairs,
            "classes": [{"class": k + 1, "card": int(self.card[k]),
                         "upper_limit": _json_number(self.upper_limit[k]),
                         "moran1": _json_number(self.moran[k, 0]),
                         "moran2": _json_number(self.moran[k, 1])}
                        for k in range(self.card.size)],
            "pearson": self.pearson.to_dict(),
            "spearman": None if self.spearman is None else self.spearman.to_dict(),
        }

    def to_frame(self):
        """The correlograms as a pandas DataFrame, one row per class: class, card, upper_limit,
        moran1 and moran2."""
        return _frame({"class": np.arange(1, self.card.size + 1), "card": self.card,
                       "upper_limit": self.upper_limit, "moran1": self.moran[:, 0],
                       "moran2": self.moran[:, 1]})

    def __repr__(self):
        spearman = "" if self.spearman is None else f", spearman={self.spearman.value!r}"
        return (f"TestResult(units={self.units}, classes={self.card.size}, r={self.r!r}, "
                f"df={self.df!r}, f={self.f!r}, prob={self.prob!r}{spearman})")


class Correlogram:
    """One variable's Moran's I correlogram over distance classes.

    Attributes:
        units, pairs: the numbers of sampling units and of their pairs.
        name: the variable's name (of a pandas Series), or None.
        card: the number of pairs in each class (int64 array, class 1 first).
        upper_limit: each class's upper limit (float64 array; NaN where the classes of the pairs
            were given without limits).
        moran: Moran's I of each class (float64 array; NaN for a class without pairs).
    The arrays are read-only.
    """

    def __init__(self, units, name, computed):
        self.units = units
        self.pairs = units * (units - 1) // 2
        self.name = name
        self.card = _read_only(computed["card"])
        self.upper_limit = _read_only(computed["upper"])
        self.moran = _read_only(computed["moran"][0])

    def to_dict(self):
        """units, pairs and classes (class, card, upper_limit and moran for each), numbers that
        are not finite as None, as in the command line's JSON."""
        return {
            "units": self.units,
            "pairs": self.pairs,
            "classes": [{"class": k + 1, "card": int(self.card[k]),
                         "upper_limit": _json_number(self.upper_limit[k]),
                         "moran": _json_number(self.moran[k])}
                        for k in range(self.card.size)],
        }

    def to_frame(self):
        """The correlogram as a pandas DataFrame, one row per class: class, card, upper_limit
        and moran."""
        return _frame({"class": np.arange(1, self.card.size + 1), "card": self.card,
                       "upper_limit": self.upper_limit, "moran": self.moran})

    def __repr__(self):
        return (f"Correlogram(units={self.units}, classes={self.card.size}, "
                f"moran={np.array2string(self.moran, precision=5, separator=', ')})")
