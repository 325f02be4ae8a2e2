"""Whole runs of 400 units, the largest that the matrix products serve. Their products run on as
many threads as the processors the run may use, the workers blocking every signal, and an
interrupt at the pause still ends the run as at any other prompt; the results are the same on
one thread or many. The work matrices are advised to the system as huge pages. On processors
emulated without AVX-512, and without any AVX, the run writes the same bytes."""

import math
import os
import platform
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness

from texts import PAUSE

UNITS = 400


def write_units(path):
    rng = random.Random(1993)
    with open(path, "w") as out:
        for _ in range(UNITS):
            x, y = rng.uniform(0, 100), rng.uniform(0, 100)
            trend = math.sin(x / 25.0) + math.cos(y / 30.0)
            out.write(f"{x:9.4f} {y:9.4f} {10 + 3 * trend + rng.gauss(0, 0.8):9.4f} "
                      f"{5 + 2 * trend + rng.gauss(0, 0.8):9.4f}\n")


def signal_mask(pid, task):
    with open(f"/proc/{pid}/task/{task}/status") as f:
        for line in f:
            if line.startswith("SigBlk:"):
                return int(line.split()[1], 16)
    raise AssertionError("no SigBlk line")


def threads_once_started(pid, count, seconds=5.0):
    """The process's threads once the helper that starts the workers in the background is done:
    a run that comes first goes on with the workers started so far, so at the pause the helper
    may still be starting the last ones, or ending."""
    deadline = time.monotonic() + seconds
    while True:
        tasks = sorted(int(t) for t in os.listdir(f"/proc/{pid}/task"))
        if len(tasks) == count or time.monotonic() > deadline:
            return tasks
        time.sleep(0.01)


def blocked(mask, signum):
    return bool(mask & (1 << (signum - 1)))


class FullSize(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        write_units(os.path.join(self.folder, "units.txt"))
        self.answers = f"units.txt\n{UNITS}\n0\n0\n0\n0\n"

    def at_the_pause(self, processors=None):
        """Runs on the given processors (all by default) up to the pause; returns the session."""
        wrapper = ()
        if processors is not None:
            wrapper = ("taskset", "-c", ",".join(str(c) for c in processors))
        session = harness.Session("ctty", cwd=self.folder, wrapper=wrapper)
        session.answer(self.answers)
        session.close_answers()
        session.wait_for(PAUSE, "err", timeout=60)
        return session

    @unittest.skipIf(shutil.which("taskset") is None, "taskset is not installed")
    def test_as_many_threads_as_usable_processors_and_signals_reach_the_program(self):
        usable = sorted(os.sched_getaffinity(0))
        results = set()
        # Up to 8 processors, which the products of 400 units all keep busy.
        for count in sorted({1, 2, min(len(usable), 8)} & set(range(1, len(usable) + 1))):
            with self.subTest(processors=count):
                session = self.at_the_pause(usable[:count])
                pid = session.process.pid
                tasks = threads_once_started(pid, count)
                self.assertEqual(len(tasks), count)
                self.assertFalse(blocked(signal_mask(pid, pid), signal.SIGINT))
                # The workers: every task but the main thread, whose number is the process's
                # (thread numbers wrap around, so it need not be the smallest).
                for task in (t for t in tasks if t != pid):
                    mask = signal_mask(pid, task)
                    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGFPE, signal.SIGABRT,
                                   signal.SIGPIPE, signal.SIGHUP):
                        self.assertTrue(blocked(mask, signum), (task, signum))
                session.send_signal(signal.SIGINT)
                finished = session.finish()
                self.assertEqual(finished.stderr.decode(), PAUSE + "Interrupt\n")
                self.assertEqual(finished.returncode, 1)
                self.assertIn(b" Pearson  r =", finished.stdout)
                results.add(finished.stdout)
        self.assertEqual(len(results), 1, "the results depend on the number of threads")

    def test_a_termination_request_at_the_pause(self):
        session = self.at_the_pause()
        session.send_signal(signal.SIGTERM)
        finished = session.finish()
        self.assertEqual(finished.stderr.decode(), PAUSE + "Killed\n")
        self.assertEqual(finished.returncode, 1)

    def test_the_work_matrices_are_advised_as_huge_pages(self):
        """Two 400 x 400 matrices of doubles, two columns of 400, the 79,800 distances and their
        classes, 3.52 MB: one block of two whole pages of 2 MiB, advised in one stretch that
        starts at such a page."""
        session = self.at_the_pause()
        advised = []
        with open(f"/proc/{session.process.pid}/smaps") as f:
            start = end = 0
            for line in f:
                fields = line.split()
                if "-" in fields[0] and len(fields) >= 5:
                    start, end = (int(x, 16) for x in fields[0].split("-"))
                elif fields[0] == "VmFlags:" and "hg" in fields[1:]:
                    advised.append((start, end))
        session.send_signal(signal.SIGINT)
        session.finish()
        huge = 2 << 20
        self.assertEqual([(s % huge, e - s) for s, e in advised], [(0, 2 * huge)])


def built_with_address_sanitizer():
    with open(harness.BINARY, "rb") as f:
        return b"__asan_init" in f.read()


@unittest.skipIf(platform.machine() != "x86_64", "the emulated processors are x86-64 ones")
@unittest.skipIf(shutil.which("qemu-x86_64") is None, "qemu-x86_64 is not installed")
class OtherProcessors(unittest.TestCase):
    """The same run natively and under user-mode emulation of older processors: the plain
    x86-64 of 2003 (SSE2, no AVX) and Haswell (AVX2, no AVX-512), so that each kernel that this
    machine may not have runs a whole run and gives the same bits."""

    def setUp(self):
        if built_with_address_sanitizer():
            self.skipTest("AddressSanitizer's shadow memory does not run under emulation")
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        write_units(os.path.join(self.folder, "units.txt"))
        self.answers = f"units.txt\n{UNITS}\n0\n0\n0\n1\n0.4\n".encode()

    def run_on(self, *emulator):
        finished = subprocess.run([*emulator, harness.BINARY], input=self.answers,
                                  capture_output=True, cwd=self.folder, start_new_session=True,
                                  timeout=120)
        # The emulator warns on standard error about processor features it leaves out.
        err = b"".join(line for line in finished.stderr.splitlines(keepends=True)
                       if not line.startswith(b"qemu-x86_64: warning:"))
        return finished.stdout, err, finished.returncode

    def test_older_processors_write_the_same_bytes(self):
        native = self.run_on()
        self.assertIn(b" Spearman r =", native[0])
        for model in ("qemu64", "Haswell-v4"):
            with self.subTest(processor=model):
                self.assertEqual(self.run_on("qemu-x86_64", "-cpu", model), native)


if __name__ == "__main__":
    harness.main()
