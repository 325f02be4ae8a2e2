"""The documentation cannot drift from the program: every session shown in README.md is run and
its transcript compared, the manual page is checked by groff and against a real run, the example
files are reproduced by their scripts, and the data-format rules the README states are tried.

Transcript format of a README session, between <!-- session: NAME [status=N] --> and <!-- end -->:
lines as the program prints them (standard output, then standard error, as a terminal shows
them); a line "> text" is an answer the user types, ">" alone is RETURN; a line "[...]" stands
for program lines left out. Answers typed after the pause's "To resume execution" line go to the
terminal, all others to standard input. Trailing blanks are not compared (Markdown drops them).
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import run

ELIDED = "[...]"
PAUSE_PROMPT = "To resume execution"
SESSION = re.compile(r"<!-- session: (\S+)(?: status=(-?\d+))? -->\n```[a-z]*\n(.*?)```\n<!-- end -->",
                     re.S)


class Transcript:
    def __init__(self, name, status, text):
        self.name = name
        self.status = None if status is None else int(status)
        self.answers, self.pause_answers, self.expected = [], [], []
        for line in text.rstrip("\n").split("\n"):
            self._add(line.rstrip())

    def _add(self, line):
        if line == ">" or line.startswith("> "):
            after_pause = any(e.startswith(PAUSE_PROMPT) for e in self.expected)
            (self.pause_answers if after_pause else self.answers).append(line[2:])
        else:
            self.expected.append(line)

    def run(self):
        """Runs from the project folder, where the README's first command starts the program."""
        script = "".join(a + "\n" for a in self.answers)
        if self.pause_answers:
            return run(script, terminal="ctty", cwd=harness.SOURCE,
                       pause_answer="".join(a + "\n" for a in self.pause_answers))
        return run(script, terminal="none", cwd=harness.SOURCE)


def readme_sessions():
    return [Transcript(*m.groups()) for m in SESSION.finditer(harness.documentation())]


def shown_lines(finished):
    text = (finished.stdout + finished.stderr).decode("latin-1")
    return [line.rstrip() for line in text.rstrip("\n").split("\n")]


def segments(expected):
    """Splits the expected lines at the elisions; each segment must appear in order."""
    parts, current = [], []
    for line in expected:
        if line == ELIDED:
            parts.append(current)
            current = []
        else:
            current.append(line)
    parts.append(current)
    return parts


def find_block(lines, block, start):
    for at in range(start, len(lines) - len(block) + 1):
        if lines[at:at + len(block)] == block:
            return at
    return -1


def plain_answers(data="sites.txt", units=60):
    return f"{data}\n{units}\n0\n0\n0\n0\n"


def result_lines(finished):
    lines = finished.stdout.decode("latin-1").split("\n")
    return lines[lines.index(" Moran's I table"):]


class ReadmeSessions(unittest.TestCase):
    def setUp(self):
        self.sessions = readme_sessions()

    def test_the_readme_shows_the_plain_session_and_one_per_optional_file(self):
        names = {s.name for s in self.sessions}
        self.assertLessEqual({"plain", "limits", "moran", "classes"}, names)

    def test_every_session_gives_the_transcript_shown(self):
        for session in self.sessions:
            with self.subTest(session=session.name):
                finished = session.run()
                self.assert_transcript(session.expected, shown_lines(finished))
                if session.status is not None:
                    self.assertEqual(finished.returncode, session.status)

    def test_result_lines_quoted_elsewhere_in_the_readme_come_from_a_session(self):
        prose = SESSION.sub("", harness.documentation())
        result_line = re.compile(r"    ( Pearson  r =| Spearman r =| +\d+ +\d+ +\S+ +\S+ +\S+$)")
        quoted = [line[4:] for line in prose.split("\n") if result_line.match(line)]
        self.assertTrue(quoted)
        shown = {line for session in self.sessions for line in session.expected}
        for line in quoted:
            self.assertIn(line, shown)

    def test_the_end_of_an_unattended_run_is_quoted_as_printed(self):
        quoted = re.findall(r"`(PAUSE[^`]*?)(?: \.\.\.)?`", SESSION.sub("", harness.documentation()))
        self.assertTrue(quoted)
        finished = run(plain_answers(), terminal="none")
        self.assertEqual(finished.returncode, 1)
        for text in quoted:
            self.assertIn(text, finished.stderr.decode())

    def test_the_stop_below_two_units_is_quoted_as_printed(self):
        paragraph = next(p for p in harness.documentation().split("\n\n")
                         if p.startswith("A run needs at least 2 units"))
        quoted = re.findall(r"`([^`]+)`", paragraph.replace("\n", " "))
        self.assertEqual(len(quoted), 2)
        finished = run(plain_answers(units=1), terminal="none")
        self.assertEqual(finished.returncode, 1)
        printed = [line.strip() for line in finished.stdout.decode().split("\n")]
        for text in quoted:
            self.assertIn(text, printed)

    def assert_transcript(self, expected, lines):
        first, *rest = segments(expected)
        if not rest:
            self.assertEqual(lines, expected)
            return
        *middle, last = rest
        self.assertEqual(lines[:len(first)], first)
        at = len(first)
        for block in middle:
            found = find_block(lines, block, at)
            self.assertGreaterEqual(found, 0, f"{block!r} not found in order in {lines!r}")
            at = found + len(block)
        if last:
            self.assertGreaterEqual(len(lines) - len(last), at, f"{last!r} overlaps what precedes")
            self.assertEqual(lines[len(lines) - len(last):], last)


