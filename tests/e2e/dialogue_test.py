"""Whole runs of the dialogue: questions, echoes, stops, the pause, fatal reports and signals."""

import os
import signal
import tempfile
import unittest

import harness
from harness import run

from texts import (BANNER_LINES, CLASSES_QUESTION, LIMITS_QUESTION, MORAN_QUESTION, PAUSE,
                   SPEARMAN_QUESTION, UNATTENDED_END)


def echo(label, name):
    return [" " + label, " " + name.ljust(79)]


def data_dialogue(name="sites.txt"):
    return ([" Name of input data file (containing 4 columns)"] + echo("Data file: ", name)
            + [" Number of sampling units?"])


def fatal_report(first_line, channel, name=None):
    unit = f"named {name}" if name is not None else "(unnamed)"
    return (f"{first_line}\napparent state: unit {channel} {unit}\n"
            "last format: list io\nlately reading sequential formatted external IO\n")


class Dialogue(unittest.TestCase):
    def dialogue_lines(self, finished):
        return finished.out_lines()[BANNER_LINES:]

    def test_plain_dialogue_every_answer_zero(self):
        finished = run("sites.txt\n60\n0\n0\n0\n0\n")
        lines = self.dialogue_lines(finished)
        expected = (data_dialogue() + LIMITS_QUESTION + MORAN_QUESTION + CLASSES_QUESTION
                    + SPEARMAN_QUESTION)
        self.assertEqual(lines[:len(expected)], expected)
        self.assertEqual(len(lines[2]), 80)
        self.assertEqual(finished.stderr.decode(), UNATTENDED_END)
        self.assertEqual(finished.returncode, 1)

    def test_too_many_units_stops_with_status_zero_without_pause(self):
        capacity = harness.built_capacity()
        finished = run(f"sites.txt\n{capacity + 1}\n")
        self.assertEqual(self.dialogue_lines(finished),
                         data_dialogue() + [f" n > {capacity}",
                                            " Too many objects. Redimension and recompile the program.",
                                            ""])
        self.assertEqual(finished.stderr, b"")
        self.assertEqual(finished.returncode, 0)

    def test_four_hundred_units_go_on_to_the_records(self):
        finished = run("sites.txt\n400\n")
        # The example holds 60 records, so reading the 61st ends the run: it was not stopped.
        self.assertEqual(finished.stderr.decode(),
                         fatal_report("list in: end of file", 1, "sites.txt"))
        self.assertEqual(finished.returncode, -signal.SIGABRT)

    def test_too_few_units(self):
        for answer in ["1", "0", "-5", "99999999999", ","]:
            with self.subTest(answer=answer):
                finished = run(f"sites.txt\n{answer}\n")
                self.assertEqual(self.dialogue_lines(finished),
                                 data_dialogue() + [" n < 2",
                                                    " Too few objects. At least 2 sampling units are needed.",
                                                    ""])
                self.assertEqual(finished.stderr, b"")
                self.assertEqual(finished.returncode, 1)

    def test_two_units_are_enough(self):
        # One pair 5 apart: one class by the rule, its limit the distance; each variable's one
        # cross-product is minus its variance, so I = -1; then tr(A C) = 2 for both and
        # tr(A C1 A C2) = 4, so df = 2 * 2 / 4 - 1 = 0 and F = 0/0.
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "two.txt"), "w") as f:
                f.write("0 0 1 3\n3 4 2 5\n")
            finished = run("two.txt\n2\n0\n0\n0\n0\n", cwd=folder)
        lines = self.dialogue_lines(finished)
        self.assertNotIn(" Too few objects. At least 2 sampling units are needed.", lines)
        self.assertEqual(lines[lines.index(" D_class   Card  UpperLimit  I(var.1)  I(var.2)"):],
                         [" D_class   Card  UpperLimit  I(var.1)  I(var.2)", "",
                          "    1         1     5.00000  -1.00000  -1.00000", "",
                          " Pearson  r = 1.00000  df =   0.00000   F =      -nan   Prob =    -nan",
                          ""])
        self.assertEqual(finished.stderr.decode(), UNATTENDED_END)
        self.assertEqual(finished.returncode, 1)

    def test_yes_no_blocks_are_asked_again_until_zero_or_one(self):
        finished = run("sites.txt\n60\n2\n-1\n0\n0\n0\n5\n0\n")
        lines = self.dialogue_lines(finished)
        expected = (data_dialogue() + LIMITS_QUESTION * 3 + MORAN_QUESTION + CLASSES_QUESTION
                    + SPEARMAN_QUESTION * 2)
        self.assertEqual(lines[:len(expected)], expected)
        self.assertEqual(lines[len(expected)], "")
        self.assertEqual(lines[len(expected) + 1], " Moran's I table")

    def test_spearman_cancel_rule(self):
        cases = [("-9", False), ("-1.5", False), ("-1.0", True), ("0.25", True)]
        for value, tested in cases:
            with self.subTest(value=value):
                finished = run(f"sites.txt\n60\n0\n0\n0\n1\n{value}\n")
                out = finished.stdout.decode()
                self.assertIn(" Type the Spearman correlation coefficient (Type -9 to cancel)\n", out)
                self.assertIn(" Pearson  r =", out)
                self.assertEqual(" Spearman r =" in out, tested)

    def test_answers_cannot_be_typed_ahead(self):
        finished = run("sites.txt 60\n60 1 1\n0 1\n0\n0\n0\n")
        lines = self.dialogue_lines(finished)
        expected = (data_dialogue() + LIMITS_QUESTION + MORAN_QUESTION + CLASSES_QUESTION
                    + SPEARMAN_QUESTION)
        self.assertEqual(lines[:len(expected)], expected)


