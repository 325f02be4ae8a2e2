"""Missing values as the command line takes them. By default the first one is refused, the first
in the program's order of reading (unit by unit, and x, y, v1, v2 within a unit), with the
count of the others; with missing="drop" the units that have one are left out, which gives the
program's JSON of --missing drop, and the result tells which, as the program's warning does."""

import re

import numpy as np
import pandas
import pytest

import sacorr
from conftest import classes_of_variable, read_units, survey, unnamed, write_units

# The columns of the program's data file, in order.
FILE_COLUMNS = ["x", "y", "v1", "v2"]

REFUSAL = re.compile(r"line (\d+), column (\d+): missing value \((?:(\d+) more in the columns "
                     r"used; )?--missing drop leaves out the records that have one\)")
WARNING = re.compile(r"sacorr: warning: .*: (\d+) records? with a missing value left out "
                     r"\(lines? ([\d, and.]+)\)\n")


def with_gaps(frame, cells):
    """The frame with NaN at the cells given as (position, column); the program reads the
    'nan' that write_units() writes for it as a missing value."""
    gapped = frame.copy()
    for position, name in cells:
        gapped.loc[position, name] = np.nan
    return gapped


def call(data, **options):
    return sacorr.test(data.v1, data.v2, data[["x", "y"]], **options)


def warned(stderr):
    """The count and the lines of the records that the program's warning says it left out."""
    found = WARNING.fullmatch(stderr)
    assert found, stderr
    lines = [int(line) for line in re.findall(r"\d+", found.group(2))]
    return int(found.group(1)), lines


# (name, the cells left empty in the example sites)
GAPS = [
    ("one value", [(7, "v2")]),
    ("the first unit's x", [(0, "x"), (59, "v1")]),
    ("the last unit alone", [(59, "y")]),
    ("a later column of an earlier unit first", [(30, "x"), (12, "v2"), (30, "v1"), (41, "y")]),
    ("two values of one unit, y before v1", [(5, "v1"), (5, "y")]),
    ("seven units, more than the warning names", [(k * 8, FILE_COLUMNS[k % 4]) for k in range(7)]),
]


@pytest.mark.parametrize("cells", [case[1] for case in GAPS], ids=[case[0] for case in GAPS])
def test_the_first_missing_value_is_refused_where_the_program_finds_it(program, sites, tmp_path,
                                                                       cells):
    data = with_gaps(sites, cells)
    found = REFUSAL.fullmatch(program.refusal(write_units(data, tmp_path / "gaps.txt")))
    line, column, more = int(found.group(1)), int(found.group(2)), found.group(3)
    counted = f"{more} more in the columns used; " if more else ""
    with pytest.raises(ValueError) as raised:
        # Arrays, which carry no names into the message.
        sacorr.test(data.v1.to_numpy(), data.v2.to_numpy(), data[["x", "y"]].to_numpy())
    assert str(raised.value) == (f"position {line - 1}, column {FILE_COLUMNS[column - 1]}: "
                                 f'missing value ({counted}missing="drop" leaves out the units '
                                 "that have one)")


@pytest.mark.parametrize("cells", [case[1] for case in GAPS], ids=[case[0] for case in GAPS])
def test_dropping_gives_the_programs_json_and_tells_which_units(program, sites, tmp_path, cells):
    data = with_gaps(sites, cells)
    run = program.run("--missing", "drop", "--format", "json", write_units(data, tmp_path / "g.txt"))
    assert run.returncode == 0, run.stderr
    count, lines = warned(run.stderr)
    result = call(data, missing="drop")
    assert result.to_dict() == program.json_of(run)
    assert (result.dropped, result.units) == (count, 60 - count)
    assert result.dropped_positions.tolist() == sorted({p for p, _ in cells})
    assert (result.dropped_positions[:len(lines)] + 1).tolist() == lines


def test_a_correlogram_drops_as_a_test_does(program, sites, tmp_path):
    data = with_gaps(sites, [(3, "v1"), (20, "x"), (33, "v2")])
    expected = program.json("--missing", "drop", write_units(data, tmp_path / "gaps.txt"))
    # A unit is left out for a value missing in a column used: v2 is not used here.
    found = sacorr.correlogram(data.v1, data[["x", "y"]], missing="drop")
    assert (found.dropped_positions.tolist(), found.units) == ([3, 20], 58)
    with pytest.raises(ValueError) as raised:
        sacorr.correlogram(data.v1, data[["x", "y"]])
    assert str(raised.value) == ("position 3, column values ('v1'): missing value (1 more in the "
                                 'columns used; missing="drop" leaves out the units that have one)')
    both = sacorr.correlogram(data.v1.where(data.v2.notna()), data[["x", "y"]], missing="drop")
    assert both.to_dict()["classes"] == classes_of_variable(expected["classes"], 0)


def test_the_pair_classes_are_those_of_the_units_kept(program, sites, tmp_path):
    data = with_gaps(sites, [(10, "v1"), (44, "y")])
    kept = 58
    classes = np.random.default_rng(3).integers(0, 9, kept * (kept - 1) // 2)
    given = tmp_path / "classes.txt"
    given.write_text("\n".join(map(str, classes)) + "\n")
    expected = program.json("--missing", "drop", "--classes", 8, "--pair-classes", given,
                            write_units(data, tmp_path / "gaps.txt"))
    result = call(data, missing="drop", classes=8, pair_classes=classes)
    assert result.to_dict() == expected


def test_a_survey_of_five_thousand_units_drops_as_the_program(large_program, tmp_path):
    rng = np.random.default_rng(41)
    data = survey(5000, seed=41)
    positions = rng.choice(5000, 60, replace=False)
    data = with_gaps(data, [(int(p), FILE_COLUMNS[int(c)])
                            for p, c in zip(positions, rng.integers(0, 4, 60))])
    path = write_units(data, tmp_path / "survey.txt")
    read = read_units(path)
    expected = large_program.json("--missing", "drop", "--rank", path)
    result = call(read, missing="drop", rank=True)
    assert result.to_dict() == expected
    assert result.dropped_positions.tolist() == sorted(positions.tolist())


def test_every_form_of_a_missing_value_is_dropped_alike(sites):
    at = [4, 17]
    nan = call(with_gaps(sites, [(p, "v2") for p in at]), missing="drop")
    gaps = np.isin(np.arange(60), at)
    forms = {
        "None in a list": [None if g else v for g, v in zip(gaps, sites.v2)],
        "pandas' NA": pandas.Series(sites.v2, dtype="Float64").mask(gaps),
        "NaN in an object array": np.where(gaps, np.nan, sites.v2).astype(object),
    }
    for form, v2 in forms.items():
        found = sacorr.test(sites.v1, v2, sites[["x", "y"]], missing="drop")
        assert unnamed(found.to_dict()) == unnamed(nan.to_dict()), form
        assert found.dropped_positions.tolist() == at, form


def test_nothing_missing_drops_nothing(sites):
    result = call(sites, missing="drop")
    assert result.to_dict() == call(sites).to_dict()
    assert (result.dropped, result.dropped_positions.tolist()) == (0, [])
