"""Whole runs under valgrind's memcheck: no invalid access, no uninitialised value that decides
anything or reaches the output, no file left open at the end, with and without the optional files
and through a fatal end. Each run must also write exactly what the same run writes without
valgrind. The program under test here is linked with the shared libraries (memcheck follows the
heap only through the shared C library); its code is the same as the static program's."""

import os
import re
import shutil
import signal
import tempfile
import unittest

import harness

from texts import PAUSE

FOUND_ERRORS = 99


def script(*answers):
    return "".join(a + "\n" for a in answers)


def files_the_run_left_open(log):
    """The descriptors open at the end that the run opened itself (the others it inherited)."""
    found = re.findall(r"Open file descriptor (\d+):(.*)\n==\d+== +(.*)\n", log)
    return [(number, name) for number, name, origin in found if origin != "<inherited from parent>"]


def built_with_address_sanitizer():
    with open(harness.BINARY, "rb") as f:
        return b"__asan_init" in f.read()


@unittest.skipIf(shutil.which("valgrind") is None, "valgrind is not installed")
class Memcheck(unittest.TestCase):
    def setUp(self):
        if built_with_address_sanitizer():
            self.skipTest("the binary is built with AddressSanitizer, which valgrind cannot run")
        self.log = tempfile.NamedTemporaryFile(suffix=".log", delete=False).name
        self.addCleanup(os.unlink, self.log)

    def run_both(self, answers, pause_answer):
        """The run without valgrind, then under it; the second one's memcheck log is kept."""
        plain = self.session(answers, pause_answer)
        checked = self.session(answers, pause_answer,
                               ["valgrind", "--error-exitcode=%d" % FOUND_ERRORS,
                                "--track-origins=yes", "--track-fds=yes", "--log-file=" + self.log])
        with open(self.log) as f:
            log = f.read()
        self.assertIn("ERROR SUMMARY: 0 errors", log, log)
        self.assertIn("FILE DESCRIPTORS:", log, log)
        self.assertEqual(files_the_run_left_open(log), [], log)
        self.assertEqual(checked.stdout, plain.stdout)
        self.assertEqual(checked.stderr, plain.stderr)
        return checked

    def session(self, answers, pause_answer, wrapper=()):
        session = harness.Session("ctty" if pause_answer else "none", wrapper=wrapper)
        session.answer(answers)
        session.close_answers()
        if pause_answer:
            session.wait_for("Other input will terminate the job.", "err", timeout=120)
            session.type_at_terminal(pause_answer)
        return session.finish(timeout=300)

    def test_whole_runs(self):
        cases = {
            "computed classes and a Spearman test": script("sites.txt", "60", "0", "0", "0", "1", "0.3"),
            "class limits from a file": script("sites.txt", "60", "1", "limits.txt", "6", "0", "0", "0"),
            "Moran's I from a file": script("sites.txt", "60", "0", "1", "moran.txt", "5", "0", "0"),
            "pair classes from a file": script("sites.txt", "60", "0", "0", "1", "classes.txt", "0"),
        }
        for name, answers in cases.items():
            with self.subTest(name):
                finished = self.run_both(answers, "\n")
                self.assertIn(b" Pearson  r =", finished.stdout)
                self.assertEqual(finished.stderr.decode(), PAUSE + "STOP\n")
                self.assertEqual(finished.returncode, 0)

    def test_a_fatal_end(self):
        finished = self.run_both(script("sites.txt", "60", "1", "limits.txt", "7"), None)
        self.assertTrue(finished.stderr.startswith(b"list in: end of file\n"), finished)
        self.assertEqual(finished.returncode, -signal.SIGABRT)


if __name__ == "__main__":
    harness.main()
