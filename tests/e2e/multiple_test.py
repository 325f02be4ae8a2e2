"""Runs of --multiple and --permutations: the multiple correlation's fit recomputed exactly in
rational arithmetic, its F test against R's lm and pf (tests/e2e/multiple, with the R script that
made the figures), n' against the pair test of the response and its exact fitted values, the text,
JSON and plot of a run, its refusals; each class's permutation test against spdep's moran.mc
(tests/e2e/permutations, with its R script), a seed's exact reproducibility, and the options'
usage errors."""

import csv
import json
import math
import os
import re
import subprocess
import tempfile
import unittest
from fractions import Fraction

import harness

HINT = "Try 'sacorr --help' for more information.\n"


def sacorr(*args, cwd=None):
    finished = subprocess.run([harness.BINARY, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=cwd, start_new_session=True, timeout=300)
    return harness.Finished(finished.stdout, finished.stderr, finished.returncode)


def json_of(*args):
    finished = sacorr("-f", "json", *args)
    assert (finished.returncode, finished.stderr) == (0, b""), finished
    return json.loads(finished.stdout)


def read_columns(path):
    with open(path) as f:
        rows = list(csv.DictReader(f))
    return {name: [row[name] for row in rows] for name in rows[0]}


def exact_fit(response, predictors):
    """The fitted values of the least-squares fit on an intercept and the predictors, exactly:
    the normal equations of the values as written (decimal texts) solved in fractions."""
    y = [Fraction(v) for v in response]
    columns = [[Fraction(1)] * len(y)] + [[Fraction(v) for v in p] for p in predictors]
    size = len(columns)
    system = [[sum(a * b for a, b in zip(columns[r], columns[c])) for c in range(size)] +
              [sum(a * b for a, b in zip(columns[r], y))] for r in range(size)]
    for k in range(size):
        pivot = next(r for r in range(k, size) if system[r][k] != 0)
        system[k], system[pivot] = system[pivot], system[k]
        for r in range(size):
            if r != k and system[r][k] != 0:
                factor = system[r][k] / system[k][k]
                system[r] = [a - factor * b for a, b in zip(system[r], system[k])]
    beta = [system[k][size] / system[k][k] for k in range(size)]
    return [sum(b * c[i] for b, c in zip(beta, columns)) for i in range(len(y))]


def exact_correlation(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    return float(sab) / math.sqrt(float(saa) * float(sbb))


def relative(a, b):
    return abs(a - b) / abs(b)


class MultipleCorrelation(unittest.TestCase):
    def cases(self):
        with open(harness.source_path("tests", "e2e", "multiple", "cases.csv")) as f:
            cases = list(csv.DictReader(f))
        with open(harness.source_path("tests", "e2e", "multiple", "lm_pf.csv")) as f:
            figures = list(csv.DictReader(f))
        return zip(cases, figures)

    def test_the_fit_and_the_f_test_against_exact_fractions_and_rs_lm_and_pf(self):
        for case, r_figures in self.cases():
            predictors = case["predictors"].split("+")
            with self.subTest(data=case["data"], predictors=predictors):
                data = harness.source_path(*case["data"].split("/"))
                run = json_of("--multiple", "-c", ",".join(["x", "y", case["response"],
                                                            *predictors]), data)
                test = run["multiple"]
                # The fixture's figures are for the n' this run gives.
                self.assertLess(relative(test["effective_n"], float(case["effective_n"])), 1e-12)
                columns = read_columns(data)
                fitted = exact_fit(columns[case["response"]], [columns[p] for p in predictors])
                exact_r = exact_correlation([Fraction(v) for v in columns[case["response"]]],
                                            fitted)
                self.assertLess(relative(test["r"], exact_r), 1e-12)
                self.assertLess(relative(test["r"], float(r_figures["r"])), 1e-12)
                self.assertEqual(test["r_squared"], test["r"] * test["r"])
                self.assertEqual((test["predictors"], test["df1"]), (len(predictors), len(predictors)))
                self.assertEqual(test["df2"], test["effective_n"] - len(predictors) - 1)
                for field in ("f", "p_value"):
                    self.assertLess(relative(test[field], float(r_figures[field])), 1e-11, field)
                self.assertEqual(run["response"], case["response"])
                self.assertEqual(run["predictors"], predictors)
                self.assertEqual(run["correlograms"]["fitted"]["variable"],
                                 "fitted " + case["response"])

    # n' is the pair test's effective sample size of the response and its fitted values: the
    # exact fitted values, written out, give it again by a run of the two.
    def test_the_effective_sample_size_is_that_of_the_response_and_its_fitted_values(self):
        for case, _ in self.cases():
            predictors = case["predictors"].split("+")
            with self.subTest(data=case["data"], predictors=predictors), \
                    tempfile.TemporaryDirectory() as folder:
                data = harness.source_path(*case["data"].split("/"))
                columns = read_columns(data)
                fitted = exact_fit(columns[case["response"]], [columns[p] for p in predictors])
                # Their exact deviations from their mean: the same correlogram and r, without the
                # rounding of the raw sums about the mean that the values themselves would bring.
                mean = sum(fitted) / len(fitted)
                fitted = [v - mean for v in fitted]
                pair = os.path.join(folder, "pair.csv")
                with open(pair, "w") as f:
                    f.write("x,y,response,fitted\n")
                    for x, y, v, w in zip(columns["x"], columns["y"], columns[case["response"]],
                                          fitted):
                        f.write(f"{x},{y},{v},{float(w)!r}\n")
                pair_run = json_of(pair)
                multiple = json_of("--multiple", "-c", ",".join(["x", "y", case["response"],
                                                                 *predictors]), data)
                self.assertLess(relative(multiple["multiple"]["effective_n"],
                                         pair_run["pearson"]["effective_n"]), 1e-12)
                self.assertEqual([c["card"] for c in multiple["classes"]],
                                 [c["card"] for c in pair_run["classes"]])
                self.assertEqual(multiple["correlograms"]["response"]["moran"],
                                 [c["moran1"] for c in pair_run["classes"]])
                for ours, theirs in zip(multiple["correlograms"]["fitted"]["moran"],
                                        [c["moran2"] for c in pair_run["classes"]]):
                    self.assertLess(abs(ours - theirs), 1e-12)

    # The text: both Moran's I tables, then the line of the test, laid out here from the JSON's
    # values; --tests adds the class tests of both.
    def test_the_text_shows_both_correlograms_and_the_line_of_the_test(self):
        soils = harness.source_path("examples", "soils.csv")
        columns = ["-c", "x,y,cover,moisture,ph,sand"]
        run = json_of("--multiple", *columns, soils)
        finished = sacorr("--multiple", *columns, soils)
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        expected = ""
        for role, name in (("response", "cover"), ("fitted", "fitted cover")):
            expected += f"\n Moran's I table: {name}\n\n D_class   Card  UpperLimit         I\n\n"
            for k, c in enumerate(run["classes"]):
                expected += (f"{k + 1:5d}{c['card']:10d}  {c['upper_limit']:10.5f}"
                             f"{run['correlograms'][role]['moran'][k]:10.5f}\n")
        t = run["multiple"]
        expected += ("\n Multiple correlation, modified F test on the effective sample size n'\n"
                     " (df1 = q, df2 = n' - q - 1)\n\n"
                     "            R           n'             F          df1          df2  P_exact\n"
                     f" {t['r']:12.5f} {t['effective_n']:12.5f} {t['f']:13.5f} {t['df1']:12.5f}"
                     f" {t['df2']:12.5f} {t['p_value']:.5e}\n")
        self.assertEqual(finished.stdout.decode(), expected)
        with_tests = sacorr("--multiple", "--tests", *columns, soils)
        self.assertEqual(with_tests.returncode, 0)
        text = with_tests.stdout.decode()
        self.assertTrue(text.startswith(expected))
        self.assertIn("\n Moran's I of cover against no autocorrelation, class by class\n", text)
        self.assertIn("\n Moran's I of fitted cover against no autocorrelation, class by class\n",
                      text)
        self.assertNotIn("p_sim", text)

    def test_the_plot_draws_both_correlograms_and_names_the_test(self):
        soils = harness.source_path("examples", "soils.csv")
        with tempfile.TemporaryDirectory() as folder:
            plot = os.path.join(folder, "multiple.svg")
            finished = sacorr("--multiple", "-o", plot, "-c", "x,y,cover,moisture,ph", soils)
            self.assertEqual((finished.returncode, finished.stderr), (0, b""))
            with open(plot) as f:
                svg = f.read()
        run = json_of("--multiple", "-c", "x,y,cover,moisture,ph", soils)["multiple"]
        self.assertIn("Moran's I correlograms of cover and its fitted values", svg)
        self.assertIn(f"Multiple correlation R = {run['r']:.5f} on 2 predictors: n' = "
                      f"{run['effective_n']:.5f}, F = {run['f']:.5f}, P = {run['p_value']:.5e}",
                      svg)
        self.assertIn("fitted cover", svg)

    def test_what_the_fit_or_the_test_cannot_take_is_refused_by_name(self):
        with open(harness.source_path("examples", "soils.csv")) as f:
            lines = f.read().splitlines()
        header = lines[0] + ",twice_ph,flat,noise"
        rows = []
        for k, line in enumerate(lines[1:]):
            fields = line.split(",")
            rows.append(f"{line},{2 * float(fields[4]) + 1!r},3,{math.sin(k * 12.9898) % 1!r}")
        trend = ["x,y,v,a,b,c,d"] + [f"{t},0,{t + 0.5 * (math.sin(t * 12.9898) % 1)!r},"
                                     f"{math.sin(t / 13)!r},{math.cos(t / 17)!r},{t * t},"
                                     f"{math.sqrt(t)!r}" for t in range(40)]
        cases = [
            ("x,y,cover,moisture,ph,twice_ph", [header] + rows,
             "predictor 'twice_ph' is a linear combination of the intercept and the predictors "
             "before it; the fit cannot tell their effects apart"),
            ("x,y,cover,ph,flat", [header] + rows,
             "data.csv: predictor 'flat' has the same value at every unit; it has no multiple "
             "correlation to test"),
            ("x,y,flat,ph,noise", [header] + rows,
             "data.csv: the response 'flat' has the same value at every unit; it has no multiple "
             "correlation to test"),
        ]
        for names, text, message in cases:
            with self.subTest(names=names), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "data.csv"), "w") as f:
                    f.write("\n".join(text) + "\n")
                finished = sacorr("--multiple", "-c", names, "data.csv", cwd=folder)
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (1, b"", f"sacorr: {message}\n"))
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "trend.csv"), "w") as f:
                f.write("\n".join(trend) + "\n")
            finished = sacorr("--multiple", "-c", "x,y,v,a,b,c,d", "trend.csv", cwd=folder)
            self.assertEqual((finished.returncode, finished.stdout), (1, b""))
            message = finished.stderr.decode()
            self.assertRegex(message, r"^sacorr: the effective sample size n' = [0-9.e+-]+ with 4 "
                                      r"predictors leaves the F test no degrees of freedom "
                                      r"\(n' - q - 1 <= 0\)\n$")
            self.assertLessEqual(float(message.split("n' = ")[1].split()[0]), 5.0)


