"""The web page in a real browser, against the command line: the page loads with no error in the
console; the JSON and the plot it saves equal the command line's for the same file and options,
byte for byte on planar runs (whose numbers need only +, -, x, / and square roots), within 1e-12
relative where the browser's maths library enters (great-circle distances, probabilities); a bad
file and a bad option show the command line's message beside their control; a cancelled run
leaves the page usable; the page needs no sideways scrolling at 360 px. A screenshot of the
results is kept in the output folder.

    page_test.py SITE BINARY OUTPUT   (the built page, the command line's program, a folder)
"""

import json
import math
import os
import random
import shutil
import sys
import tempfile
import unittest

import browser
from selenium.webdriver.common.keys import Keys

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(SOURCE, "examples")
SITE, BINARY, OUTPUT = (None, None, None)


def planar_survey(path, units, seed):
    """A seeded survey of `units` planar units with two trending, correlated variables."""
    rng = random.Random(seed)
    with open(path, "w") as out:
        out.write("x,y,a,b\n")
        for _ in range(units):
            x, y = rng.uniform(0, 1000), rng.uniform(0, 1000)
            a = 0.01 * x + rng.gauss(0, 3)
            out.write(f"{x:.3f},{y:.3f},{a:.4f},{0.5 * a + 0.004 * y + rng.gauss(0, 2):.4f}\n")


def sphere_survey(path, units, seed):
    rng = random.Random(seed)
    with open(path, "w") as out:
        out.write("lon,lat,t,g\n")
        for _ in range(units):
            lon, lat = rng.uniform(-20, 40), rng.uniform(35, 70)
            out.write(f"{lon:.4f},{lat:.4f},{0.1 * lat + rng.gauss(0, 1):.3f},"
                      f"{rng.gauss(0, 1):.3f}\n")


# The fields whose values come from the maths library (Boost's F distribution, erfc): the
# browser's rounds differently from glibc's in a few per cent of arguments.
PROBABILITIES = {"p", "p_holm", "p_value", "prob"}


def differences(a, b, relative, where="$", exact_but_probabilities=False):
    """The places where two JSON values differ, the first few: strings, integers and null
    exactly; numbers within `relative`, or when `exact_but_probabilities` exactly (to the bit, as
    read back from their shortest texts) but for the probabilities."""
    if isinstance(a, dict) and isinstance(b, dict):
        if a.keys() != b.keys():
            return [f"{where}: keys {sorted(a)} and {sorted(b)}"]
        return [d for k in a for d in differences(
            a[k], b[k], relative, f"{where}.{k}",
            exact_but_probabilities and k not in PROBABILITIES)][:5]
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return [f"{where}: {len(a)} and {len(b)} items"]
        return [d for i, (p, q) in enumerate(zip(a, b))
                for d in differences(p, q, relative, f"{where}[{i}]", exact_but_probabilities)][:5]
    if type(a) is type(b) and a == b:
        return []
    if (isinstance(a, float) and isinstance(b, float) and not exact_but_probabilities
            and math.isclose(a, b, rel_tol=relative, abs_tol=0.0)):
        return []
    return [f"{where}: {a!r} and {b!r}"]


