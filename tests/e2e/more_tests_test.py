"""Option runs with the statistics beyond the corrected test: --tests after the text results,
--rank, the new JSON fields and the plot's significance, checked against figures of their own
(R's pf, spdep's moran.test in tests/stats/fixtures, the mean distances and Spearman's coefficient
computed here from the data), and the usage errors of the new options with their exact messages."""

import csv
import json
import math
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import harness
import oracle

HINT = "Try 'sacorr --help' for more information.\n"
SVG = "{http://www.w3.org/2000/svg}"
# R: pf(F, 1, df, lower.tail = FALSE) at sites.txt's F and df as the JSON gives them.
R_PEARSON_P = 0.018837056300944132
R_NAIVE_P = 1.4223134628045807e-22
R_SPEARMAN_P = 0.017730547385915719


def sacorr(*args, cwd=None):
    finished = subprocess.run([harness.BINARY, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=cwd or harness.source_path("examples"),
                              start_new_session=True, timeout=120)
    return harness.Finished(finished.stdout, finished.stderr, finished.returncode)


def sites():
    with open(harness.source_path("examples", "sites.txt")) as f:
        return [tuple(float(v) for v in line.split()) for line in f if line.strip()]


def spdep_rows(data):
    with open(harness.source_path("tests", "stats", "fixtures", "spdep_moran.csv")) as f:
        return [row for row in csv.DictReader(f) if row["data"] == data]


def pearson(a, b):
    ma, mb = sum(a) / len(a), sum(b) / len(b)
    products = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    return products / math.sqrt(sum((x - ma) ** 2 for x in a) * sum((y - mb) ** 2 for y in b))


def relative(got, expected):
    return abs(got - expected) / abs(expected)


class TextTests(unittest.TestCase):
    def test_the_tests_follow_the_results_unchanged(self):
        plain = sacorr("sites.txt")
        finished = sacorr("--tests", "sites.txt")
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        self.assertTrue(finished.stdout.startswith(plain.stdout))
        added = finished.stdout[len(plain.stdout):].decode()
        self.assertTrue(added.startswith(
            "\n"
            " Tests of the correlation       r          df             F  Prob (exact)\n"
            " Pearson, corrected       0.89994     3.72197      15.85696   1.88371e-02\n"
            " Pearson, uncorrected     0.89994    58.00000     247.10116   1.42231e-22\n"
            " Effective sample size (df + 2): 5.72197\n"
            "\n"
            " Moran's I of Variable 1 against no autocorrelation, class by class\n"
            " (z under randomisation, two-sided p, Holm's correction over the classes with a p)\n"
            " D_class   Card         I      E(I)    Var(I)         z           p      p_Holm\n"),
            added)
        rows = [line.split() for line in added.splitlines() if re.match(r"^ +\d+ +\d+ ", line)]
        self.assertEqual(len(rows), 24)
        for row, expected in zip(rows, spdep_rows("sites")[0::2] + spdep_rows("sites")[1::2]):
            self.assertEqual(row[0], expected["class"])
            self.assertEqual(row[1], expected["card"])
            self.assertEqual(row[2], f"{float(expected['moran']):.5f}")
            self.assertEqual(row[4], f"{float(expected['variance_randomised']):.6f}")
            self.assertEqual(row[5], f"{float(expected['z']):.5f}")
            self.assertEqual(row[6], f"{float(expected['p']):.4e}")
            self.assertEqual(row[7], f"{float(expected['p_holm']):.4e}")

    def test_a_spearman_line_from_the_data_and_its_exact_test(self):
        finished = sacorr("-r", "-t", "sites.txt")
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        out = finished.stdout.decode()
        self.assertIn("\n Spearman r = 0.90320  df =   3.72197   F =  16.47998   Prob = 0.01858\n", out)
        self.assertIn("\n Spearman, from the data  0.90320     3.72197      16.47998   1.77305e-02\n", out)

    def test_coefficients_from_a_file_are_not_tested(self):
        finished = sacorr("-t", "-m", "moran.txt", "sites.txt")
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        self.assertEqual(finished.stdout.decode().count(
            " (not tested: the coefficients were given, not computed)\n"), 2)


class Json(unittest.TestCase):
    def results(self, *args):
        finished = sacorr("-f", "json", *args)
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        return json.loads(finished.stdout)

    def test_exact_probabilities_the_uncorrected_test_and_the_effective_size(self):
        results = self.results("-r", "sites.txt")
        pearson_test, naive, spearman = results["pearson"], results["naive"], results["spearman"]
        self.assertLess(relative(pearson_test["p_value"], R_PEARSON_P), 1e-12)
        self.assertEqual(pearson_test["effective_n"], pearson_test["df"] + 2)
        self.assertEqual(naive["df"], 58)
        r = pearson_test["r"]
        self.assertLess(relative(naive["f"], r * r * 58 / (1 - r * r)), 1e-14)
        self.assertLess(relative(naive["p_value"], R_NAIVE_P), 1e-12)
        data = sites()
        expected_rs = pearson(oracle.average_ranks([u[2] for u in data]),
                              oracle.average_ranks([u[3] for u in data]))
        self.assertTrue(spearman["from_data"])
        self.assertLess(relative(spearman["r"], expected_rs), 1e-14)
        self.assertLess(relative(spearman["p_value"], R_SPEARMAN_P), 1e-12)
        typed = self.results("-s", "0.9032", "sites.txt")["spearman"]
        self.assertFalse(typed["from_data"])
        self.assertEqual(typed["r"], 0.9032)
        # Beyond 1 a typed coefficient has a negative F and no probability; at 1, F is infinite.
        self.assertIsNone(self.results("-s", "1.5", "sites.txt")["spearman"]["p_value"])
        self.assertEqual(self.results("-s", "1", "sites.txt")["spearman"]["p_value"], 0)

    def test_each_class_its_mean_distance_and_spdep_s_tests(self):
        results = self.results("sites.txt")
        data = sites()
        upper = [c["upper_limit"] for c in results["classes"]]
        sums, counts = [0.0] * len(upper), [0] * len(upper)
        for i in range(len(data)):
            for j in range(i + 1, len(data)):
                d = math.hypot(data[i][0] - data[j][0], data[i][1] - data[j][1])
                k = next(k for k, limit in enumerate(upper) if d <= limit)
                sums[k] += d
                counts[k] += 1
        for c, total, count in zip(results["classes"], sums, counts):
            self.assertEqual(c["card"], count)
            self.assertLess(relative(c["mean_distance"], total / count), 1e-13)
        for row in spdep_rows("sites"):
            test = results["classes"][int(row["class"]) - 1]["moran_tests"][int(row["variable"]) - 1]
            for field in ("expected", "variance_normal", "variance_randomised"):
                self.assertLess(relative(test[field], float(row[field])), 1e-12, (row, field))
            for field in ("z", "p", "p_holm"):
                self.assertLess(relative(test[field], float(row[field])), 1e-10, (row, field))

    def test_what_a_run_cannot_test_is_null(self):
        given = self.results("-m", "moran.txt", "sites.txt")
        for c in given["classes"]:
            self.assertIsNotNone(c["mean_distance"])
            self.assertEqual(c["moran_tests"], [dict.fromkeys(
                ["expected", "variance_normal", "variance_randomised", "z", "p", "p_holm"])] * 2)
        by_pairs = self.results("-p", "classes.txt", "sites.txt")
        self.assertTrue(all(c["mean_distance"] is None for c in by_pairs["classes"]))
        self.assertTrue(all(c["moran_tests"][0]["p"] is not None for c in by_pairs["classes"]))
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "gap.txt"), "w") as f:
                f.write("10\n20\n20\n40\n60\n120\n")
            shutil.copy(harness.source_path("examples", "sites.txt"), folder)
            finished = sacorr("-f", "json", "-l", "gap.txt", "sites.txt", cwd=folder)
            empty = json.loads(finished.stdout)["classes"][2]
        self.assertEqual(empty["card"], 0)
        self.assertIsNone(empty["mean_distance"])
        self.assertEqual(empty["moran_tests"][1], dict.fromkeys(
            ["expected", "variance_normal", "variance_randomised", "z", "p", "p_holm"]))


