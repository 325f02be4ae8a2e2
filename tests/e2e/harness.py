"""Runs the real sacorr binary with scripted answers and captures exactly what it writes.

Standard output and standard error are always pipes, so their bytes are exact. The terminal
modes decide where the end-of-run pause finds its answer:

- "none": no controlling terminal at all (a new session); the pause cannot open the terminal.
- "ctty": answers come through a pipe on standard input, and a pseudo-terminal is the
  controlling terminal, which the pause opens by name; its answer is typed with `type_at_terminal`.
- "stdin": the pseudo-terminal is standard input itself, so answers and the pause's answer are
  both typed at the terminal.
"""

import fcntl
import math
import os
import random
import re
import selectors
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

BINARY = None
SOURCE = None


class Finished:
    def __init__(self, stdout, stderr, returncode):
        self.stdout = stdout
        self.stderr = stderr
        self.returncode = returncode  # negative: ended by that signal

    def out_lines(self):
        return self.stdout.decode("latin-1").split("\n")

    def __repr__(self):
        return f"Finished(rc={self.returncode}, stdout={self.stdout!r}, stderr={self.stderr!r})"


class Session:
    def __init__(self, terminal="none", cwd=None, ignore_sigint=False, stdout=subprocess.PIPE,
                 ignore_sigpipe=False, wrapper=()):
        """`cwd` defaults to the examples folder, so the example data are found by bare name.

        `stdout` may be a file or descriptor instead of the pipe; its bytes are then not captured.
        `wrapper` is a command that runs the binary, such as a memory checker with its options.
        """
        self.terminal = terminal
        self.master = None
        slave = None
        if terminal != "none":
            self.master, slave = os.openpty()
        stdin = slave if terminal == "stdin" else subprocess.PIPE

        def prepare_child():
            os.setsid()
            if slave is not None:
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            signal.signal(signal.SIGINT, signal.SIG_IGN if ignore_sigint else signal.SIG_DFL)
            signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore_sigpipe else signal.SIG_DFL)

        self.process = subprocess.Popen(
            [*wrapper, BINARY], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
            cwd=cwd or os.path.join(SOURCE, "examples"), preexec_fn=prepare_child, close_fds=True)
        self.drain = None
        if slave is not None:
            os.close(slave)
            self.drain = threading.Thread(target=self._drain_terminal, daemon=True)
            self.drain.start()
        self.out = bytearray()
        self.err = bytearray()
        self.selector = selectors.DefaultSelector()
        if self.process.stdout is not None:
            self.selector.register(self.process.stdout, selectors.EVENT_READ, self.out)
        self.selector.register(self.process.stderr, selectors.EVENT_READ, self.err)

    def _drain_terminal(self):
        # The terminal echoes what is typed; read it away so the echo never fills the buffer.
        # The reads end with an error once no process holds the terminal's other side.
        try:
            while os.read(self.master, 4096):
                pass
        except OSError:
            pass

    def answer(self, text):
        """Types answers: on the terminal in "stdin" mode, otherwise into the stdin pipe."""
        if self.terminal == "stdin":
            self.type_at_terminal(text)
        else:
            self.process.stdin.write(text.encode("latin-1") if isinstance(text, str) else text)
            self.process.stdin.flush()

    def _close_terminal(self):
        # Only once the draining thread has ended: a thread still reading this descriptor's
        # number after it is closed would read whatever the number is given to next, such as
        # the answers pipe of the next run.
        self.drain.join(timeout=20)
        if self.drain.is_alive():
            raise AssertionError("the terminal stayed open after the run ended")
        os.close(self.master)
        self.master = None

    def type_at_terminal(self, text):
        os.write(self.master, text.encode("latin-1") if isinstance(text, str) else text)

    def close_answers(self):
        if self.terminal == "stdin":
            self.type_at_terminal(b"\x04")  # end of input at a terminal
        else:
            self.process.stdin.close()

    def _pump(self, timeout):
        for key, _ in self.selector.select(timeout):
            chunk = os.read(key.fileobj.fileno(), 65536)
            if chunk:
                key.data.extend(chunk)
            else:
                self.selector.unregister(key.fileobj)

    def wait_for(self, text, stream="out", timeout=20):
        """Waits until the stream holds `text`; fails the test after `timeout` seconds."""
        buffer = self.out if stream == "out" else self.err
        wanted = text.encode("latin-1") if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while wanted not in buffer:
            if time.monotonic() > deadline or not self.selector.get_map():
                raise AssertionError(f"{text!r} never appeared on std{stream}: "
                                     f"out={bytes(self.out)!r} err={bytes(self.err)!r}")
            self._pump(0.05)

    def close_output(self):
        """Closes the reading end of the standard output pipe: the program's reader is gone."""
        self.selector.unregister(self.process.stdout)
        self.process.stdout.close()

    def send_signal(self, signum):
        self.process.send_signal(signum)

    def finish(self, timeout=60):
        deadline = time.monotonic() + timeout
        while self.selector.get_map():
            if time.monotonic() > deadline:
                self.process.kill()
                raise AssertionError(f"the run did not end: out={bytes(self.out)!r} "
                                     f"err={bytes(self.err)!r}")
            self._pump(0.05)
        returncode = self.process.wait(timeout=max(1, deadline - time.monotonic()))
        self.selector.close()
        if self.process.stdout is not None:
            self.process.stdout.close()
        self.process.stderr.close()
        if self.process.stdin:
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass
        if self.master is not None:
            self._close_terminal()
        return Finished(bytes(self.out), bytes(self.err), returncode)


