"""Threads: no result depends on the number of threads a call takes; a call takes no more than it
is given and leaves the interpreter's lock to other Python threads while it computes; calls
from several Python threads at once, and children made by fork, give the same results. The runs
of processes of their own are in scenarios.py."""

import os
import pathlib
import signal
import subprocess
import sys

import numpy as np
import pytest

import sacorr
from conftest import on_the_earth, survey, survey_of_variables
from scenarios import bits, call

HERE = pathlib.Path(__file__).resolve().parent


@pytest.mark.parametrize("units", [400, 5000], ids=["matrix products", "pair passes"])
def test_every_thread_count_gives_the_same_bits(units):
    data = survey(units, seed=units + 1)
    counts = [1, 2, 3, 5, 8, sacorr._sacorr.usable_processors(), None]
    found = {threads: bits(call(data, threads=threads)) for threads in counts}
    assert [t for t in counts if found[t] != found[1]] == []


def pairs_bits(result):
    """Every value of a test of every pair as bytes."""
    arrays = [result.card, result.upper_limit, result.mean_distance, result.moran,
              *result.moran_tests]
    values = [[p.pearson.value, p.pearson.df, p.pearson.f, p.pearson.prob, p.pearson.p_value,
               p.effective_n, p.p_holm] for p in result.pair_tests]
    return b"".join(array.tobytes() for array in arrays) + np.array(values).tobytes()


def great_circle_equal_frequencies(units, threads):
    data = on_the_earth(survey(units, seed=units))
    return bits(sacorr.test(data.v1, data.v2, data[["lon", "lat"]], great_circle=True,
                            equal_frequency=True, threads=threads))


def equal_widths_up_to_a_distance(units, threads):
    data = survey(units, seed=units)
    return bits(sacorr.test(data.v1, data.v2, data[["x", "y"]], max_distance=400,
                            threads=threads))


def every_pair_of_four_variables(units, threads):
    data = survey_of_variables(units, seed=units)
    return pairs_bits(sacorr.test_all(data, ["v1", "v2", "v3", "v4"], ["x", "y"],
                                      equal_frequency=True, max_distance=500, threads=threads))


SCHEMES = [great_circle_equal_frequencies, equal_widths_up_to_a_distance,
           every_pair_of_four_variables]


@pytest.mark.parametrize("units", [400, 3000], ids=["matrix products", "pair passes"])
@pytest.mark.parametrize("compute", SCHEMES, ids=[f.__name__ for f in SCHEMES])
def test_every_thread_count_gives_the_same_bits_in_every_scheme(compute, units):
    counts = [1, 2, 5, sacorr._sacorr.usable_processors(), None]
    found = {threads: compute(units, threads) for threads in counts}
    assert [t for t in counts if found[t] != found[1]] == []


def run_scenario(name, folder):
    """The exit status of `scenarios.py NAME` (None if it has not ended in ten minutes) and what
    it printed. It runs in a process group of its own, which is ended afterwards: a child that
    it forked and left behind (it crashed, say) goes with it, and since what it prints goes to a
    file, no such child keeps the call waiting."""
    printed = folder / "printed.txt"
    with open(printed, "w") as out:
        process = subprocess.Popen([sys.executable, str(HERE / "scenarios.py"), name], cwd=HERE,
                                   stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            status = process.wait(timeout=600)
        except subprocess.TimeoutExpired:
            status = None
        finally:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
    return status, printed.read_text()


@pytest.mark.parametrize("scenario", [
    "one_thread_starts_none",
    "four_threads_start_at_most_three",
    "the_lock_is_released_during_a_call",
    "ctrl_c_stops_a_long_call",
    "ctrl_c_stops_an_equal_frequency_search",
    "ctrl_c_stops_the_count_of_the_pairs_within",
    "calls_from_several_threads",
    "fork_after_calls",
    "fork_during_a_call",
])
def test_in_a_process_of_its_own(scenario, tmp_path):
    status, printed = run_scenario(scenario, tmp_path)
    assert status is not None, f"{scenario} did not end"
    assert status >= 0, f"{scenario} was ended by signal {-status}:\n{printed}"
    assert (status, printed.strip().splitlines()[-1:]) == (0, ["ok"]), printed
