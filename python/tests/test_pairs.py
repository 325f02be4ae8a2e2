"""Every pair of many variables: test_all() gives the program's JSON of a run of more than two
variables (`sacorr -f json --columns X,Y,V1,...,Vk`) to the last bit, on the example soils with
each class scheme and on seeded surveys above 400 units; each variable's correlogram is its
own call's, each pair's test its own run's; tables by column labels or numbers, the pairs as a
DataFrame or, without pandas, a record array; the refusals of the program."""

import sys

import numpy as np
import pytest

import sacorr
from conftest import EXAMPLES, cli_options, on_the_earth, read_table, survey_of_variables

SOILS = ["elevation", "moisture", "ph", "sand", "nitrogen", "cover"]


@pytest.fixture(scope="module")
def soils():
    return read_table(EXAMPLES / "soils.csv")


def columns_option(coordinates, variables):
    return ["--columns", ",".join([*coordinates, *variables])]


# (name, the variables, the package's keyword arguments)
SOILS_CASES = [
    ("all six", SOILS, {}),
    ("four in five classes", ["elevation", "moisture", "nitrogen", "cover"], {"classes": 5}),
    ("a variable twice", ["moisture", "cover", "moisture"], {"classes": 7}),
    ("up to 60", SOILS, {"max_distance": 60}),
    ("equal frequencies", SOILS[:4], {"equal_frequency": True}),
    ("equal frequencies within 80", SOILS[2:], {"equal_frequency": True, "max_distance": 80,
                                                "classes": 9}),
    ("limits", SOILS[:3], {"limits": [10.0, 25.0, 40.0, 70.0, 100.0]}),
    ("pair classes", SOILS[1:5], {"classes": 6, "pair_classes": np.random.default_rng(8).integers(
        0, 7, 150 * 149 // 2)}),
    ("ranked", SOILS, {"rank": True}),
    ("ranked in equal frequencies", SOILS[:4], {"rank": True, "equal_frequency": True}),
]


@pytest.mark.parametrize("variables, options", [case[1:] for case in SOILS_CASES],
                         ids=[case[0] for case in SOILS_CASES])
def test_the_soils_give_the_programs_json(program, soils, tmp_path, variables, options):
    expected = program.json(*cli_options(options, tmp_path), *columns_option("xy", variables),
                            "soils.csv")
    assert sacorr.test_all(soils, variables, ["x", "y"], **options).to_dict() == expected


def test_an_arrays_columns_are_named_as_the_program_names_a_files_without_header(program, soils,
                                                                                  tmp_path):
    path = tmp_path / "soils.txt"
    soils.to_csv(path, index=False, header=False)
    expected = program.json("--classes", 6, "--columns", "1,2,5,7,3", path)
    found = sacorr.test_all(soils.to_numpy(), [4, 6, 2], (0, 1), classes=6)
    assert found.to_dict() == expected
    assert found.variables == ("Variable 1", "Variable 2", "Variable 3")


def test_the_coordinates_in_any_form_give_the_same_results(soils):
    expected = sacorr.test_all(soils, SOILS[:3], ["x", "y"]).to_dict()
    for coords in [soils[["x", "y"]], soils[["x", "y"]].to_numpy(), (soils.x, soils.y.tolist())]:
        assert sacorr.test_all(soils, SOILS[:3], coords).to_dict() == expected
    table = soils[["x", "y", *SOILS[:3]]].to_numpy()
    found = sacorr.test_all(table, [2, 3, 4], [0, 1]).to_dict()
    assert found["pairs"] == [{**pair, "a": a, "b": b} for pair, (a, b) in zip(
        expected["pairs"], [("Variable 1", "Variable 2"), ("Variable 1", "Variable 3"),
                            ("Variable 2", "Variable 3")])]


@pytest.mark.parametrize("units", [150, 1200], ids=["matrix products", "pair passes"])
def test_each_correlogram_is_its_own_calls(units):
    data = survey_of_variables(units, seed=units)
    found = sacorr.test_all(data, ["v1", "v2", "v3", "v4"], ["x", "y"], max_distance=600)
    assert [c.name for c in found.correlograms] == ["v1", "v2", "v3", "v4"]
    for v, name in enumerate(found.variables):
        alone = sacorr.correlogram(data[name], data[["x", "y"]], max_distance=600)
        assert found.correlograms[v].to_dict() == alone.to_dict(), name
        assert found.moran[:, v].tolist() == alone.moran.tolist(), name


def pair_values(test):
    return [test.r, test.df, test.f, test.prob, test.p_value, test.effective_n]


def test_above_four_hundred_units_each_pair_is_its_own_test_to_the_bit():
    data = survey_of_variables(900, seed=4)
    names = ["v1", "v2", "v3", "v4"]
    found = sacorr.test_all(data, names, ["x", "y"], equal_frequency=True)
    for pair in found.pair_tests:
        alone = sacorr.test(data[pair.a], data[pair.b], data[["x", "y"]], equal_frequency=True)
        assert [pair.pearson.value, pair.pearson.df, pair.pearson.f, pair.pearson.prob,
                pair.pearson.p_value, pair.effective_n] == pair_values(alone), (pair.a, pair.b)


def test_up_to_four_hundred_units_each_pairs_df_is_its_own_tests_within_the_engines_bound(soils):
    found = sacorr.test_all(soils, SOILS, ["x", "y"])
    for pair in found.pair_tests:
        alone = sacorr.test(soils[pair.a], soils[pair.b], soils[["x", "y"]])
        assert pair.pearson.value == alone.r
        assert pair.pearson.df == pytest.approx(alone.df, rel=1e-9, abs=0), (pair.a, pair.b)


def test_two_columns_are_the_test_of_one_pair(soils):
    found = sacorr.test_all(soils, ["elevation", "cover"], ["x", "y"])
    alone = sacorr.test(soils.elevation, soils.cover, soils[["x", "y"]])
    (pair,) = found.pair_tests
    assert [pair.pearson.value, pair.pearson.df, pair.pearson.f, pair.pearson.prob,
            pair.pearson.p_value, pair.effective_n] == pair_values(alone)
    assert pair.p_holm == pair.pearson.p_value
    assert found.moran.tolist() == alone.moran.tolist()


@pytest.fixture(scope="module")
def many_surveys(tmp_path_factory):
    """Seeded surveys of 2,500 units and four variables, on the plane and by longitude and
    latitude, in CSV files, and as read."""
    folder = tmp_path_factory.mktemp("many")
    data = survey_of_variables(2500, seed=71)
    found = {}
    for name, frame in [("plane", data), ("earth", on_the_earth(data))]:
        frame.to_csv(folder / f"{name}.csv", index=False)
        found[name] = (folder / f"{name}.csv", read_table(folder / f"{name}.csv"))
    return found


@pytest.mark.parametrize("surface, coordinates, options", [
    ("plane", "xy", {}),
    ("plane", "xy", {"equal_frequency": True, "max_distance": 500}),
    ("earth", ["lon", "lat"], {"great_circle": True}),
    ("earth", ["lon", "lat"], {"great_circle": True, "max_distance": 700, "classes": 12}),
    ("earth", ["lon", "lat"], {"great_circle": True, "equal_frequency": True}),
    ("plane", "xy", {"rank": True, "classes": 10}),
], ids=["Sturges' classes", "equal frequencies within 500", "great circle", "up to 700 km",
        "great-circle equal frequencies", "ranked"])
def test_surveys_of_many_units_give_the_programs_json(large_program, many_surveys, tmp_path,
                                                      surface, coordinates, options):
    path, data = many_surveys[surface]
    variables = ["v1", "v2", "v3", "v4"]
    expected = large_program.json(*cli_options(options, tmp_path),
                                  *columns_option(coordinates, variables), path)
    found = sacorr.test_all(data, variables, list(coordinates), **options)
    assert found.to_dict() == expected


def test_dropping_gives_the_programs_json(program, soils, tmp_path):
    gaps = soils.copy()
    gaps.loc[3, "nitrogen"] = np.nan
    gaps.loc[40, "x"] = np.nan
    gaps.loc[41, "sand"] = np.nan
    gaps.to_csv(tmp_path / "gaps.csv", index=False)
    variables = ["elevation", "nitrogen", "cover"]
    expected = program.json("--missing", "drop", *columns_option("xy", variables),
                            tmp_path / "gaps.csv")
    found = sacorr.test_all(gaps, variables, ["x", "y"], missing="drop")
    assert found.to_dict() == expected
    # sand is not among the columns used.
    assert (found.dropped, found.dropped_positions.tolist()) == (2, [3, 40])
    with pytest.raises(ValueError) as raised:
        sacorr.test_all(gaps, variables, ["x", "y"])
    assert str(raised.value) == ("position 3, column 'nitrogen': missing value (1 more in the "
                                 'columns used; missing="drop" leaves out the units that have one)')


def flat_pairs(pairs):
    """The JSON's pairs as the pairs table has them: the naive test's fields as naive_df,
    naive_f and naive_p_value, and the Spearman test's (but its df and effective_n, the
    Pearson test's) as spearman_r, spearman_f, ..., where there is one."""
    rows = []
    for pair in pairs:
        row = {key: value for key, value in pair.items() if key not in ("naive", "spearman")}
        row.update({f"naive_{key}": value for key, value in pair["naive"].items()})
        if pair["spearman"] is not None:
            assert (pair["spearman"]["df"], pair["spearman"]["effective_n"]) == (
                pair["df"], pair["effective_n"])
            row.update({f"spearman_{key}": value for key, value in pair["spearman"].items()
                        if key not in ("df", "effective_n")})
        rows.append(row)
    return rows


@pytest.mark.parametrize("rank", [False, True], ids=["unranked", "ranked"])
def test_the_pairs_table_holds_every_pairs_test(soils, rank):
    found = sacorr.test_all(soils, SOILS[:4], ["x", "y"], rank=rank)
    pairs = flat_pairs(found.to_dict()["pairs"])
    assert list(found.pairs.columns) == list(pairs[0])
    assert found.pairs.to_dict("records") == pairs


@pytest.mark.parametrize("rank", [False, True], ids=["unranked", "ranked"])
def test_without_pandas_the_pairs_are_a_record_array(soils, monkeypatch, rank):
    table = soils[["x", "y", *SOILS[:4]]].to_numpy()
    expected = flat_pairs(sacorr.test_all(table, [2, 3, 4, 5], (0, 1), rank=rank).to_dict()["pairs"])
    monkeypatch.setitem(sys.modules, "pandas", None)
    pairs = sacorr.test_all(table, [2, 3, 4, 5], (0, 1), rank=rank).pairs
    assert isinstance(pairs, np.recarray) and list(pairs.dtype.names) == list(expected[0])
    assert [dict(zip(pairs.dtype.names, row.tolist())) for row in pairs] == expected


def test_each_pairs_spearman_test_is_its_own_ranked_tests(soils):
    found = sacorr.test_all(soils, SOILS[:4], ["x", "y"], rank=True)
    for pair in found.pair_tests:
        alone = sacorr.test(soils[pair.a], soils[pair.b], soils[["x", "y"]], rank=True)
        assert pair.spearman.value == alone.spearman.value, (pair.a, pair.b)
        assert pair.spearman.df == pair.pearson.df
        assert pair.spearman.df == pytest.approx(alone.spearman.df, rel=1e-9, abs=0)
        assert pair.naive == alone.naive
    assert sacorr.test_all(soils, SOILS[:4], ["x", "y"]).pair_tests[0].spearman is None


def test_the_correlograms_by_name_and_in_one_long_table(soils):
    found = sacorr.test_all(soils, SOILS[:4], ["x", "y"], classes=6)
    correlograms = found.correlograms
    assert correlograms.names == tuple(SOILS[:4])
    assert correlograms["ph"] is correlograms[2] and correlograms["ph"].name == "ph"
    with pytest.raises(KeyError) as raised:
        correlograms["depth"]
    assert "no variable 'depth'; the variables are 'elevation', 'moisture', 'ph', 'sand'" in str(
        raised.value)
    wide = correlograms.moran_frame()
    assert list(wide.columns) == SOILS[:4] and wide.index.tolist() == list(range(1, 7))
    assert wide.to_numpy().tolist() == found.moran.tolist()
    long = correlograms.to_frame()
    assert list(long.columns) == ["variable", *correlograms[0].to_frame().columns]
    assert long["variable"].tolist() == [name for name in SOILS[:4] for _ in range(6)]
    for name in SOILS[:4]:
        rows = long[long["variable"] == name].drop(columns="variable").reset_index(drop=True)
        assert rows.equals(correlograms[name].to_frame()), name
    twice = sacorr.test_all(soils, ["moisture", "cover", "moisture"], ["x", "y"], classes=6)
    assert list(twice.correlograms.moran_frame().columns) == ["moisture", "cover", "moisture"]
    assert twice.correlograms.moran_frame().to_numpy().tolist() == twice.moran.tolist()
    json_correlograms = found.to_dict()["correlograms"]
    assert long["p_holm"].tolist() == [t["p_holm"] for c in json_correlograms
                                       for t in c["moran_tests"]]


@pytest.mark.parametrize("options, error, message", [
    ({"moran": np.zeros((5, 2))}, TypeError, "unexpected keyword argument 'moran'"),
    ({"spearman": 0.5}, TypeError, "unexpected keyword argument 'spearman'"),
    ({"columns": ["elevation", "depth"]}, ValueError,
     "columns: no column 'depth' in the frame; its columns are 'x', 'y', 'elevation', "
     "'moisture', 'ph', 'sand', 'nitrogen', 'cover'"),
    ({"columns": ["elevation"]}, ValueError, "columns: at least 2 variables are needed, not 1"),
    ({"columns": "elevation"}, TypeError,
     "columns: a list of the variables' columns is needed, not 'elevation'"),
    ({"coords": ["x", "z"]}, ValueError, "coords: no column 'z' in the frame; its columns are "
                                         "'x', 'y', 'elevation', 'moisture', 'ph', 'sand', "
                                         "'nitrogen', 'cover'"),
    ({"equal_frequency": True, "limits": [10.0, 20.0]}, ValueError,
     "equal_frequency and limits both make the classes; give one of them"),
], ids=["Moran's I given", "a Spearman coefficient", "an unknown column", "one column",
        "a column's name alone", "an unknown coordinate", "two class schemes"])
def test_what_the_program_refuses_beside_many_variables_is_refused(soils, options, error,
                                                                   message):
    given = {"columns": ["elevation", "moisture", "cover"], "coords": ["x", "y"], **options}
    with pytest.raises(error) as raised:
        sacorr.test_all(soils, given.pop("columns"), given.pop("coords"), **given)
    assert message in str(raised.value)


@pytest.mark.parametrize("table, columns, message", [
    (np.zeros((10, 4)), [2, 4], "columns: column 4: the array has only 4 columns, from 0"),
    (np.zeros((10, 4)), [2, -1], "columns: column -1: the array has only 4 columns, from 0"),
    (np.zeros(40), [2, 3], "frame_or_array: a DataFrame or a 2-D array is needed, not an array "
                           "of shape (40,)"),
], ids=["a number beyond the columns", "a negative number", "one column of values"])
def test_an_arrays_columns_are_refused_when_it_has_none_such(table, columns, message):
    with pytest.raises(ValueError) as raised:
        sacorr.test_all(table, columns, (0, 1))
    assert str(raised.value) == message


def test_an_arrays_coordinates_are_numbers_of_its_columns():
    with pytest.raises(ValueError) as raised:
        sacorr.test_all(np.zeros((10, 4)), [2, 3], (0, 7))
    assert str(raised.value) == "coords: column 7: the array has only 4 columns, from 0"
    with pytest.raises(TypeError) as raised:
        sacorr.test_all(np.zeros((10, 4)), [2, 3], ("x", "y"))
    assert str(raised.value) == "coords: a whole number is needed, not 'x'"


def test_a_constant_variable_is_refused_as_the_program_does(program, soils, tmp_path):
    constant = soils.assign(nitrogen=2.5)
    variables = ["elevation", "moisture", "cover", "nitrogen"]
    constant.to_csv(tmp_path / "constant.csv", index=False)
    expected = program.refusal(*columns_option("xy", variables), tmp_path / "constant.csv")
    with pytest.raises(ValueError) as raised:
        sacorr.test_all(constant, variables, ["x", "y"])
    assert str(raised.value) == expected

