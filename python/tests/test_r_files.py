"""The files that R's writers make of one survey (tests/e2e/r_files/), read by pandas as a user
reads them, give through the package the numbers of the program's JSON on the same file, to the
last bit: the header one field short read with the first field as the rows' index (as pandas
takes it), write.csv2's semicolons and decimal commas with sep=";" and decimal=",", and the
units with a missing value left out by both. pandas reads with float_precision="round_trip", as
the guide says: its default converter gives 18 of the 45 numbers of the column `tiny` (such as
8.27791652353187e-05) a neighbour of the nearest double."""

import pandas
import pytest

import sacorr
from conftest import SOURCE

FILES = SOURCE / "tests" / "e2e" / "r_files"

# (file, pandas' options, the program's options that read it)
READINGS = [
    ("plain.csv", {}, []),
    ("csv_row_names.csv", {"index_col": 0}, []),
    ("csv_numbered_rows.csv", {"index_col": 0}, []),
    ("table_row_names.csv", {}, []),
    ("table_row_names.txt", {"sep": " "}, []),
    ("csv2.csv", {"sep": ";", "decimal": ","}, ["--decimal", "comma"]),
    ("csv2_row_names.csv", {"sep": ";", "decimal": ",", "index_col": 0}, ["--decimal", "comma"]),
]


@pytest.mark.parametrize("name, pandas_options, reading", READINGS,
                         ids=[reading[0] for reading in READINGS])
def test_pandas_frames_of_r_files_give_the_programs_numbers(program, name, pandas_options,
                                                           reading):
    frame = pandas.read_csv(FILES / name, float_precision="round_trip", **pandas_options)
    assert list(frame.columns) == ["x", "y", "a", "b", "tiny", "zone"]
    expected = program.json(*reading, "-c", "x,y,a,b", name, cwd=FILES)
    assert sacorr.test(frame.a, frame.b, frame[["x", "y"]]).to_dict() == expected
    expected_pairs = program.json(*reading, "-c", "x,y,a,b,tiny", "--missing", "drop", name,
                                  cwd=FILES)
    found = sacorr.test_all(frame, ["a", "b", "tiny"], ["x", "y"], missing="drop")
    assert found.to_dict() == expected_pairs


def test_the_row_names_are_pandas_index(program):
    frame = pandas.read_csv(FILES / "table_row_names.csv")
    assert frame.index[2] == "Ashby, old mill"
    finished = program.run("-c", "x,y,a,b", "table_row_names.csv", cwd=FILES)
    assert finished.returncode == 0
    assert "the first field of each record is taken as its row's name" in finished.stderr