def run(answers, terminal="none", pause_answer=None, cwd=None, ignore_sigint=False):
    """One whole run: all answers typed at once, then the pause answered if a terminal exists."""
    session = Session(terminal, cwd, ignore_sigint)
    try:
        session.answer(answers)
        if terminal == "ctty":
            session.close_answers()
        if pause_answer is not None:
            session.wait_for("Other input will terminate the job.", "err")
            session.type_at_terminal(pause_answer)
        elif terminal == "none":
            session.close_answers()
    except BrokenPipeError:
        pass
    return session.finish()


def source_path(*parts):
    return os.path.join(SOURCE, *parts)


# The documentation a user reads: the front page, then the guide.
DOCUMENTS = ("README.md", os.path.join("docs", "guide.md"))


def project_version():
    """The version of the top CMakeLists.txt's project(), which the program and package take."""
    with open(source_path("CMakeLists.txt")) as f:
        return re.search(r"^project\(sacorr VERSION (\S+)", f.read(), re.M).group(1)


def documentation():
    texts = []
    for name in DOCUMENTS:
        with open(source_path(name)) as f:
            texts.append(f.read())
    return "\n".join(texts)


def built_with_address_sanitizer():
    with open(BINARY, "rb") as f:
        return b"__asan_init" in f.read()


BEYOND_ANY_CAPACITY = 100001
_capacity = []


def built_capacity():
    """The unit capacity the binary was built with, as its refusal of too many units names it."""
    if not _capacity:
        finished = run(f"sites.txt\n{BEYOND_ANY_CAPACITY}\n", cwd=source_path("examples"))
        found = re.search(r"^ n > (\d+)$", finished.stdout.decode("latin-1"), re.MULTILINE)
        if not found:
            raise AssertionError(f"no capacity in the refusal: {finished!r}")
        _capacity.append(int(found.group(1)))
    return _capacity[0]


def class_capacity():
    """The class capacity: the class-count rule at the built capacity's pairs."""
    units = built_capacity()
    npair = units * (units - 1) // 2
    lg = struct.unpack("f", struct.pack("f", math.log10(npair)))[0]
    return int(lg * struct.unpack("f", struct.pack("f", 3.3))[0] + 1.5)


def main():
    global BINARY, SOURCE
    BINARY = os.path.abspath(sys.argv[1])
    SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


def spatial_units(count, seed):
    """Units in a square whose two variables follow the coordinates, plus noise: both are
    autocorrelated, so the corrected df lies well below the number of units."""
    rng = random.Random(seed)
    units = []
    for _ in range(count):
        x, y = round(rng.uniform(0, 100), 4), round(rng.uniform(0, 100), 4)
        units.append((x, y, round(x + rng.gauss(0, 20), 4), round(x + y + rng.gauss(0, 30), 4)))
    return units


def write_units(folder, units):
    """Writes the units as units.txt in `folder`, every value as Python reads it back."""
    with open(os.path.join(folder, "units.txt"), "w") as f:
        f.write("".join(" ".join(repr(v) for v in u) + "\n" for u in units))
