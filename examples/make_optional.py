"""Writes two of the optional example files from examples/sites.txt. Run from the project folder.

- examples/classes.txt: the class of every pair of units, 12 classes of (nearly) equal numbers
  of pairs by rank of distance, written as the upper triangle without its diagonal: line i holds
  the classes of unit i with units i+1 to n.
- examples/moran.txt: Moran's I of both variables in 5 equal-width distance classes, rounded to
  four decimals, one class per line; a stand-in for coefficients computed by another program.
"""

import math

CLASSES = 12
MORAN_CLASSES = 5


def read_units(path):
    with open(path) as f:
        return [tuple(float(v) for v in line.split()[:4]) for line in f if line.strip()]


def pair_distances(units):
    n = len(units)
    return [math.dist(units[i][:2], units[j][:2]) for i in range(n) for j in range(i + 1, n)]


def equal_frequency_classes(distances, count):
    order = sorted(range(len(distances)), key=lambda p: (distances[p], p))
    classes = [0] * len(distances)
    for rank, p in enumerate(order):
        classes[p] = rank * count // len(distances) + 1
    return classes


def write_triangle(path, classes, n):
    lines, p = [], 0
    for i in range(n - 1):
        row = classes[p:p + n - 1 - i]
        p += len(row)
        lines.append(" ".join(f"{c:2d}" for c in row))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def moran(values, classes, k):
    n = len(values)
    mean = sum(values) / n
    variance = sum((v - mean) ** 2 for v in values) / n
    pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
    products = [(values[i] - mean) * (values[j] - mean)
                for (i, j), c in zip(pairs, classes) if c == k]
    return sum(products) / len(products) / variance


def equal_width_classes(distances, count):
    width = max(distances) / count
    return [min(int(d / width) + 1, count) for d in distances]


def write_moran(path, units, distances):
    classes = equal_width_classes(distances, MORAN_CLASSES)
    columns = [[u[2] for u in units], [u[3] for u in units]]
    with open(path, "w") as f:
        for k in range(1, MORAN_CLASSES + 1):
            f.write(f"{moran(columns[0], classes, k):8.4f} {moran(columns[1], classes, k):8.4f}\n")


def main():
    units = read_units("examples/sites.txt")
    distances = pair_distances(units)
    write_triangle("examples/classes.txt", equal_frequency_classes(distances, CLASSES), len(units))
    write_moran("examples/moran.txt", units, distances)


if __name__ == "__main__":
    main()
