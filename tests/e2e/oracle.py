"""The results of a run without optional files, computed here on their own, to check whole runs.

Distances, classes, Moran's I and Pearson's r follow the program's order of operations (Python
rounds each operation to double as the program does), so they agree to the bit. The degrees of
freedom come another way: the three traces from the double-centred correlation matrix, each sum
taken exactly by math.fsum, without any matrix product; the probability from Student's t density
integrated numerically instead of the F series. Those agree only to rounding, far below the five
decimals printed.
"""

import math
import re
import struct

OFFSET = float(struct.unpack("f", struct.pack("f", 1e-10))[0])


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def class_count(npair):
    """Sturges' rule on the pairs: the decimal logarithm rounded to single precision."""
    return int(single(math.log10(npair)) * single(3.3) + 1.5)


def distance(a, b):
    """The distance of two units in the program's order: the x term added to 0, then the y term."""
    dx = a[0] - b[0]
    dy = a[1] - b[1]
    s = 0.0 + dx * dx
    s = s + dy * dy
    return math.sqrt(s)


def first_class(distance, limits):
    """The first class whose limit the distance does not exceed, 0 for none."""
    for k, limit in enumerate(limits, start=1):
        if distance <= limit:
            return k
    return 0


class Results:
    def __init__(self, units, spearman=None):
        n = len(units)
        self.n = n
        self.pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
        self.nclass = class_count(len(self.pairs))
        self.distances = [distance(units[i], units[j]) for i, j in self.pairs]
        self.upper = self._limits(max(self.distances))
        self.classes = [first_class(d, self.upper) for d in self.distances]
        self.card = [self.classes.count(k) for k in range(1, self.nclass + 1)]
        self.moran = [self._moran([u[2] for u in units]), self._moran([u[3] for u in units])]
        self.r = self._pearson(units)
        self.df = self._corrected_df()
        self.tests = [self._corrected_test(self.r)]
        if spearman is not None:
            self.tests.append(self._corrected_test(spearman))

    def _limits(self, largest):
        width, total, limits = largest / self.nclass, 0.0, []
        for _ in range(self.nclass):
            total = total + width
            limits.append(total + OFFSET)
        return limits

    def _moran(self, x):
        n = float(self.n)
        total, squares = 0.0, 0.0
        for v in x:
            total = total + v
            squares = v * v + squares
        mean = total / n
        variance = (squares - total * total / n) / n
        weights = [0.0] * (self.nclass + 1)
        sums = [0.0] * (self.nclass + 1)
        for (i, j), k in zip(self.pairs, self.classes):
            weights[k] = weights[k] + 1.0
            sums[k] = (x[i] - mean) * (x[j] - mean) + sums[k]
        return [sums[k] / weights[k] / variance for k in range(1, self.nclass + 1)]

    def _pearson(self, units):
        sx = sxx = sy = syy = sxy = 0.0
        for _, _, x, y in units:
            sx = sx + x
            sxx = x * x + sxx
            sy = sy + y
            syy = y * y + syy
            sxy = x * y + sxy
        n = float(self.n)
        cxx = sxx - sx * sx / n
        cyy = syy - sy * sy / n
        cxy = sxy - sx * sy / n
        return cxy / math.sqrt(cxx * cyy)

    def _correlations(self, column):
        c = [[0.0] * self.n for _ in range(self.n)]
        for i in range(self.n):
            c[i][i] = 1.0
        for (i, j), k in zip(self.pairs, self.classes):
            if k:
                c[i][j] = c[j][i] = column[k - 1]
        return c

    def _corrected_df(self):
        """tr(A C1) tr(A C2) / tr(A C1 A C2) - 1 with A = I - J/n: tr(A C) is the trace less the
        mean of C's row sums, and tr(A C1 A C2) sums C1 double-centred times C2, element by
        element (both are symmetric)."""
        n = self.n
        c1, c2 = self._correlations(self.moran[0]), self._correlations(self.moran[1])

        def centred_trace(c):
            return math.fsum(c[i][i] for i in range(n)) - math.fsum(map(math.fsum, c)) / n

        means = [math.fsum(row) / n for row in c1]
        grand = math.fsum(means) / n
        cross = math.fsum((c1[i][j] - means[i] - means[j] + grand) * c2[i][j]
                          for i in range(n) for j in range(n))
        return centred_trace(c1) * centred_trace(c2) / cross - 1.0

    def _corrected_test(self, x):
        f = x * x * self.df / (1.0 - x * x)
        ndf = int(self.df)
        p1, p2 = t_two_sided(math.sqrt(f), ndf), t_two_sided(math.sqrt(f), ndf + 1)
        return x, f, p1 - (p1 - p2) * (self.df - ndf)


def average_ranks(values):
    """The ranks of the values from 1, tied values sharing the mean of the ranks they span."""
    order = sorted(range(len(values)), key=lambda i: values[i])
    ranks = [0.0] * len(values)
    start = 0
    while start < len(order):
        end = start
        while end + 1 < len(order) and values[order[end + 1]] == values[order[start]]:
            end += 1
        for i in order[start:end + 1]:
            ranks[i] = (start + end) / 2 + 1
        start = end + 1
    return ranks

def t_two_sided(t, m, steps=4000):
    """P(|T| > t) for Student's t on m degrees of freedom, by Simpson's rule on the density;
    1 without degrees of freedom, as the test takes it."""
    if m < 1:
        return 1.0
    log_scale = math.lgamma((m + 1) / 2) - math.lgamma(m / 2) - 0.5 * math.log(m * math.pi)

    def density(x):
        return math.exp(log_scale - (m + 1) / 2 * math.log1p(x * x / m))

    h = t / steps
    inner = math.fsum((4 if k % 2 else 2) * density(k * h) for k in range(1, steps))
    return 1.0 - 2.0 * (density(0.0) + inner + density(t)) * h / 3


TABLE_HEAD = " D_class   Card  UpperLimit  I(var.1)  I(var.2)"
COEFFICIENT = re.compile(r"^ (Pearson |Spearman) r =(.{8})  df =(.{10})   F =(.{10})   Prob =(.{8})$")
# One unit in the last place printed, plus room for the rounding of the value itself.
PRINTED = 1.000001e-5


def assert_report(test, stdout, expected):
    """The Moran's I table and the coefficient lines of `stdout` against the computed results."""
    lines = stdout.decode("latin-1").split("\n")
    start = lines.index(TABLE_HEAD) + 2
    rows = lines[start:start + expected.nclass]
    test.assertEqual(lines[start + expected.nclass], "")
    for k, row in enumerate(rows):
        test.assertEqual(row[:15], "%5d%10d" % (k + 1, expected.card[k]), row)
        printed = [float(row[17 + 10 * c:27 + 10 * c]) for c in range(3)]
        wanted = [expected.upper[k], expected.moran[0][k], expected.moran[1][k]]
        for got, value in zip(printed, wanted):
            test.assertLessEqual(abs(got - value), PRINTED, row)
    coefficients = [COEFFICIENT.match(line) for line in lines if COEFFICIENT.match(line)]
    test.assertEqual(len(coefficients), len(expected.tests))
    for found, values in zip(coefficients, expected.tests):
        x, f, prob = values
        printed = [float(found.group(g)) for g in range(2, 6)]
        for got, value in zip(printed, [x, expected.df, f, prob]):
            test.assertLessEqual(abs(got - value), PRINTED, found.group(0))
