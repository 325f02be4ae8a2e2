"""Runs from options with longitude and latitude, a maximum distance and equal frequencies: the
classes of the results against a sort of all the pair distances computed here, great-circle
ones by the program's own haversine steps, on both routes (400 and 401 units); equal frequencies
as the example file of such classes gives them; and every refusal, warning and usage error with
its exact text and status."""

import json
import math
import os
import random
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import harness
import oracle

HINT = "Try 'sacorr --help' for more information.\n"
RADIUS = 6371.0088
RADIANS = math.pi / 180.0
SVG = "{http://www.w3.org/2000/svg}"
STATIONS = ["--columns", "lon,lat,july_temperature,ring_growth", "stations.csv"]


def sacorr(*args, cwd=None):
    finished = subprocess.run([harness.BINARY, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=cwd or harness.source_path("examples"),
                              start_new_session=True, timeout=120)
    return harness.Finished(finished.stdout, finished.stderr, finished.returncode)


def two_sum(a, b):
    s = a + b
    b_part = s - a
    return s, (a - (s - b_part)) + (b - b_part)


def great_circle(a, b):
    """The program's haversine, step by step: the difference of the longitudes exact and brought
    within half a turn, the haversine clamped, the angle by atan2."""
    half_latitude = abs(b[1] - a[1]) * (RADIANS / 2.0)
    hi, lo = two_sum(b[0], -a[0])
    half_longitude = abs(math.remainder(hi, 360.0) + lo) * (RADIANS / 2.0)
    s = math.sin(half_latitude)
    t = math.sin(half_longitude)
    across = math.cos(a[1] * RADIANS) * math.cos(b[1] * RADIANS)
    h = min(1.0, max(0.0, s * s + across * (t * t)))
    return 2.0 * RADIUS * math.atan2(math.sqrt(h), math.sqrt(1.0 - h))


def distances(units, sphere):
    measure = great_circle if sphere else oracle.distance
    return [measure(units[i], units[j]) for i in range(len(units)) for j in range(i + 1, len(units))]


def cards(pair_distances, limits):
    card = [0] * len(limits)
    for d in pair_distances:
        k = oracle.first_class(d, limits)
        if k:
            card[k - 1] += 1
    return card


def given_for(effective):
    """The given limit whose effective limit, the offset added, is `effective` (or the nearest
    below it)."""
    given = effective - oracle.OFFSET
    while given + oracle.OFFSET < effective:
        given = math.nextafter(given, math.inf)
    while given + oracle.OFFSET > effective:
        given = math.nextafter(given, -math.inf)
    return given


def equal_frequency_limits(pair_distances, count, max_distance=None):
    """The distances of rank ceil(k N / count) among the N pairs within the maximum distance,
    each kept once."""
    within = sorted(d for d in pair_distances if max_distance is None or d <= max_distance)
    limits = []
    for k in range(1, count + 1):
        limit = within[(k * len(within) + count - 1) // count - 1]
        if not limits or limits[-1] != limit:
            limits.append(limit)
    return limits


def equal_width_limits(max_distance, count):
    """Widths of max_distance / count added up, each limit offset, the last max_distance."""
    width, total, limits = max_distance / count, 0.0, []
    for _ in range(count):
        total = total + width
        limits.append(total + oracle.OFFSET)
    limits[-1] = max_distance
    return limits


def scattered(count, seed, sphere):
    rng = random.Random(seed)
    units = []
    for _ in range(count):
        x, y = (rng.uniform(-10.0, 35.0), rng.uniform(40.0, 71.0)) if sphere else \
            (rng.uniform(0.0, 300.0), rng.uniform(0.0, 300.0))
        units.append((round(x, 5), round(y, 5), round(math.sin(x / 7.0) + rng.gauss(0, 0.3), 4),
                      round(math.cos(y / 5.0) + rng.gauss(0, 0.3), 4)))
    return units


def stations():
    with open(harness.source_path("examples", "stations.csv")) as f:
        rows = [line.split(",") for line in f.read().splitlines()[1:]]
    return [tuple(float(v) for v in row[1:5]) for row in rows]


class Classes(unittest.TestCase):
    """The classes of every scheme against the pair distances computed here."""

    def check(self, units, sphere, folder):
        with open(os.path.join(folder, "units.txt"), "w") as f:
            f.write("".join(" ".join(repr(v) for v in u) + "\n" for u in units))
        d = distances(units, sphere)
        largest = max(d)
        middle = sorted(d)[len(d) // 2]
        within = sum(v <= middle for v in d)
        kind = ["--great-circle"] if sphere else []
        schemes = [
            ([], None),
            (["--max-distance", repr(middle)],
             equal_width_limits(middle, oracle.class_count(within))),
            (["--max-distance", repr(middle), "-k", "6"], equal_width_limits(middle, 6)),
            (["--equal-frequency"], equal_frequency_limits(d, oracle.class_count(len(d)))),
            (["--equal-frequency", "-k", "9"], equal_frequency_limits(d, 9)),
            (["--equal-frequency", "--max-distance", repr(middle)],
             equal_frequency_limits(d, oracle.class_count(within), middle)),
        ]
        for options, expected_limits in schemes:
            with self.subTest(units=len(units), sphere=sphere, options=options):
                finished = sacorr("-f", "json", *kind, *options, "units.txt", cwd=folder)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                classes = json.loads(finished.stdout)["classes"]
                limits = [c["upper_limit"] for c in classes]
                if expected_limits is not None:
                    self.assertEqual(limits, expected_limits)
                elif "--max-distance" not in options:
                    self.assertGreaterEqual(limits[-1], largest)
                self.assertEqual([c["card"] for c in classes], cards(d, limits))

    def test_both_routes_against_every_distance(self):
        with tempfile.TemporaryDirectory() as folder:
            for sphere in (False, True):
                for count in (400, 401):
                    self.check(scattered(count, count + sphere, sphere), sphere, folder)

    def test_great_circle_text_runs_through_tiles(self):
        """Great-circle text runs above 400 units go through the tiles of the sphere: the cards
        of every scheme those of the pair distances, limits at the very distances of pairs among
        them, and the whole output that of the same run with a plot (which adds the mean
        distances)."""
        with tempfile.TemporaryDirectory() as folder:
            units = scattered(900, 37, True)
            units += [units[k] for k in range(0, 900, 29)]
            with open(os.path.join(folder, "units.txt"), "w") as f:
                f.write("".join(" ".join(repr(v) for v in u) + "\n" for u in units))
            d = distances(units, True)
            at_pairs = sorted(given_for(effective) for p in range(7, len(d), len(d) // 9)
                              for effective in (math.nextafter(d[p], 0.0), d[p]))
            with open(os.path.join(folder, "limits.txt"), "w") as f:
                f.write("".join(repr(limit) + "\n" for limit in at_pairs))
            middle = sorted(d)[len(d) // 2]
            for options in ([], ["-k", "9", "-t"], ["--max-distance", repr(middle)],
                            ["-l", "limits.txt"], ["--equal-frequency"]):
                with self.subTest(options=options):
                    run = ["--great-circle", *options, "units.txt"]
                    text = sacorr(*run, cwd=folder)
                    plotted = sacorr("-o", "plot.svg", *run, cwd=folder)
                    self.assertEqual(text.returncode, 0)
                    self.assertEqual((text.stdout, text.stderr), (plotted.stdout, plotted.stderr))
                    limits = [c["upper_limit"] for c in
                              json.loads(sacorr("-f", "json", *run, cwd=folder).stdout)["classes"]]
                    rows = [line for line in text.stdout.decode().splitlines()
                            if line[:5].strip().isdigit()]
                    shown = [int(row.split()[1]) for row in rows[:len(limits)]]
                    self.assertEqual(shown, cards(d, limits))

    def test_great_circle_mean_distances_through_tiles(self):
        """Great-circle JSON runs above 400 units (a GPS plot of units metres apart, repeated
        units among them, and the whole globe with its poles and the antimeridian written both
        ways): each class's card that of the pair distances, its mean distance within 1e-12 of
        the exact sum of the pairs' distances of the program's haversine steps, and the text of
        the same run with and without the plot."""
        rng = random.Random(41)
        plot = [(11.2345 + rng.uniform(0.0, 5e-4), 47.3456 + rng.uniform(0.0, 4e-4)) for _ in range(560)]
        plot += [plot[k] for k in range(0, 560, 23)]
        globe = [(0.0, 90.0), (77.0, 90.0), (0.0, -90.0), (180.0, 10.0), (-180.0, 10.0)]
        globe += [(rng.uniform(-180.0, 180.0), math.degrees(math.asin(rng.uniform(-1.0, 1.0))))
                  for _ in range(600)]
        with tempfile.TemporaryDirectory() as folder:
            for name, points in (("plot", plot), ("globe", globe)):
                units = [(x, y, round(math.sin(y * 3.0) + rng.gauss(0, 0.3), 4),
                          round(math.cos(x * 2.0) + rng.gauss(0, 0.3), 4)) for x, y in points]
                with open(os.path.join(folder, "units.txt"), "w") as f:
                    f.write("".join(" ".join(repr(v) for v in u) + "\n" for u in units))
                d = distances(units, True)
                for options in ([], ["-k", "4"], ["--equal-frequency", "-k", "7"]):
                    with self.subTest(survey=name, options=options):
                        run = ["--great-circle", *options, "units.txt"]
                        finished = sacorr("-f", "json", *run, cwd=folder)
                        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                        classes = json.loads(finished.stdout)["classes"]
                        limits = [c["upper_limit"] for c in classes]
                        self.assertEqual([c["card"] for c in classes], cards(d, limits))
                        sums = [[] for _ in limits]
                        for v in d:
                            k = oracle.first_class(v, limits)
                            if k:
                                sums[k - 1].append(v)
                        for c, pairs in zip(classes, sums):
                            exact = math.fsum(pairs) / len(pairs)
                            self.assertLessEqual(abs(c["mean_distance"] - exact), 1e-12 * exact,
                                                 f"class {c['class']}")
                        text = sacorr(*run, cwd=folder)
                        plotted = sacorr("-o", "plot.svg", *run, cwd=folder)
                        self.assertEqual((text.returncode, text.stderr), (0, b""))
                        self.assertEqual(text.stdout, plotted.stdout)

    def test_the_example_stations(self):
        with tempfile.TemporaryDirectory() as folder:
            self.check(stations(), True, folder)

    def test_equal_frequencies_are_the_example_file_of_pair_classes(self):
        """examples/classes.txt holds 12 classes of equal numbers of pairs by rank of distance:
        the same classes, so the same cards, correlograms and test."""
        formed = sacorr("--equal-frequency", "-k", "12", "sites.txt")
        given = sacorr("--pair-classes", "classes.txt", "sites.txt")
        self.assertEqual((formed.returncode, formed.stderr, given.returncode), (0, b"", 0))

        def without_limits(out):
            return [line[:15] + line[27:] for line in out.decode().splitlines()]

        self.assertEqual(without_limits(formed.stdout), without_limits(given.stdout))


def named_file(folder, x, y):
    """Twelve units by longitude and latitude under a header that names x and y as given."""
    rows = "".join(f"{10 + i * 0.7:.2f},{50 + (i * 7 % 12) * 0.4:.2f},{i % 5},{i * i % 7}\n"
                   for i in range(12))
    with open(os.path.join(folder, "named.csv"), "w") as f:
        f.write(f"{x},{y},a,b\n" + rows)
    return "named.csv"


PLANAR = ", but the distances are planar; --great-circle gives great-circle distances in km, " \
         "and --planar says planar ones are meant\n"
SWAPPED = "; --great-circle takes x as the longitude and y as the latitude: give the columns as " \
          "longitude then latitude\n"


class CoordinateNames(unittest.TestCase):
    """x and y whose header names are a longitude's or a latitude's (lon, long, lng, longitude,
    lat, latitude, in any case): on the plane a warning that leaves the results as they are,
    unless --planar says that planar distances are meant; with --great-circle, a latitude as x
    or a longitude as y refused."""

    def test_names_of_longitude_and_latitude_on_the_plane_are_warned_of(self):
        both = "columns 'LON' and 'LAT' (x and y) are named as a longitude and a latitude"
        cases = [
            ("LON", "LAT", both),
            ("Longitude", "latitude", "columns 'Longitude' and 'latitude' (x and y) are named as a "
                                      "longitude and a latitude"),
            ("lng", "Lat", "columns 'lng' and 'Lat' (x and y) are named as a longitude and a "
                           "latitude"),
            ("long", "northing", "column 'long' (x) is named as a longitude"),
            ("easting", "LATITUDE", "column 'LATITUDE' (y) is named as a latitude"),
            ("lat", "lon", "columns 'lat' and 'lon' (x and y) are named as a latitude and a "
                           "longitude"),
            ("lons", "latitudes", None),
            ("x_lon", "lat_y", None),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for x, y, said in cases:
                with self.subTest(x=x, y=y):
                    name = named_file(folder, x, y)
                    planar = sacorr("--planar", name, cwd=folder)
                    self.assertEqual((planar.returncode, planar.stderr), (0, b""))
                    finished = sacorr(name, cwd=folder)
                    warning = f"sacorr: warning: named.csv: {said}{PLANAR}" if said else ""
                    self.assertEqual(
                        (finished.returncode, finished.stdout, finished.stderr.decode()),
                        (0, planar.stdout, warning))
            # Without a header no column has a name, and none is warned of.
            with open(os.path.join(folder, "plain.txt"), "w") as f:
                f.write("10 50 1 2\n12 51 2 1\n13 49 3 3\n")
            self.assertEqual(sacorr("plain.txt", cwd=folder).stderr, b"")

    def test_a_latitude_as_x_or_a_longitude_as_y_is_refused_on_the_sphere(self):
        cases = [
            ("lat", "lon", "columns 'lat' and 'lon' (x and y) are named as a latitude and a "
                           "longitude"),
            ("Latitude", "elevation", "column 'Latitude' (x) is named as a latitude"),
            ("easting", "LNG", "column 'LNG' (y) is named as a longitude"),
            ("lon", "long", "column 'long' (y) is named as a longitude"),
            ("LAT", "LAT", "column 'LAT' (x) is named as a latitude"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for x, y, said in cases:
                with self.subTest(x=x, y=y):
                    finished = sacorr("--great-circle", named_file(folder, x, y), cwd=folder)
                    self.assertEqual(
                        (finished.returncode, finished.stdout, finished.stderr.decode()),
                        (1, b"", f"sacorr: named.csv: {said}{SWAPPED}"))
            # The right way round, or named otherwise, the run goes on without a word; --columns
            # gives the right way round.
            for x, y, options in [("lon", "lat", []), ("Longitude", "LATITUDE", []),
                                  ("lat", "lon", ["--columns", "lon,lat,a,b"]),
                                  ("easting", "northing", [])]:
                with self.subTest(x=x, y=y, options=options):
                    finished = sacorr("--great-circle", *options, named_file(folder, x, y),
                                      cwd=folder)
                    self.assertEqual((finished.returncode, finished.stderr), (0, b""))

    def test_planar_and_great_circle_together_are_wrong_usage(self):
        for args in (["--planar", "--great-circle", "sites.txt"],
                     ["--great-circle", "sites.txt", "--planar"],
                     ["--pla", "--gre", "sites.txt"]):
            with self.subTest(args=args):
                finished = sacorr(*args)
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (2, b"", "sacorr: --planar and --great-circle both say how "
                                          f"distances are measured; use one of them\n{HINT}"))


class DistanceUnit(unittest.TestCase):
    """Great-circle distances are in km, which the JSON and the plot's distance axis say; planar
    ones are in the coordinates' unit, which the data do not say: null, and "distance"."""

    def run_with_plot(self, *args):
        with tempfile.TemporaryDirectory() as folder:
            plot = os.path.join(folder, "plot.svg")
            finished = sacorr("-f", "json", "-o", plot, *args)
            self.assertEqual((finished.returncode, finished.stderr), (0, b""), args)
            svg = ElementTree.parse(plot).getroot()
        return json.loads(finished.stdout), [t.text for t in svg.iter(SVG + "text")]

    def test_in_the_json_and_on_the_axis(self):
        many_stations = ["--columns", "lon,lat,july_temperature,ring_growth,lat", "stations.csv"]
        cases = [
            (["--great-circle", *STATIONS], "km"),
            (["--great-circle", *many_stations], "km"),
            (["--planar", *STATIONS], None),
            (["--columns", "x,y,elevation,moisture,cover", "soils.csv"], None),
        ]
        for args, unit in cases:
            with self.subTest(args=args):
                results, texts = self.run_with_plot(*args)
                self.assertEqual(results["distance_unit"], unit)
                counts = "unit_pairs" if "unit_pairs" in results else "pairs"
                self.assertEqual(list(results)[:3], ["units", counts, "distance_unit"])
                axis = f"Mean distance of the class's pairs ({unit or 'distance'})"
                self.assertIn(axis, texts)


class Refusals(unittest.TestCase):
    def assert_fails(self, args, status, err, cwd=None):
        finished = sacorr(*args, cwd=cwd)
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                         (status, b"", err))

    def test_coordinates_that_are_no_longitude_or_latitude(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "named.csv"), "w") as f:
                f.write("lon,lat,a,b\n# the first site\n10,50,1,2\n\n370,50,2,1\n12,95,3,3\n")
            with open(os.path.join(folder, "plain.txt"), "w") as f:
                f.write("10 50 1 2\n12 51 2 1\n-13 -90.5 3 3\n-360 90 4 1\n")
            self.assert_fails(["--great-circle", "named.csv"], 1,
                              "sacorr: named.csv: line 5, column 'lon': longitude 370 is outside "
                              "[-360, 360]\n", cwd=folder)
            self.assert_fails(["--great-circle", "plain.txt"], 1,
                              "sacorr: plain.txt: line 3, column 2: latitude -90.5 is outside "
                              "[-90, 90]\n", cwd=folder)
            # The bounds themselves are longitudes and latitudes; planar runs take any value.
            with open(os.path.join(folder, "bounds.txt"), "w") as f:
                f.write("10 50 1 2\n12 51 2 1\n-360 90 4 1\n360 -90 3 3\n")
            self.assertEqual(sacorr("--great-circle", "bounds.txt", cwd=folder).returncode, 0)
            self.assertEqual(sacorr("named.csv", cwd=folder).returncode, 0)

    def test_no_pair_within_the_maximum_distance(self):
        for args in (["--max-distance", "1e-3", "sites.txt"],
                     ["--max-distance", ".001", "-k", "4", "sites.txt"],
                     ["--equal-frequency", "--max-distance", "0.001", "sites.txt"]):
            with self.subTest(args=args):
                self.assert_fails(args, 1, "sacorr: --max-distance 0.001: no pair of units is "
                                           "that close; no class holds a pair\n")

    def test_coinciding_limits(self):
        """Units in heaps: the lower limits all fall at distance 0, and their classes are one;
        said, or refused with a file of coefficients for the classes asked for."""
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "heaps.txt"), "w") as f:
                f.write("".join(f"{(i % 3) * 10} 0 {i % 7} {i % 5}\n" for i in range(30)))
                f.write("".join(f"{i} {i * i % 11} {i % 4} {i % 6}\n" for i in range(5)))
            with open(os.path.join(folder, "moran.txt"), "w") as f:
                f.write("0.5 0.4\n" * 10)
            finished = sacorr("--equal-frequency", "-k", "10", "heaps.txt", cwd=folder)
            err = finished.stderr.decode()
            self.assertEqual(finished.returncode, 0)
            self.assertRegex(err, r"^sacorr: warning: \d of the 10 equal-frequency limits coincide "
                                  r"with the one below \(many pairs at the same distance\): their "
                                  r"classes are merged, leaving \d classes\n$")
            left = int(err.split("leaving ")[1].split()[0])
            self.assertEqual(len(json.loads(sacorr("-f", "json", "--equal-frequency", "-k", "10",
                                                   "heaps.txt", cwd=folder).stdout)["classes"]),
                             left)
            self.assert_fails(["--equal-frequency", "-m", "moran.txt", "heaps.txt"], 1,
                              f"sacorr: moran.txt: coefficients for 10 classes, but equal-"
                              f"frequency limits coincide and leave {left} classes\n", cwd=folder)

    def test_wrong_usage(self):
        cases = [
            (["--max-distance", "0", "sites.txt"], "--max-distance: '0' is not a distance above 0"),
            (["--max-distance", "-5", "sites.txt"], "--max-distance: '-5' is not a distance above 0"),
            (["--max-distance", "far", "sites.txt"], "--max-distance: 'far' is not a distance above 0"),
            (["--max-distance=inf", "sites.txt"], "--max-distance: 'inf' is not a distance above 0"),
            (["--great-circle=yes", "sites.txt"], "option '--great-circle' takes no argument"),
            (["--equal-frequency", "-l", "limits.txt", "sites.txt"],
             "--equal-frequency and --limits both make the classes; give one of them"),
            (["-p", "classes.txt", "--max-distance", "50", "sites.txt"],
             "--max-distance and --pair-classes both make the classes; give one of them"),
            (["--e", "--ma", "5", "-l", "limits.txt", "sites.txt"],
             "--equal-frequency and --limits both make the classes; give one of them"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_fails(args, 2, f"sacorr: {message}\n{HINT}")


if __name__ == "__main__":
    harness.main()
