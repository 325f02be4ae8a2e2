"""Threads: no result depends on the number of threads a call takes; a call takes no more than it
is given and leaves the interpreter's lock to other Python threads while it computes; calls
from several Python threads at once, and children made by fork, give the same results. The runs
of processes of their own are in scenarios.py."""

import pathlib
import subprocess
import sys

import pytest

import sacorr
from conftest import survey
from scenarios import bits, call

HERE = pathlib.Path(__file__).resolve().parent


@pytest.mark.parametrize("units", [400, 5000], ids=["matrix products", "pair passes"])
def test_every_thread_count_gives_the_same_bits(units):
    data = survey(units, seed=units + 1)
    counts = [1, 2, 3, 5, 8, sacorr._sacorr.usable_processors(), None]
    found = {threads: bits(call(data, threads=threads)) for threads in counts}
    assert [t for t in counts if found[t] != found[1]] == []


@pytest.mark.parametrize("scenario", [
    "one_thread_starts_none",
    "four_threads_start_at_most_three",
    "the_lock_is_released_during_a_call",
    "calls_from_several_threads",
    "fork_after_calls",
    "fork_during_a_call",
])
def test_in_a_process_of_its_own(scenario):
    try:
        finished = subprocess.run([sys.executable, str(HERE / "scenarios.py"), scenario],
                                  cwd=HERE, capture_output=True, text=True, timeout=600)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{scenario} did not end")
    said = finished.stdout.strip().splitlines()
    assert (finished.returncode, said[-1:]) == (0, ["ok"]), finished.stderr
