"""The documentation of the command-line options cannot drift from the program: the README's
command examples and its Python example run as shown, and the README, the manual page and the
program's own help list the same options.

README examples: between <!-- command: NAME [status=N] --> and <!-- end -->, a text block whose
first line is "$ COMMAND" and whose other lines are standard output then standard error; and
between <!-- python: NAME --> and <!-- end -->, a Python block and the text block it prints.
Each runs in a copy of the project's examples folder under a fresh folder, as if from the project
folder, with ./build/sacorr standing for the binary under test.
"""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import harness

COMMAND = re.compile(r"<!-- command: (\S+)(?: status=(\d+))? -->\n```text\n\$ (.*?)\n(.*?)```\n"
                     r"<!-- end -->", re.S)
PYTHON = re.compile(r"<!-- python: (\S+) -->\n```python\n(.*?)```\n```text\n(.*?)```\n<!-- end -->",
                    re.S)
PROGRAM = "./build/sacorr"


def readme():
    return harness.documentation()


def manual_page():
    with open(harness.source_path("docs", "sacorr.1")) as f:
        return f.read()


def lines(text):
    return [line.rstrip() for line in text.rstrip("\n").split("\n")] if text.strip() else []


class Project:
    """A fresh folder holding a copy of the examples, where the README's commands run."""

    def __enter__(self):
        self.folder = tempfile.mkdtemp()
        shutil.copytree(harness.source_path("examples"), os.path.join(self.folder, "examples"))
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.folder)

    def shell(self, command):
        command = command.replace(PROGRAM, shlex.quote(harness.BINARY))
        return subprocess.run(["bash", "-c", command], cwd=self.folder, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, start_new_session=True,
                              timeout=120)


class ReadmeExamples(unittest.TestCase):
    def test_the_section_has_its_examples(self):
        names = {m.group(1) for m in COMMAND.finditer(readme())}
        self.assertLessEqual({"limits", "json", "plot", "short", "usage", "script"}, names)
        self.assertTrue(PYTHON.search(readme()))

    def test_every_command_prints_what_is_shown(self):
        for name, status, command, shown in COMMAND.findall(readme()):
            with self.subTest(name), Project() as project:
                finished = project.shell(command)
                self.assertEqual(lines(finished.stdout + finished.stderr), lines(shown))
                self.assertEqual(finished.returncode, int(status or 0))
                for plot in re.findall(r"--plot (\S+)", command):
                    root = ElementTree.parse(os.path.join(project.folder, plot)).getroot()
                    self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")

    def test_the_python_example_prints_what_is_shown(self):
        for name, code, shown in PYTHON.findall(readme()):
            with self.subTest(name), Project() as project:
                finished = project.shell("python3 -c " + shlex.quote(code))
                self.assertEqual((finished.returncode, finished.stderr), (0, ""))
                self.assertEqual(lines(finished.stdout), lines(shown))

    def test_the_manual_page_examples_run(self):
        page = manual_page().replace("\\-", "-").replace("\\(aq", "'")
        commands = re.findall(r"^sacorr (-\S.*)$", page, re.M)
        self.assertTrue(commands)
        for arguments in commands:
            with self.subTest(arguments), Project() as project:
                finished = project.shell(f"cd examples && {PROGRAM} {arguments}")
                self.assertEqual((finished.returncode, finished.stderr), (0, ""))


class OptionLists(unittest.TestCase):
    """The option names of the help, the README's table and the manual page's OPTIONS."""

    def help_options(self):
        finished = subprocess.run([harness.BINARY, "--help"], capture_output=True, text=True)
        return re.findall(r"^  (-\w), (--[\w-]+)", finished.stdout, re.M)

    def test_the_readme_table_lists_the_options_of_the_help(self):
        table = re.findall(r"^\| `(-\w)`, `(--[\w-]+)[ `]", readme(), re.M)
        self.assertEqual(table, self.help_options())

    def test_the_manual_page_lists_the_options_of_the_help(self):
        section = manual_page().split(".SH OPTIONS\n")[1].split("\n.SH ")[0]
        found = re.findall(r'^\.BR \\(-\w) ", " \\-\\(-[\w\\-]+)', section, re.M)
        self.assertEqual([(s, "-" + l.replace("\\-", "-")) for s, l in found], self.help_options())

    def test_every_long_option_of_the_program_is_documented(self):
        # The long options of the program's table of options, those without a short form
        # included.
        with open(harness.source_path("src", "driver", "command_line.cc")) as f:
            program = set(re.findall(r"\{\"([\w-]+)\", '(?:\w|\\0)', ", f.read()))
        self.assertIn("decimal", program)
        finished = subprocess.run([harness.BINARY, "--help"], capture_output=True, text=True)
        in_help = set(re.findall(r"^  (?:-\w, |    )--([\w-]+)", finished.stdout, re.M))
        in_table = {name for cell in re.findall(r"^\| (`-[^|]*)\|", readme(), re.M)
                    for name in re.findall(r"`--([\w-]+)", cell)}
        section = manual_page().split(".SH OPTIONS\n")[1].split("\n.SH ")[0]
        in_page = {name.replace("\\-", "-") for tag in re.findall(r"^\.TP\n(.*)$", section, re.M)
                   for name in re.findall(r"\\-\\-((?:\w|\\-)+)", tag)}
        for where, found in (("the help", in_help), ("the options table", in_table),
                             ("the manual page", in_page)):
            self.assertEqual(program - found, set(), f"long options missing from {where}")

    def test_the_guides_ambiguous_and_safe_starts_hold(self):
        # The guide lists the starts of long options that are ambiguous and the shortest ones
        # that are safe; scripts rely on the latter, so each claim is held to the help's options.
        finished = subprocess.run([harness.BINARY, "--help"], capture_output=True, text=True)
        options = set(re.findall(r"^  (?:-\w, |    )--([\w-]+)", finished.stdout, re.M))
        paragraph = " ".join(open(harness.source_path("docs", "guide.md")).read().split(
            "long options may be shortened")[1].split("in scripts, write the options")[0].split())
        ambiguous_part, safe_part = paragraph.split("The shortest starts that are safe are")
        ambiguous = re.findall(r"`--([\w-]+)`", ambiguous_part.split(" so ")[1].split(" are ")[0])
        safe = re.findall(r"`--([\w-]+)`", safe_part)
        self.assertTrue(ambiguous and safe)
        for start in ambiguous:
            meant = [name for name in options if name.startswith(start)]
            self.assertGreater(len(meant), 1, f"--{start} is said to be ambiguous: {meant}")
        for start in safe:
            meant = [name for name in options if name.startswith(start)]
            self.assertEqual(len(meant), 1, f"--{start} is said to be safe: {meant}")


if __name__ == "__main__":
    harness.main()