def message_of(err):
    """The command line's message as the page shows it: without the pointer to --help."""
    return "\n".join(line for line in err.decode().split("\n")
                     if line and not line.startswith("Try 'sacorr --help'"))


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = browser.Server(SITE)
        cls.page = browser.Browser(cls.server.url)
        cls.data = tempfile.mkdtemp(prefix="sacorr-web-data-")
        planar_survey(os.path.join(cls.data, "survey.csv"), 3000, 41)
        sphere_survey(os.path.join(cls.data, "long_run.csv"), 20000, 42)
        with open(os.path.join(cls.data, "bad.csv"), "w") as bad:
            bad.write("x,y,a,b\n1,2,3,4\n5,six,7,8\n9,10,11,12\n")

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        cls.server.close()

    def setUp(self):
        self.page.driver.get(self.server.url)
        self.page.wait_for(lambda d: d.execute_script("return document.readyState") == "complete")

    def run_on_page(self, path, columns, reading=None, options=None):
        """The page's run of the file: its state, and its JSON and plot as saved."""
        self.assertEqual(self.page.choose_file(path), "columns", self.error_texts())
        if reading:
            self.page.set_reading(**reading)
            self.page.wait_for_state("columns", "error")
        self.page.choose_columns(*columns)
        self.page.set_options(**(options or {}))
        state = self.page.run()
        if state != "results":
            return state, None, None
        base = os.path.splitext(os.path.basename(path))[0]
        return state, self.page.save("save-json", base + ".json"), self.page.save(
            "save-svg", base + ".svg")

    def error_texts(self):
        return {e.get_attribute("id"): e.text
                for e in self.page.driver.find_elements("css selector", ".error") if e.text}

    def cli(self, path, args, plot=True):
        """The command line's run of the file in its own folder, as the page names it."""
        folder, name = os.path.split(path)
        plot_args = ["--plot", os.path.join(self.data, "cli.svg")] if plot else []
        status, out, err = browser.command_line(BINARY, [*args, *plot_args, name], folder)
        svg = None
        if plot and status == 0:
            with open(os.path.join(self.data, "cli.svg"), "rb") as drawn:
                svg = drawn.read()
        return status, out, err, svg

    def test_the_page_loads_with_no_error_in_the_console(self):
        self.assertEqual(self.page.driver.title,
                         "sacorr: correlation test corrected for spatial autocorrelation")
        self.assertEqual(self.page.console_errors(), [])

    def test_planar_runs_give_the_command_lines_json_and_plot_byte_for_byte(self):
        soils = os.path.join(EXAMPLES, "soils.csv")
        survey = os.path.join(self.data, "survey.csv")
        cases = [
            ("two variables", soils, (1, 2, [3, 4]), {}, []),
            ("every pair, Spearman, 6 classes", soils, (1, 2, [3, 4, 5, 8]),
             {"classes": "6", "rank": True}, ["--classes", "6", "--rank"]),
            ("3,000 units, equal frequencies", survey, (1, 2, [3, 4]),
             {"equal_frequency": True, "classes": "12"}, ["--equal-frequency", "--classes", "12"]),
            ("3,000 units, maximum distance", survey, (1, 2, [3, 4]),
             {"max_distance": "400", "alpha": "0.01"}, ["--max-distance", "400", "--alpha", "0.01"]),
        ]
        for name, path, columns, options, args in cases:
            with self.subTest(name):
                state, json_text, svg = self.run_on_page(path, columns, options=options)
                self.assertEqual(state, "results", self.error_texts())
                column_list = ",".join(map(str, [columns[0], columns[1], *columns[2]]))
                cli_args = ["--format", "json", "--tests", "--columns", column_list, *args]
                status, out, err, cli_svg = self.cli(path, cli_args)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(differences(json.loads(json_text), json.loads(out), 1e-12,
                                             exact_but_probabilities=True), [])
                self.assertEqual(svg.decode(), cli_svg.decode())
        self.assertEqual(self.page.console_errors(), [])

    def test_great_circle_runs_agree_within_the_browsers_rounding(self):
        stations = os.path.join(EXAMPLES, "stations.csv")
        state, json_text, _ = self.run_on_page(stations, (2, 3, [4, 5]),
                                               options={"great_circle": True, "rank": True})
        self.assertEqual(state, "results", self.error_texts())
        status, out, err, _ = self.cli(stations, ["--format", "json", "--tests", "--columns",
                                                  "2,3,4,5", "--great-circle", "--rank"])
        self.assertEqual((status, err), (0, b""))
        page, command = json.loads(json_text), json.loads(out)
        self.assertEqual(page["distance_unit"], "km")
        self.assertEqual(differences(page, command, 1e-12), [])
        self.page.screenshot(os.path.join(OUTPUT, "results.png"))

    def test_a_bad_file_and_a_bad_option_show_the_command_lines_message(self):
        bad = os.path.join(self.data, "bad.csv")
        self.assertEqual(self.page.choose_file(bad), "columns")
        self.page.choose_columns(1, 2, [3, 4])
        self.assertEqual(self.page.run(), "error")
        _, _, err, _ = self.cli(bad, ["--format", "json", "--tests", "--columns", "1,2,3,4"],
                                plot=False)
        self.assertEqual(self.error_texts(), {"data-file-error": err.decode().strip()})

        soils = os.path.join(EXAMPLES, "soils.csv")
        self.assertEqual(self.page.choose_file(soils), "columns")
        self.page.set_options(classes="0")
        self.assertEqual(self.page.run(), "error")
        status, _, err, _ = self.cli(soils, ["--format", "json", "--tests", "--columns",
                                             "1,2,3,4", "--classes", "0"], plot=False)
        self.assertEqual(status, 2)
        self.assertEqual(self.error_texts(), {"classes-error": message_of(err)})
        self.assertEqual(self.page.element("classes").get_attribute("aria-invalid"), "true")

        # A usage error, without the command line's pointer to its --help.
        self.page.set_options()
        self.page.choose_columns(1, 2, [3])
        self.assertEqual(self.page.run(), "error")
        status, _, err, _ = self.cli(soils, ["--format", "json", "--tests", "--columns", "1,2,3"],
                                     plot=False)
        message, hint = err.decode().strip().split("\n")
        self.assertEqual((status, hint), (2, "Try 'sacorr --help' for more information."))
        self.assertEqual(self.error_texts(), {"columns-error": message})

    def test_a_file_that_the_reader_refuses_shows_its_message_when_chosen(self):
        path = os.path.join(self.data, "commas.csv")
        with open(path, "w") as out:
            out.write("x,y,a,b\n1,2,3,4\n")
        self.page.set_reading(decimal_comma=True)
        self.assertEqual(self.page.choose_file(path), "error")
        _, _, err, _ = self.cli(path, ["--decimal", "comma"], plot=False)
        # The message names --decimal: it is shown beside that control.
        self.assertEqual(self.error_texts(), {"decimal-comma-error": err.decode().strip()})

    def test_a_gis_file_is_refused_in_the_words_of_a_build_without_gdal(self):
        # The page has no GIS reader: the command line's program alone in a folder, away from
        # its reader, is a build without GDAL, and says why it refuses the file.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "points.geojson")
            with open(path, "w") as out:
                out.write('{"type": "FeatureCollection", "features": [{"type": "Feature", '
                          '"geometry": {"type": "Point", "coordinates": [1, 2]}, '
                          '"properties": {"a": 3, "b": 4}}]}\n')
            alone = os.path.join(folder, "sacorr")
            shutil.copy(BINARY, alone)
            status, _, err = browser.command_line(alone, ["points.geojson"], folder)
            self.assertEqual(status, 1)
            self.assertIn("no GIS reader", err.decode())
            self.assertEqual(self.page.choose_file(path), "error")
            self.assertEqual(self.error_texts(), {"data-file-error": message_of(err)})

    def test_a_cancelled_run_leaves_the_page_usable(self):
        long_run = os.path.join(self.data, "long_run.csv")
        self.assertEqual(self.page.choose_file(long_run), "columns")
        self.page.set_options(great_circle=True, equal_frequency=True, classes="20")
        self.page.element("run").click()
        self.page.wait_for_state("running")
        # The pair passes tell their progress: the bar shows a share done before the end.
        shown = "return document.getElementById('progress').getAttribute('value')"
        self.page.wait_for(lambda d: float(d.execute_script(shown) or 0) > 0)
        self.assertEqual(self.page.state(), "running")
        self.page.element("cancel").click()
        self.assertEqual(self.page.wait_for_state("cancelled"), "cancelled")
        self.assertFalse(self.page.element("progress").is_displayed())
        self.assertEqual(self.page.element("run-error").text, "The run was cancelled.")
        soils = os.path.join(EXAMPLES, "soils.csv")
        state, json_text, _ = self.run_on_page(soils, (1, 2, [3, 4]))
        self.assertEqual(state, "results")
        _, out, _, _ = self.cli(soils, ["--format", "json", "--tests", "--columns", "1,2,3,4"])
        self.assertEqual(differences(json.loads(json_text), json.loads(out), 1e-12,
                                     exact_but_probabilities=True), [])

    def test_a_dropped_file_is_run_from_the_keyboard_alone(self):
        with open(os.path.join(EXAMPLES, "soils.csv")) as soils:
            text = soils.read()
        self.page.driver.execute_script("""
            const drop = new DataTransfer();
            drop.items.add(new File([arguments[0]], "dropped.csv", { type: "text/csv" }));
            document.body.dataset.state = "reading";
            document.getElementById("drop-zone").dispatchEvent(
                new DragEvent("drop", { dataTransfer: drop, bubbles: true, cancelable: true }));
        """, text)
        self.assertEqual(self.page.wait_for_state("columns", "error"), "columns")
        self.assertEqual(self.page.element("data-file-name").text, "dropped.csv")
        # Enter in a field of the form runs the test; the results' heading then has the focus,
        # which a screen reader announces.
        self.page.element("classes").send_keys("5" + Keys.ENTER)
        self.assertEqual(self.page.wait_for_state("results", "error"), "results")
        focused = self.page.driver.switch_to.active_element
        self.assertEqual(focused.get_attribute("id"), "results-title")
        rows = self.page.driver.find_elements("css selector", "#class-tests tbody tr")
        self.assertEqual(len(rows), 5)

    def test_the_page_needs_no_sideways_scrolling_at_360_pixels(self):
        narrow = browser.Browser(self.server.url, width=360)
        try:
            soils = os.path.join(EXAMPLES, "soils.csv")
            self.assertEqual(narrow.choose_file(soils), "columns")
            narrow.choose_columns(1, 2, [3, 4, 5])
            self.assertEqual(narrow.run(), "results")
            overflow = narrow.driver.execute_script(
                "return document.documentElement.scrollWidth - window.innerWidth")
            self.assertLessEqual(overflow, 0)
            narrow.screenshot(os.path.join(OUTPUT, "results-360px.png"))
        finally:
            narrow.close()


if __name__ == "__main__":
    SITE, BINARY, OUTPUT = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(OUTPUT, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