class Plot(unittest.TestCase):
    def test_the_markers_filled_are_the_classes_significant_after_holm(self):
        results = json.loads(sacorr("-f", "json", "sites.txt").stdout)
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(harness.source_path("examples", "sites.txt"), folder)
            for alpha in ("0.05", "1e-20"):
                finished = sacorr("--alpha", alpha, "-o", "plot.svg", "sites.txt", cwd=folder)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                svg = ElementTree.parse(os.path.join(folder, "plot.svg")).getroot()
                filled = [c.get("fill") != "white" for c in svg.iter(SVG + "circle")][:-1]
                expected = [c["moran_tests"][0]["p_holm"] <= float(alpha) for c in results["classes"]]
                self.assertEqual(filled, expected, alpha)
                self.assertIn(False, filled)


class UsageErrors(unittest.TestCase):
    def test_each_with_its_message_and_status_2_before_anything_is_read(self):
        cases = [
            (["-r", "-s", "0.5", "sites.txt"],
             "--rank and --spearman both give the Spearman coefficient; use one of them"),
            (["--spearman=0.5", "--rank", "missing.txt"],
             "--rank and --spearman both give the Spearman coefficient; use one of them"),
            (["-o", "plot.png", "missing.txt"],
             "--plot: 'plot.png' does not end in .svg; the plot is SVG only: write FILE.svg and "
             "convert it, e.g. rsvg-convert -o plot.png FILE.svg"),
            (["--plot", "plot.SVG", "sites.txt"],
             "--plot: 'plot.SVG' does not end in .svg; the plot is SVG only: write FILE.svg and "
             "convert it, e.g. rsvg-convert -o plot.png FILE.svg"),
            (["--alpha", "0", "sites.txt"], "--alpha: '0' is not a probability between 0 and 1"),
            (["-a", "1", "sites.txt"], "--alpha: '1' is not a probability between 0 and 1"),
            (["--alpha=-0.1", "sites.txt"], "--alpha: '-0.1' is not a probability between 0 and 1"),
            (["--alpha", "five", "sites.txt"], "--alpha: 'five' is not a probability between 0 and 1"),
            (["--tests=1", "sites.txt"], "option '--tests' takes no argument"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(harness.source_path("examples", "sites.txt"), folder)
            for args, message in cases:
                with self.subTest(args):
                    finished = sacorr(*args, cwd=folder)
                    self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                     (2, b"", f"sacorr: {message}\n{HINT}"))
            self.assertEqual(os.listdir(folder), ["sites.txt"])


if __name__ == "__main__":
    harness.main()