class PermutationTests(unittest.TestCase):
    def setUp(self):
        self.folder = harness.source_path("tests", "e2e", "permutations")

    def permuted_run(self, *options):
        return json_of("-c", "x,y,a,b,c", "--limits", os.path.join(self.folder, "limits.txt"),
                       *options, os.path.join(self.folder, "survey.csv"))

    # spdep's moran.mc on the same binary distance-band weights: the same Moran's I, and p_sim
    # within the spread of two estimates from 9,999 permutations each.
    def test_each_class_agrees_with_spdeps_moran_mc(self):
        permutations = 9999
        run = self.permuted_run("--permutations", str(permutations))
        correlograms = {c["variable"]: c for c in run["correlograms"]}
        with open(os.path.join(self.folder, "moran_mc.csv")) as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), 24)
        for row in rows:
            k = int(row["class"]) - 1
            with self.subTest(variable=row["variable"], k=k + 1):
                ours = correlograms[row["variable"]]
                self.assertEqual(run["classes"][k]["card"], int(row["card"]))
                self.assertLess(abs(ours["moran"][k] - float(row["moran"])), 1e-12)
                p = float(row["p_sim"])
                bound = 4 * math.sqrt(2 * p * (1 - p) / permutations) + 2 / permutations
                self.assertLessEqual(abs(ours["moran_tests"][k]["p_sim"] - p), bound)
        for variable in correlograms.values():
            p = [t["p_sim"] for t in variable["moran_tests"]]
            self.assertEqual([t["p_sim_holm"] for t in variable["moran_tests"]], holm(p))

    def test_a_seed_gives_the_same_results_and_another_seed_others(self):
        first = sacorr("--tests", "--permutations", "99", "--seed", "7", "-c", "x,y,a,b,c",
                       os.path.join(self.folder, "survey.csv"))
        again = sacorr("--tests", "--permutations", "99", "--seed", "7", "-c", "x,y,a,b,c",
                       os.path.join(self.folder, "survey.csv"))
        self.assertEqual((first.returncode, first.stderr), (0, b""))
        self.assertEqual(again.stdout, first.stdout)
        other = self.permuted_run("--permutations", "99", "--seed", "8")
        same = self.permuted_run("--permutations", "99", "--seed", "7")
        self.assertNotEqual(
            [t["p_sim"] for c in other["correlograms"] for t in c["moran_tests"]],
            [t["p_sim"] for c in same["correlograms"] for t in c["moran_tests"]])
        default = self.permuted_run("--permutations", "99")
        self.assertEqual(default, self.permuted_run("--permutations", "99", "--seed", "12345"))
        # Each p_sim is a count of the 99 permutations: 2 (k + 1) / 100.
        for c in same["correlograms"]:
            for t in c["moran_tests"]:
                self.assertEqual(t["p_sim"], min(1.0, round(t["p_sim"] * 50) * 2 / 100))

    # Besides the permutation tests, a run's results are those of the run without them; and a
    # run without them has no p_sim fields.
    def test_the_rest_of_the_run_is_as_without_permutations(self):
        plain = self.permuted_run()
        permuted = self.permuted_run("--permutations", "49")
        for c in permuted["correlograms"]:
            for t in c["moran_tests"]:
                del t["p_sim"], t["p_sim_holm"]
        self.assertEqual(permuted, plain)
        self.assertNotIn("p_sim", json.dumps(plain))

    def test_the_text_of_the_class_tests_shows_the_permutation_tests(self):
        run = self.permuted_run("--permutations", "199")
        finished = sacorr("--tests", "--permutations", "199", "-c", "x,y,a,b", "--limits",
                          os.path.join(self.folder, "limits.txt"),
                          os.path.join(self.folder, "survey.csv"))
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        text = finished.stdout.decode()
        a = run["correlograms"][0]
        heading = (" (p_sim: of 199 permutations of the units, two-sided, with Holm's correction)\n"
                   " D_class   Card         I      E(I)    Var(I)         z           p      p_Holm"
                   "       p_sim  p_sim_Holm\n")
        start = text.index(heading, text.index("Moran's I of a against")) + len(heading)
        for k, t in enumerate(a["moran_tests"]):
            row = text[start:].splitlines()[k]
            self.assertTrue(row.endswith(f"{t['p_sim']:12.4e}{t['p_sim_holm']:12.4e}"), row)


    # The plot fills the classes that the permutation tests find significant: with 19
    # permutations none can be (p_sim is at least 0.1), where the analytic tests find many.
    def test_the_plot_marks_the_classes_by_the_permutation_tests(self):
        survey = os.path.join(self.folder, "survey.csv")
        filled = {}
        with tempfile.TemporaryDirectory() as folder:
            for options in ([], ["--permutations", "19"]):
                plot = os.path.join(folder, "plot.svg")
                finished = sacorr("-o", plot, "-c", "x,y,a,c", *options, survey)
                self.assertEqual((finished.returncode, finished.stderr), (0, b""))
                with open(plot) as f:
                    svg = f.read()
                markers = re.findall(r'<circle [^>]*r="4" fill="([^"]*)"', svg)
                filled[bool(options)] = sum(fill != "white" for fill in markers)
                self.assertEqual("(p_sim, 19 permutations)" in svg, bool(options))
        self.assertGreater(filled[False], 3)
        self.assertEqual(filled[True], 1, "the legend's marker alone")