class ReadmeCommands(unittest.TestCase):
    def test_a_build_of_another_capacity_has_a_folder_other_than_the_first_commands(self):
        """build/ is the README's first command's folder: a capacity there would stay in its cache."""
        commands = [line.strip() for line in harness.documentation().split("\n")
                    if line.startswith("    ") and "-DSACORR_UNIT_CAPACITY=" in line]
        self.assertTrue(commands)
        for command in commands:
            with self.subTest(command=command):
                folders = set(re.findall(r"(?:-B|--build)\s+(\S+)", command))
                self.assertTrue(folders)
                self.assertNotIn("build", folders)


class ManualPage(unittest.TestCase):
    PAGE = "docs/sacorr.1"

    def page_text(self):
        with open(harness.source_path(self.PAGE)) as f:
            return f.read()

    def test_groff_formats_the_page_without_warnings(self):
        formatter = shutil.which("groff")
        if formatter is None:
            self.skipTest("groff is not installed")
        checked = subprocess.run([formatter, "-man", "-Tutf8", "-ww", "-z", harness.source_path(self.PAGE)],
                                 capture_output=True, text=True)
        self.assertEqual(checked.stderr, "")
        self.assertEqual(checked.returncode, 0)

    def test_the_versions_named_are_the_project_s(self):
        version = harness.project_version()
        self.assertEqual(re.findall(r'^\.TH SACORR 1 "" "sacorr ([^"]*)"', self.page_text(), re.M),
                         [version])
        self.assertEqual(set(re.findall(r"sacorr_(\d[^_]*)_", harness.documentation())), {version})

    def test_the_result_lines_shown_are_those_of_the_example_run(self):
        shown = [line.replace("\\(aq", "'") for line in self.page_text().split("\n")
                 if re.match(r" +\d+ +\d+ ", line) or line.startswith(" Pearson  r =")]
        self.assertTrue(shown)
        results = result_lines(run(plain_answers()))
        for line in shown:
            self.assertIn(line, results)

    def test_the_example_commands_run_to_the_results(self):
        commands = re.findall(r"^printf \\\(aq%s\\en\\\(aq (.*?) (?:\||>)", self.page_text(), re.M)
        self.assertTrue(commands)
        for answers in commands:
            with self.subTest(answers=answers):
                finished = run("".join(a + "\n" for a in answers.split()),
                               cwd=harness.source_path("examples"))
                self.assertIn(b" Pearson  r =", finished.stdout)
                self.assertEqual(finished.returncode, 1)  # no terminal for the pause


class ExampleFiles(unittest.TestCase):
    def test_the_scripts_reproduce_the_example_files(self):
        scripts = {"make_sites.py": ["sites.txt", "sites.csv"], "make_optional.py": ["classes.txt", "moran.txt"],
                   "make_soils.py": ["soils.csv"],
                   "make_stations.py": ["stations.csv"]}
        for script, outputs in scripts.items():
            with self.subTest(script=script), tempfile.TemporaryDirectory() as folder:
                shutil.copytree(harness.source_path("examples"), os.path.join(folder, "examples"))
                for name in outputs:
                    os.remove(os.path.join(folder, "examples", name))
                subprocess.run(["python3", os.path.join("examples", script)], cwd=folder, check=True)
                for name in outputs:
                    with open(os.path.join(folder, "examples", name)) as made, \
                            open(harness.source_path("examples", name)) as shipped:
                        self.assertEqual(made.read(), shipped.read(), name)


class DataFormat(unittest.TestCase):
    """The free-format rules the README gives for data files, on variants of the example data."""

    def setUp(self):
        with open(harness.source_path("examples", "sites.txt")) as f:
            self.rows = [line.split() for line in f.read().split("\n") if line]
        self.expected = result_lines(run(plain_answers()))

    def variant_results(self, text, typed_name, file_name):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, file_name), "w", newline="") as f:
                f.write(text)
            return result_lines(run(plain_answers(typed_name), cwd=folder))

    def test_variants_of_the_data_file_read_as_the_example(self):
        rows = self.rows
        variants = {
            "commas": "".join(",".join(r) + "\n" for r in rows),
            "tabs and blanks": "".join("\t".join(r[:2]) + "   " + " ".join(r[2:]) + "\n" for r in rows),
            "records over two lines": "".join(" ".join(r[:3]) + "\n" + r[3] + "\n" for r in rows),
            "notes after the fourth value": "".join(" ".join(r) + " 99 site-" + str(i) + "\n"
                                                    for i, r in enumerate(rows)),
            "Windows line ends": "".join(" ".join(r) + "\r\n" for r in rows),
            "no line end at the end": "\n".join(" ".join(r) for r in rows),
        }
        for name, text in variants.items():
            with self.subTest(variant=name):
                self.assertEqual(self.variant_results(text, "sites.txt", "sites.txt"), self.expected)

    def test_a_name_with_blanks_is_typed_in_quotes(self):
        text = "".join(" ".join(r) + "\n" for r in self.rows)
        self.assertEqual(self.variant_results(text, "'my sites.txt'", "my sites.txt"), self.expected)


if __name__ == "__main__":
    harness.main()
