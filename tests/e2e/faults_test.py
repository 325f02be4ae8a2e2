"""Faults around a run: signals at every prompt and at the pause, with standard output to a pipe
and to a file; standard output that cannot be written, to a full device or to a pipe whose
reader has gone."""

import os
import signal
import tempfile
import time
import unittest

import harness

from texts import PAUSE
from texts import UNATTENDED_END as NO_TERMINAL

FATAL_END = ("list in: end of file\napparent state: unit 5 (unnamed)\nlast format: list io\n"
             "lately reading sequential formatted external IO\n")

FILES = {"data.txt": "0 0 1 2\n1 0 2 1\n2 0 3 4\n0 1 4 3\n1 1 5 6\n2 1 6 5\n",
         "limits.txt": "1.0\n1.5\n2.5\n",
         "moran.txt": "0.12345 -0.5\n0.25 0.75\n-0.125 0.0625\n",
         "classes.txt": "1 1 2 3 0\n1 2 3 0\n1 2 3\n1 2\n1\n"}

# A run that passes every prompt there is, answer by answer; the last one is the Spearman value.
EVERY_PROMPT = ["data.txt", "6", "1", "limits.txt", "3", "1", "moran.txt", "1", "classes.txt",
                "1", "0.25"]
# The Moran's I file asks for the number of classes itself when no limits came before it.
MORAN_COUNT = ["data.txt", "6", "0", "1", "moran.txt", "3"]
SIGNALS = [(signal.SIGINT, "Interrupt\n"), (signal.SIGTERM, "Killed\n")]


def script(answers):
    return "".join(a + "\n" for a in answers)


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp()
        for name, text in FILES.items():
            with open(os.path.join(self.path, name), "w") as f:
                f.write(text)

    def file(self, name):
        return os.path.join(self.path, name)

    def remove(self):
        for name in os.listdir(self.path):
            os.unlink(self.file(name))
        os.rmdir(self.path)


class Case(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.remove)

    def shown_before_each_answer(self, answers):
        """What standard output holds when the program waits for each answer in turn, taken
        from the line-by-line dialogue: a run given one answer less stops at that prompt."""
        shown = []
        for given in range(len(answers)):
            finished = harness.run(script(answers[:given]), cwd=self.folder.path)
            self.assertEqual(finished.stderr.decode(), FATAL_END)
            shown.append(finished.stdout)
        return shown


class SignalsWhileWaiting(Case):
    def signalled(self, answers, shown, signum, output, err_shown=None):
        """Gives the answers, waits until `shown` is on standard output (and `err_shown` on
        standard error), then sends the signal."""
        if output == "file":
            with open(self.folder.file("out.txt"), "wb") as out:
                session = harness.Session("ctty", cwd=self.folder.path, stdout=out)
        else:
            session = harness.Session("ctty", cwd=self.folder.path)
        session.answer(script(answers))
        self.wait_for_output(session, shown, output)
        if err_shown is not None:
            session.wait_for(err_shown, "err")
        session.send_signal(signum)
        finished = session.finish()
        if output == "file":
            with open(self.folder.file("out.txt"), "rb") as f:
                finished.stdout = f.read()
        return finished

    def wait_for_output(self, session, shown, output):
        if output == "pipe":
            session.wait_for(shown)
            return
        deadline = time.monotonic() + 20
        while True:
            with open(self.folder.file("out.txt"), "rb") as f:
                if f.read() == shown:
                    return
            self.assertLess(time.monotonic(), deadline, "the prompt never reached the file")
            time.sleep(0.01)

    def test_at_every_prompt_the_output_holds_exactly_the_finished_lines(self):
        for answers in [EVERY_PROMPT, MORAN_COUNT]:
            shown = self.shown_before_each_answer(answers)
            for given in range(len(answers)):
                for signum, message in SIGNALS:
                    for output in ["pipe", "file"]:
                        if output == "pipe" and answers[:given] == ["data.txt"]:
                            continue  # the dialogue tests have this one
                        with self.subTest(answers=answers[:given], signal=signum, output=output):
                            finished = self.signalled(answers[:given], shown[given], signum,
                                                      output)
                            self.assertEqual(finished.stdout, shown[given])
                            self.assertEqual(finished.stderr.decode(), message)
                            self.assertEqual(finished.returncode, 1)

    def test_at_the_pause_the_results_are_whole(self):
        full = harness.run(script(EVERY_PROMPT), cwd=self.folder.path)
        self.assertIn(b" Spearman r =", full.stdout)
        for signum, message in SIGNALS:
            for output in ["pipe", "file"]:
                if output == "pipe" and signum == signal.SIGINT:
                    continue  # the dialogue tests have this one
                with self.subTest(signal=signum, output=output):
                    finished = self.signalled(EVERY_PROMPT, full.stdout, signum, output, PAUSE)
                    self.assertEqual(finished.stdout, full.stdout)
                    self.assertEqual(finished.stderr.decode(), PAUSE + message)
                    self.assertEqual(finished.returncode, 1)


class UnwritableOutput(Case):
    def run_to(self, stdout, answers, ignore_sigpipe=False):
        session = harness.Session("none", cwd=self.folder.path, stdout=stdout,
                                  ignore_sigpipe=ignore_sigpipe)
        try:
            session.answer(script(answers))
            session.close_answers()
        except BrokenPipeError:
            pass
        return session.finish(timeout=20)

    def test_a_full_device_changes_nothing_else(self):
        cases = [(EVERY_PROMPT, NO_TERMINAL, 1),
                 (EVERY_PROMPT[:4], FATAL_END, -signal.SIGABRT)]
        for answers, err, returncode in cases:
            with self.subTest(answers=len(answers)), open("/dev/full", "wb") as full:
                finished = self.run_to(full, answers)
                self.assertEqual(finished.stderr.decode(), err)
                self.assertEqual(finished.returncode, returncode)

    def test_a_pipe_without_reader(self):
        for ignored in [False, True]:
            with self.subTest(sigpipe_ignored=ignored):
                reading, writing = os.pipe()
                os.close(reading)
                try:
                    finished = self.run_to(writing, EVERY_PROMPT, ignore_sigpipe=ignored)
                finally:
                    os.close(writing)
                self.assert_ended_by_broken_pipe(finished, ignored)

    def test_the_reader_going_away_at_a_prompt(self):
        for ignored in [False, True]:
            with self.subTest(sigpipe_ignored=ignored):
                session = harness.Session("none", cwd=self.folder.path, ignore_sigpipe=ignored)
                session.answer(script(EVERY_PROMPT[:3]))
                session.wait_for(" Name of file with upper limits of distance classes:\n")
                session.close_output()
                session.answer(script(EVERY_PROMPT[3:]))
                session.close_answers()
                self.assert_ended_by_broken_pipe(session.finish(timeout=20), ignored)

    def assert_ended_by_broken_pipe(self, finished, sigpipe_ignored):
        # Unwritable output is not reported: the run either dies of the broken pipe at its next
        # line, or, with the signal ignored, goes on to its normal end.
        if sigpipe_ignored:
            self.assertEqual(finished.stderr.decode(), NO_TERMINAL)
            self.assertEqual(finished.returncode, 1)
        else:
            self.assertEqual(finished.stderr, b"")
            self.assertEqual(finished.returncode, -signal.SIGPIPE)


if __name__ == "__main__":
    harness.main()