def holm(p):
    order = sorted(range(len(p)), key=lambda i: p[i])
    adjusted = [0.0] * len(p)
    running = 0.0
    for rank, i in enumerate(order):
        running = max(running, (len(p) - rank) * p[i])
        adjusted[i] = min(1.0, running)
    return adjusted


class UsageErrors(unittest.TestCase):
    def test_wrong_usage(self):
        cases = [
            (["--permutations", "0"], "--permutations: from 1 to 1000000 permutations are taken"),
            (["--permutations", "x"], "--permutations: 'x' is not a whole number"),
            (["-t", "--seed", "-1", "--permutations", "9"],
             "--seed: '-1' is not a whole number from 0 to 18446744073709551615"),
            (["--seed", "4"], "--seed seeds the permutations, but no --permutations N is given"),
            (["--permutations", "9"],
             "--permutations: the permutation tests are shown by --tests, --format json or "
             "--plot; give one of them"),
            (["-t", "--permutations", "9", "-m", "moran.txt"],
             "--permutations permutes the data's values, but --moran gives the coefficients; "
             "leave one of them out"),
            (["--multiple", "--rank"],
             "--multiple tests no pair of variables, but --rank is for a pair's test; leave it out"),
            (["--multiple", "-s", "0.5"],
             "--multiple tests no pair of variables, but --spearman is for a pair's test; leave "
             "it out"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                finished = sacorr(*arguments, "sites.txt")
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (2, b"", f"sacorr: {message}\n{HINT}"))


if __name__ == "__main__":
    harness.main()