class Golden(unittest.TestCase):
    def test_example_data_every_answer_zero(self):
        # Reviewed by hand: r, each Moran's I, df, F and Prob agree with an independent
        # computation from the definitions (centred matrices, t density integrated numerically).
        finished = run("sites.txt\n60\n0\n0\n0\n0\n")
        with open(harness.source_path("tests", "e2e", "golden", "sites_all_zero.stdout"), "rb") as f:
            self.assertEqual(finished.stdout, f.read())
        self.assertEqual(finished.stderr.decode(), UNATTENDED_END)
        self.assertEqual(finished.returncode, 1)


class FatalReports(unittest.TestCase):
    def assert_fatal(self, finished, report):
        self.assertEqual(finished.stderr.decode(), report)
        self.assertEqual(finished.returncode, -signal.SIGABRT)
        self.assertNotIn(b"Moran's I table", finished.stdout)
        self.assertNotIn(b" Pearson  r =", finished.stdout)

    def test_missing_data_file(self):
        with tempfile.TemporaryDirectory() as folder:
            finished = run("mydata.txt\n", cwd=folder)
        self.assert_fatal(finished, fatal_report("open: No such file or directory", 1, "mydata.txt"))

    def test_unreadable_number_of_units(self):
        finished = run("sites.txt\nabc\n")
        self.assert_fatal(finished, fatal_report("invalid number: incomprehensible list input", 5))

    def test_end_of_input_at_every_prompt(self):
        answers = ["sites.txt", "60", "0", "0", "0", "1"]
        for typed in range(len(answers) + 1):
            with self.subTest(answers_typed=typed):
                script = "".join(a + "\n" for a in answers[:typed])
                self.assert_fatal(run(script), fatal_report("list in: end of file", 5))

    def test_data_file_with_fewer_records_than_units_fails_before_the_questions(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "short.txt"), "w") as f:
                f.write("0 0 1 2\n1 0 2 3\n")
            finished = run("short.txt\n3\n0\n", cwd=folder)
        self.assert_fatal(finished, fatal_report("list in: end of file", 1, "short.txt"))
        self.assertNotIn(b"Is there a file", finished.stdout)


class Pause(unittest.TestCase):
    ANSWERS = "sites.txt\n60\n0\n0\n0\n0\n"

    def test_answers_at_the_terminal(self):
        cases = [("\n", "STOP\n"), ("go\n", "Execution resumes after PAUSE.\n"),
                 ("GO\n", "STOP\n"), (" go\n", "STOP\n"), ("gone\n", "STOP\n"),
                 ("\x04", "STOP\n")]
        for terminal in ["ctty", "stdin"]:
            for typed, ending in cases:
                with self.subTest(terminal=terminal, typed=typed):
                    finished = run(self.ANSWERS, terminal=terminal, pause_answer=typed)
                    self.assertEqual(finished.stderr.decode(), PAUSE + ending)
                    self.assertEqual(finished.returncode, 0)
                    self.assertIn(b" Pearson  r =", finished.stdout)

    def test_without_a_terminal_the_run_ends_with_status_one_after_the_results(self):
        finished = run(self.ANSWERS, terminal="none")
        self.assertTrue(finished.stdout.decode().endswith("\n"))
        self.assertIn(b" Pearson  r =", finished.stdout)
        self.assertEqual(finished.stderr.decode(), UNATTENDED_END)
        self.assertEqual(finished.returncode, 1)


class Signals(unittest.TestCase):
    def interrupted_at_prompt(self, signum, ignore_sigint=False):
        session = harness.Session("ctty", ignore_sigint=ignore_sigint)
        session.answer("sites.txt\n")
        session.wait_for(" Number of sampling units?\n")
        session.send_signal(signum)
        return session

    def test_interrupt_and_termination_at_a_prompt(self):
        for signum, text in [(signal.SIGINT, "Interrupt\n"), (signal.SIGTERM, "Killed\n")]:
            with self.subTest(signal=signum):
                finished = self.interrupted_at_prompt(signum).finish()
                self.assertEqual(finished.stderr.decode(), text)
                self.assertEqual(finished.returncode, 1)
                self.assertTrue(finished.stdout.endswith(b" Number of sampling units?\n"))

    def test_interrupt_at_the_pause(self):
        session = harness.Session("ctty")
        session.answer(Pause.ANSWERS)
        session.close_answers()
        session.wait_for("Other input will terminate the job.", "err")
        session.send_signal(signal.SIGINT)
        finished = session.finish()
        self.assertEqual(finished.stderr.decode(), PAUSE + "Interrupt\n")
        self.assertEqual(finished.returncode, 1)

    def test_a_run_started_with_interrupts_ignored_keeps_ignoring_them(self):
        session = self.interrupted_at_prompt(signal.SIGINT, ignore_sigint=True)
        session.answer("60\n0\n0\n0\n0\n")
        session.close_answers()
        session.wait_for("Other input will terminate the job.", "err")
        session.type_at_terminal("\n")
        finished = session.finish()
        self.assertEqual(finished.stderr.decode(), PAUSE + "STOP\n")
        self.assertEqual(finished.returncode, 0)


if __name__ == "__main__":
    harness.main()
