"""The run layer's refusals and notices in the package's words, from the table of cases that the
command line's whole-run test reads too (tests/e2e/run_cases.py): the same facts, the places
named by position and keyword where the command line names lines, options and files."""

import sys
import warnings
from pathlib import Path

import pandas
import pytest

import sacorr

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import run_cases  # noqa: E402


def call(case, tmp_path):
    path = tmp_path / case["data"]
    path.write_text(run_cases.FILES[case["data"]])
    frame = pandas.read_csv(path)
    return sacorr.test(frame["a"], frame["b"], frame[list(frame.columns[:2])], **case["python"])


@pytest.mark.parametrize("case", run_cases.CASES, ids=[c["name"] for c in run_cases.CASES])
def test_each_case_in_the_packages_words(case, tmp_path):
    if case["python_error"] is not None:
        with pytest.raises(ValueError) as raised:
            call(case, tmp_path)
        assert str(raised.value) == case["python_error"]
        return
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call(case, tmp_path)
    assert [(w.category.__name__, str(w.message)) for w in caught] == case["python_warnings"]
    assert all(w.filename == __file__ for w in caught), "a warning not said at the user's call"


def test_two_schemes_conflict_before_any_data_are_read(tmp_path):
    conflict = run_cases.CONFLICT
    with pytest.raises(ValueError) as raised:
        sacorr.test([1, "not a number"], [1, 2], [[0, 0], [1, 0]], **conflict["python"])
    assert str(raised.value) == conflict["python_error"]
