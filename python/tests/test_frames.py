"""pandas in and out: DataFrame columns give the results of the same numbers in numpy arrays,
through a CSV file and back, with their names carried; the correlograms come out as a DataFrame
whose Moran's I, given back to a test, give the same test to the last bit."""

import numpy as np
import pandas

import sacorr
from conftest import survey, unnamed


def frame_of_survey():
    return survey(300, seed=99).rename(columns={"x": "easting", "y": "northing",
                                                "v1": "moisture", "v2": "cover"})


def test_a_frame_through_a_csv_file_gives_the_arrays_results_and_names(tmp_path):
    data = frame_of_survey()
    data.to_csv(tmp_path / "survey.csv", index=False)
    read = pandas.read_csv(tmp_path / "survey.csv", float_precision="round_trip")
    from_frame = sacorr.test(read["moisture"], read["cover"], read[["easting", "northing"]])
    from_arrays = sacorr.test(data["moisture"].to_numpy(), data["cover"].to_numpy(),
                              np.column_stack([data["easting"], data["northing"]]))
    assert unnamed(from_frame.to_dict()) == unnamed(from_arrays.to_dict())
    assert from_frame.to_dict()["variables"] == ["moisture", "cover"]
    assert from_arrays.to_dict()["variables"] == ["Variable 1", "Variable 2"]
    assert from_frame.names == ("moisture", "cover") and from_arrays.names == (None, None)


def test_the_correlograms_frame_holds_the_dicts_classes():
    data = frame_of_survey()
    result = sacorr.test(data["moisture"], data["cover"], data[["easting", "northing"]])
    frame = result.to_frame()
    tests = ["expected", "variance_normal", "variance_randomised", "z", "p", "p_holm"]
    assert list(frame.columns) == ["class", "card", "upper_limit", "moran1", "moran2",
                                   "mean_distance", *(f"{field}{v}" for v in (1, 2)
                                                      for field in tests)]
    # Every field of the dict's classes, the class tests of variable v ending in v.
    classes = [{**{key: value for key, value in c.items() if key != "moran_tests"},
                **{f"{key}{v + 1}": value for v in (0, 1)
                   for key, value in c["moran_tests"][v].items()}}
               for c in result.to_dict()["classes"]]
    assert frame.to_dict("records") == classes


def test_moran_given_from_the_frame_gives_the_same_test():
    data = frame_of_survey()
    coords = data[["easting", "northing"]]
    result = sacorr.test(data["moisture"], data["cover"], coords)
    again = sacorr.test(data["moisture"], data["cover"], coords,
                        moran=result.to_frame()[["moran1", "moran2"]])
    # Moran's I given, as the command line's --moran, leaves the classes untested.
    assert np.isnan(np.stack(again.moran_tests)).all()
    assert not np.isnan(np.stack(result.moran_tests)).all()
    untested = again.to_dict()
    computed = result.to_dict()
    for given, tested in zip(untested["classes"], computed["classes"]):
        del given["moran_tests"], tested["moran_tests"]
    assert untested == computed


def test_nullable_and_integer_columns_are_numbers():
    data = frame_of_survey()
    rounded = data.assign(moisture=(data["moisture"] * 1000).round().astype("Int64"))
    result = sacorr.test(rounded["moisture"], data["cover"], data[["easting", "northing"]])
    floats = sacorr.test((rounded["moisture"].to_numpy(dtype=float)), data["cover"].to_numpy(),
                         data[["easting", "northing"]].to_numpy())
    assert unnamed(result.to_dict()) == unnamed(floats.to_dict())


def test_a_correlogram_frame_carries_its_name():
    data = frame_of_survey()
    found = sacorr.correlogram(data["cover"], data[["easting", "northing"]], classes=5)
    frame = found.to_frame()
    assert found.name == "cover"
    assert list(frame.columns) == ["class", "card", "upper_limit", "moran", "mean_distance",
                                   "expected", "variance_normal", "variance_randomised", "z", "p",
                                   "p_holm"]
    assert frame["moran"].tolist() == found.moran.tolist() and len(frame) == 5
    assert frame["p_holm"].tolist() == found.moran_tests.p_holm.tolist()
