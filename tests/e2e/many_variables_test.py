"""Runs from options of more than two variables: the text of examples/soils.csv as reviewed, each
pair of a run against the run of two variables of that pair (the same r, correlograms and
classes; df to the bit where the pair passes serve, else within the stated relative difference),
Holm's correction recomputed here, the plot's lines and its range beside a class of few pairs,
and the options of one pair refused."""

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

SOILS = ["elevation", "moisture", "ph", "sand", "nitrogen", "cover"]
# The relative difference within which the matrix products' df and the df from the counts agree
# (stats::pair_df_agreement).
DF_AGREEMENT = 1e-9
SVG = "{http://www.w3.org/2000/svg}"


def sacorr(*args, cwd=None):
    finished = subprocess.run([harness.BINARY, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=cwd, start_new_session=True, timeout=300)
    return harness.Finished(finished.stdout, finished.stderr, finished.returncode)


def soils():
    return harness.source_path("examples", "soils.csv")


def json_run(data, names, options=()):
    finished = sacorr("-f", "json", *options, "-c", ",".join(["x", "y"] + names), data)
    assert (finished.returncode, finished.stderr) == (0, b""), finished
    return json.loads(finished.stdout)


def holm(p):
    """Holm's step-down adjustment, from its definition."""
    order = sorted(range(len(p)), key=lambda i: p[i])
    adjusted = [0.0] * len(p)
    running = 0.0
    for rank, i in enumerate(order):
        running = max(running, (len(p) - rank) * p[i])
        adjusted[i] = min(1.0, running)
    return adjusted


def seeded_survey(folder, units, seed, degrees=False):
    """A CSV of `units` sites and five variables of different structure, as Python writes them;
    with `degrees`, x and y are a longitude from 0 to 20 and a latitude from 40 to 60."""
    rng = random.Random(seed)
    rows = []
    for _ in range(units):
        x, y = 1000 * rng.random(), 1000 * rng.random()
        if degrees:
            x, y = x / 50, 40 + y / 50
        trend = math.sin(x / (3 if degrees else 150)) + math.cos(y / (4 if degrees else 200))
        rows.append([x, y, 3 * trend + rng.random(), 2 * trend + 2 * rng.random(),
                     math.sin(y / 90) + rng.random(), rng.random(), x / 100 + rng.random()])
    path = os.path.join(folder, "survey.csv")
    with open(path, "w") as f:
        f.write("x,y,a,b,c,d,e\n" + "".join(",".join(repr(v) for v in r) + "\n" for r in rows))
    return path


class EachPairAsItsOwnRun(unittest.TestCase):
    def check_pairs(self, data, names, same_df_bits, options=()):
        many = json_run(data, names, options)
        self.assertEqual(many["variables"], names)
        self.assertEqual(len(many["pairs"]), len(names) * (len(names) - 1) // 2)
        self.assertEqual(holm([p["p_value"] for p in many["pairs"]]),
                         [p["p_holm"] for p in many["pairs"]])
        at = 0
        for i, a in enumerate(names):
            for b in names[i + 1:]:
                with self.subTest(a=a, b=b):
                    pair = many["pairs"][at]
                    at += 1
                    two = json_run(data, [a, b], options)
                    self.assertEqual((pair["a"], pair["b"]), (a, b))
                    self.assertEqual([(c["card"], c["upper_limit"], c["mean_distance"])
                                      for c in two["classes"]],
                                     [(c["card"], c["upper_limit"], c["mean_distance"])
                                      for c in many["classes"]])
                    self.assertEqual(many["correlograms"][names.index(a)]["moran"],
                                     [c["moran1"] for c in two["classes"]])
                    self.assertEqual(many["correlograms"][names.index(b)]["moran"],
                                     [c["moran2"] for c in two["classes"]])
                    self.assertEqual(many["correlograms"][names.index(b)]["moran_tests"],
                                     [c["moran_tests"][1] for c in two["classes"]])
                    expected = two["pearson"]
                    self.assertEqual(pair["r"], expected["r"])
                    if same_df_bits or (a, b) == (names[0], names[1]):
                        self.assertEqual({k: pair[k] for k in expected}, expected)
                    else:
                        self.assertLessEqual(abs(pair["df"] - expected["df"]),
                                             DF_AGREEMENT * expected["df"])
                        for key in ["f", "p_value"]:
                            self.assertLessEqual(abs(pair[key] - expected[key]),
                                                 1e-6 * abs(expected[key]) + 1e-300, key)

    def test_the_soils_example_by_the_matrix_products(self):
        self.check_pairs(soils(), SOILS, same_df_bits=False)

    def test_a_seeded_survey_by_the_pair_passes(self):
        with tempfile.TemporaryDirectory() as folder:
            self.check_pairs(seeded_survey(folder, 1200, 25), list("abcde"), same_df_bits=True)

    def test_a_seeded_survey_by_the_matrix_products(self):
        with tempfile.TemporaryDirectory() as folder:
            self.check_pairs(seeded_survey(folder, 300, 26), list("abcde"), same_df_bits=False)

    def test_the_other_class_schemes_and_great_circle_distances_on_both_routes(self):
        schemes = [(["--equal-frequency"], False), (["--max-distance", "400", "-k", "6"], False),
                   (["--equal-frequency", "--max-distance", "500"], False),
                   (["--great-circle"], True), (["--great-circle", "--equal-frequency"], True),
                   (["--great-circle", "--max-distance", "900"], True)]
        for units, same_df_bits in [(300, False), (1200, True)]:
            for options, degrees in schemes:
                with self.subTest(units=units, options=options), \
                        tempfile.TemporaryDirectory() as folder:
                    survey = seeded_survey(folder, units, 27, degrees=degrees)
                    self.check_pairs(survey, list("abcd"), same_df_bits, options)


class Text(unittest.TestCase):
    def test_the_soils_example_as_reviewed(self):
        finished = sacorr("-c", "x,y," + ",".join(SOILS), soils())
        with open(harness.source_path("tests", "e2e", "golden", "soils_pairs.stdout"), "rb") as f:
            self.assertEqual((finished.returncode, finished.stderr, finished.stdout),
                             (0, b"", f.read()))

    def test_each_line_of_the_pairs_as_the_run_of_two_prints_it(self):
        lines = sacorr("-c", "x,y," + ",".join(SOILS), soils()).stdout.decode().splitlines()
        rows = [line.split() for line in lines[lines.index("") + 1:] if line.split()[:1] and
                line.split()[0] in SOILS and len(line.split()) == 8]
        self.assertEqual(len(rows), 15)
        for row in rows:
            with self.subTest(pair=row[:2]):
                two = sacorr("-c", "x,y," + ",".join(row[:2]), soils()).stdout.decode()
                pearson = next(line for line in two.splitlines() if "Pearson  r =" in line)
                fields = pearson.replace("=", " ").split()
                self.assertEqual(row[2:6], [fields[2], fields[4], fields[6], fields[8]])

    def test_a_value_too_wide_widens_its_column(self):
        with tempfile.TemporaryDirectory() as folder:
            rows = [[i % 7 * 10.0, i // 7 * 10.0, 1e9 * math.sin(i), math.cos(i / 3), i % 5 * 1.0]
                    for i in range(40)]
            path = os.path.join(folder, "wide.csv")
            with open(path, "w") as f:
                f.write("x,y,big,small,steps\n" + "".join(",".join(map(repr, r)) + "\n" for r in rows))
            lines = sacorr("-c", "x,y,big,small,steps", path).stdout.decode().splitlines()
        heading = next(line for line in lines if line.startswith(" Variable a"))
        row = lines[lines.index(heading) + 2]
        self.assertNotIn("*", "".join(lines))
        self.assertEqual(len(heading), len(row), (heading, row))


def pearson(a, b):
    """Pearson's r from its definition, the sums exact to the last bit (math.fsum)."""
    mean_a, mean_b = math.fsum(a) / len(a), math.fsum(b) / len(b)
    da, db = [v - mean_a for v in a], [v - mean_b for v in b]
    return math.fsum(x * y for x, y in zip(da, db)) / math.sqrt(
        math.fsum(x * x for x in da) * math.fsum(y * y for y in db))


def columns_of(path, names):
    with open(path) as f:
        header = f.readline().strip().split(",")
        rows = [[float(v) for v in line.split(",")] for line in f]
    return {name: [row[header.index(name)] for row in rows] for name in names}


def tied_survey(folder):
    """The seeded survey with its variables rounded to few values, so that ranks tie often."""
    path = seeded_survey(folder, 300, 31)
    with open(path) as f:
        lines = f.read().splitlines()
    rows = [line.split(",") for line in lines[1:]]
    with open(path, "w") as f:
        f.write(lines[0] + "\n" + "".join(
            ",".join(r[:2] + [repr(round(float(v), 1)) for v in r[2:]]) + "\n" for r in rows))
    return path


def section(text, start):
    """The lines of the text from the first that starts with `start` up to the next empty one."""
    lines = text.splitlines() + [""]
    first = next(i for i, line in enumerate(lines) if line.startswith(start))
    return lines[first:lines.index("", first)]


def table_rows(text, heading):
    """The rows of the table under the heading: its third block of lines."""
    return text.split(heading, 1)[1].split("\n\n")[2].splitlines()


class TestsAndRanks(unittest.TestCase):
    def test_the_soils_example_with_tests_and_ranks_as_reviewed(self):
        finished = sacorr("-t", "-r", "-c", "x,y," + ",".join(SOILS), soils())
        with open(harness.source_path("tests", "e2e", "golden", "soils_pairs_tests.stdout"),
                  "rb") as f:
            self.assertEqual((finished.returncode, finished.stderr, finished.stdout),
                             (0, b"", f.read()))
        # The run without them is the first part of it, unchanged.
        plain = sacorr("-c", "x,y," + ",".join(SOILS), soils())
        self.assertTrue(finished.stdout.startswith(plain.stdout))

    def test_each_pairs_uncorrected_test_and_each_class_test_as_the_run_of_two_prints_them(self):
        names = ["elevation", "ph", "nitrogen", "cover"]
        many = sacorr("-t", "-c", "x,y," + ",".join(names), soils())
        self.assertEqual((many.returncode, many.stderr), (0, b""))
        text = many.stdout.decode()
        rows = table_rows(text, " Pearson's r of each pair, uncorrected")
        self.assertEqual(len(rows), 6)
        for row in rows:
            a, b, *values = row.split()
            with self.subTest(a=a, b=b):
                two = sacorr("-t", "-c", f"x,y,{a},{b}", soils()).stdout.decode()
                uncorrected = section(two, " Pearson, uncorrected")[0].split()[2:]
                self.assertEqual(values, uncorrected)
                for name in (a, b):
                    heading = f" Moran's I of {name} against"
                    self.assertEqual(section(text, heading), section(two, heading))

    def check_spearman(self, data, names, options=()):
        """Each pair's Spearman test against ranks and Pearson's r computed here, the pair's
        corrected df and Holm's correction over the pairs; the text's second table as the
        JSON's values; the first pair as its run of two tests it."""
        many = json_run(data, names, ["-r", *options])
        columns = columns_of(data, names)
        ranks = {name: oracle.average_ranks(values) for name, values in columns.items()}
        for pair in many["pairs"]:
            with self.subTest(a=pair["a"], b=pair["b"]):
                rs = pair["spearman"]
                self.assertAlmostEqual(rs["r"], pearson(ranks[pair["a"]], ranks[pair["b"]]),
                                       delta=1e-13)
                self.assertEqual((rs["df"], rs["effective_n"]), (pair["df"], pair["effective_n"]))
                self.assertAlmostEqual(rs["f"], rs["r"] ** 2 * rs["df"] / (1 - rs["r"] ** 2),
                                       delta=1e-12 * rs["f"])
        self.assertEqual(holm([p["spearman"]["p_value"] for p in many["pairs"]]),
                         [p["spearman"]["p_holm"] for p in many["pairs"]])
        text = sacorr("-r", *options, "-c", "x,y," + ",".join(names), data).stdout.decode()
        fixed, exponent = ["r", "df", "f", "prob"], ["p_value", "p_holm"]
        self.assertEqual([row.split() for row in table_rows(text, " Spearman's coefficient")],
                         [[p["a"], p["b"], *("%.5f" % p["spearman"][k] for k in fixed),
                           *("%.5e" % p["spearman"][k] for k in exponent)]
                          for p in many["pairs"]])
        two = json_run(data, names[:2], ["-r", *options])
        first = dict(many["pairs"][0]["spearman"])
        del first["effective_n"], first["p_holm"]
        self.assertEqual({**first, "from_data": True}, two["spearman"])

    def test_spearman_of_each_soils_pair(self):
        self.check_spearman(soils(), SOILS[:4])

    def test_spearman_of_each_pair_of_a_survey_with_ties_on_both_routes(self):
        with tempfile.TemporaryDirectory() as folder:
            self.check_spearman(tied_survey(folder), list("abcde"))
            self.check_spearman(seeded_survey(folder, 1200, 32), list("abcd"), ["-k", "9"])

    def test_the_json_of_two_variables_names_them(self):
        named = json_run(soils(), ["ph", "cover"])
        self.assertEqual(named["variables"], ["ph", "cover"])
        self.assertEqual(list(named)[:4], ["units", "pairs", "distance_unit", "variables"])
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "plain.csv")
            with open(soils()) as f, open(path, "w") as out:
                out.write("".join(f.readlines()[1:]))
            plain = sacorr("-f", "json", "-c", "1,2,5,8", path)
        unnamed = json.loads(plain.stdout)
        self.assertEqual(unnamed["variables"], ["Variable 1", "Variable 2"])
        del named["variables"], unnamed["variables"]
        self.assertEqual(named, unnamed)


class Plot(unittest.TestCase):
    def plotted(self, names):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "plot.svg")
            finished = sacorr("-o", path, "-c", "x,y," + ",".join(names), soils())
            self.assertEqual((finished.returncode, finished.stderr), (0, b""))
            return ElementTree.parse(path).getroot()

    def test_one_line_for_each_variable(self):
        root = self.plotted(SOILS)
        legend = [t.text for t in root.iter(SVG + "text") if t.text in SOILS]
        self.assertEqual(legend, SOILS)
        self.assertEqual(len(root.findall(f".//{SVG}path")), len(SOILS))

    def test_beyond_the_plotted_variables_a_note(self):
        names = SOILS + SOILS[:3] + ["x"]
        root = self.plotted(names)
        self.assertEqual(len(root.findall(f".//{SVG}path")), 8)
        notes = [t.text for t in root.iter(SVG + "text") if t.text and "not drawn" in t.text]
        self.assertEqual(notes, ["2 more variables not drawn: ph, x"])


def far_groups(folder):
    """150 units over 100 x 100 and two small groups far on either side (5 and 4 units) with
    high values of c: the groups' 20 pairs make the last class, whose Moran's I of c is huge."""
    rng = random.Random(5)
    rows = []
    for _ in range(150):
        x, y = rng.uniform(0, 100), rng.uniform(0, 100)
        rows.append((x, y, 0.02 * x + rng.gauss(0, 0.5), 0.01 * y + rng.gauss(0, 0.5),
                     rng.gauss(0, 1)))
    for centre, count in ((-160.0, 5), (260.0, 4)):
        for _ in range(count):
            rows.append((centre + rng.uniform(-2, 2), 50 + rng.uniform(-2, 2), rng.gauss(1, 0.5),
                         rng.gauss(0.5, 0.5), 5.0 + rng.gauss(0, 0.3)))
    path = os.path.join(folder, "far.csv")
    with open(path, "w") as f:
        f.write("x,y,a,b,c\n" + "".join(",".join(repr(v) for v in row) + "\n" for row in rows))
    return path


class PlotRange(unittest.TestCase):
    def test_a_class_of_few_pairs_stands_on_the_frame_and_squashes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            data = far_groups(folder)
            results = json_run(data, ["a", "b", "c"])
            plot = os.path.join(folder, "plot.svg")
            finished = sacorr("-o", plot, "-c", "x,y,a,b,c", data)
            self.assertEqual((finished.returncode, finished.stderr), (0, b""))
            root = ElementTree.parse(plot).getroot()
        last = results["classes"][-1]
        c = results["correlograms"][2]["moran"]
        self.assertLess(last["card"], 30)
        self.assertGreater(c[-1], 5)
        # One triangle in c's colour (beside the legend's, in black), its tip on the top of the
        # frame, and c's value beside it.
        triangles = [t for t in root.iter(SVG + "polygon") if t.get("stroke") != "black"]
        self.assertEqual([(t.get("points").split()[0].split(",")[1], t.get("fill"))
                          for t in triangles], [("90.00", "#ff7f0e")])
        texts = [t.text for t in root.iter(SVG + "text")]
        self.assertIn(f"{c[-1]:.3g}", texts)
        self.assertIn("on the frame: I", texts)
        # The top tick is within twice the span of the classes of 30 pairs or more.
        enough = [g["moran"][k] for g in results["correlograms"]
                  for k, cls in enumerate(results["classes"])
                  if cls["card"] >= 30 and g["moran"][k] is not None]
        ticks = [float(t.text) for t in root.iter(SVG + "text")
                 if t.get("x") == "70.00" and float(t.get("y")) < 420]
        span = max(enough + [0.0]) - min(enough + [0.0])
        self.assertLessEqual(max(ticks), max(enough) + span)


class Refusals(unittest.TestCase):
    def test_the_options_of_one_pair(self):
        hint = "Try 'sacorr --help' for more information.\n"
        three = "--columns names 3 variables"
        cases = [
            (["-s", "0.5"], f"--spearman gives the coefficient of one pair, but {three}; run each "
                            "pair of your own for its Spearman test"),
            (["-m", "moran.txt"], f"--moran: the file gives the coefficients of two variables, but "
                                  f"{three}; name two of them with it, or leave it out"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                finished = sacorr(*arguments, "-c", "x,y,ph,sand,cover", soils())
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (2, b"", f"sacorr: {message}\n{hint}"))

    def test_a_missing_or_constant_value_in_a_later_column(self):
        with open(soils()) as f:
            lines = f.read().splitlines()
        missing = lines[:5] + [lines[5].rsplit(",", 1)[0] + ",NA"] + lines[6:]
        constant = [lines[0]] + [line.rsplit(",", 1)[0] + ",3" for line in lines[1:]]
        cases = [
            (missing, "line 6, column 'cover': missing value (--missing drop leaves out the "
                      "records that have one)"),
            (constant, "variable 'cover' has the same value at every unit; it has no correlation "
                       "to test"),
        ]
        for text, message in cases:
            with self.subTest(message=message), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "soils.csv"), "w") as f:
                    f.write("\n".join(text) + "\n")
                finished = sacorr("-c", "x,y,ph,sand,cover", "soils.csv", cwd=folder)
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (1, b"", f"sacorr: soils.csv: {message}\n"))


if __name__ == "__main__":
    harness.main()
