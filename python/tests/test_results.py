"""What the results say of themselves: the unit of the distances, in to_dict() as the program's
JSON has it (the same keys in the same order, every value equal), the reprs, which show the
exact probability and the effective sample size, a tiny p as such, and the to_dict() of each
object within the results, the JSON's object."""

import re

import numpy as np
import pytest

import sacorr
from conftest import EXAMPLES, cli_options, read_table

STATION_VARIABLES = ["july_temperature", "ring_growth", "lat"]


@pytest.fixture(scope="module")
def stations():
    return read_table(EXAMPLES / "stations.csv")


def assert_the_programs(found, program, *arguments):
    """to_dict() is the program's JSON, its keys in the same order."""
    expected = program.json(*arguments)
    assert found == expected
    assert list(found) == list(expected)


@pytest.mark.parametrize("great_circle, unit", [(True, "km"), (False, None)],
                         ids=["great circle", "planar"])
def test_the_distance_unit_is_the_programs(program, stations, great_circle, unit):
    option = ["--great-circle"] if great_circle else []
    coordinates = stations[["lon", "lat"]]
    two = sacorr.test(stations.july_temperature, stations.ring_growth, coordinates,
                      great_circle=great_circle)
    assert two.distance_unit == unit
    assert_the_programs(two.to_dict(), program, *option, "--columns",
                        "lon,lat,july_temperature,ring_growth", "stations.csv")
    many = sacorr.test_all(stations, STATION_VARIABLES, ["lon", "lat"], great_circle=great_circle)
    assert many.distance_unit == unit
    assert_the_programs(many.to_dict(), program, *option, "--columns",
                        "lon,lat," + ",".join(STATION_VARIABLES), "stations.csv")
    one = sacorr.correlogram(stations.july_temperature, coordinates, great_circle=great_circle)
    assert one.distance_unit == unit and one.to_dict()["distance_unit"] == unit
    assert all(c.to_dict()["distance_unit"] == unit for c in many.correlograms)


def test_a_test_result_shows_the_exact_p_and_the_effective_sample_size(program, sites):
    result = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]], spearman=0.9032)
    pearson = program.json("--spearman", 0.9032, "sites.txt")["pearson"]
    assert repr(result) == (f"TestResult(units=60, classes=12, r={pearson['r']!r}, "
                            f"df={pearson['df']!r}, f={pearson['f']!r}, "
                            f"p_value={pearson['p_value']!r}, "
                            f"effective_n={pearson['effective_n']!r}, spearman=0.9032)")


def test_a_pairs_result_shows_its_most_significant_pair(program):
    soils = read_table(EXAMPLES / "soils.csv")
    variables = ["elevation", "moisture", "nitrogen", "cover"]
    result = sacorr.test_all(soils, variables, ["x", "y"], classes=5)
    pairs = program.json("--classes", 5, "--columns", "x,y," + ",".join(variables),
                         "soils.csv")["pairs"]
    first = min(pairs, key=lambda pair: pair["p_holm"])
    text = repr(result)
    assert text == (f"PairsResult(units=150, classes=5, variables={tuple(variables)!r}, "
                    f"pairs=6, most_significant={(first['a'], first['b'])!r}, r={first['r']!r}, "
                    f"p_value={first['p_value']!r}, effective_n={first['effective_n']!r}, "
                    f"p_holm={first['p_holm']!r})")
    # The strongest pair's p is of the order of 1e-20: shown in the exponent form, not as 0.
    assert re.search(r"p_value=\d\.\d+e-\d\d,", text), text


def test_to_dict_keeps_counts_whole_and_every_other_number_a_float(sites):
    """The dicts are the report's JSON read back: a whole-valued double (the uncorrected df,
    units - 2) stays a float, as the result's own value is, and the counts stay ints."""
    two = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]]).to_dict()
    assert (type(two["units"]), type(two["pairs"])) == (int, int)
    assert {(type(c["class"]), type(c["card"])) for c in two["classes"]} == {(int, int)}
    assert two["naive"]["df"] == 58.0 and type(two["naive"]["df"]) is float
    many = sacorr.test_all(sites, ["v1", "v2"], ["x", "y"]).to_dict()
    assert type(many["unit_pairs"]) is int
    assert many["pairs"][0]["naive"]["df"] == 58.0 and type(many["pairs"][0]["naive"]["df"]) is float


def test_each_correlogram_of_a_pairs_result_is_the_variables_own(sites):
    many = sacorr.test_all(sites, ["v1", "v2"], ["x", "y"])
    for name in ["v1", "v2"]:
        alone = sacorr.correlogram(sites[name], sites[["x", "y"]])
        assert many.correlograms[name].to_dict() == alone.to_dict()


def assert_the_objects(found, expected):
    """An object's to_dict() is the object of the program's JSON, its keys in the same order."""
    assert (found, list(found)) == (expected, list(expected))


# Runs of two variables: a Spearman coefficient given (from_data false) or from the ranks,
# Moran's I given, whose classes have no tests (every field null), and permutation tests, whose
# class tests carry p_sim and p_sim_holm.
MORAN_GIVEN = np.column_stack([np.linspace(0.4, -0.2, 12), np.linspace(0.3, -0.1, 12)])
TWO_VARIABLE_RUNS = {"spearman given": {"spearman": 0.5}, "rank": {"rank": True},
                     "moran given": {"moran": MORAN_GIVEN, "spearman": -0.3},
                     "permutations": {"permutations": 99, "seed": 7, "rank": True}}


@pytest.mark.parametrize("options", TWO_VARIABLE_RUNS.values(), ids=TWO_VARIABLE_RUNS.keys())
def test_each_object_of_a_test_result_is_the_programs_json(program, sites, options, tmp_path):
    result = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]], **options)
    expected = program.json(*cli_options(options, tmp_path), "sites.txt")
    pearson = {key: value for key, value in expected["pearson"].items() if key != "effective_n"}
    assert_the_objects(result.pearson.to_dict(), pearson)
    assert_the_objects(result.naive.to_dict(), expected["naive"])
    assert_the_objects(result.spearman.to_dict(), expected["spearman"])
    for k, c in enumerate(expected["classes"]):
        for v in range(2):
            assert_the_objects(result.moran_tests.to_dict((k, v)), c["moran_tests"][v])


@pytest.mark.parametrize("rank", [False, True], ids=["pearson", "with rank"])
def test_each_object_of_a_pairs_result_is_the_programs_json(program, rank):
    soils = read_table(EXAMPLES / "soils.csv")
    variables = ["elevation", "moisture", "nitrogen", "cover"]
    result = sacorr.test_all(soils, variables, ["x", "y"], classes=5, rank=rank)
    expected = program.json("--classes", 5, *(["--rank"] if rank else []), "--columns",
                            "x,y," + ",".join(variables), "soils.csv")
    assert len(result.pair_tests) == len(expected["pairs"])
    for pair, json_pair in zip(result.pair_tests, expected["pairs"]):
        assert_the_objects(pair.to_dict(), json_pair)
        assert_the_objects(pair.naive.to_dict(), json_pair["naive"])
    for correlogram, json_correlogram in zip(result.correlograms, expected["correlograms"]):
        for k, test in enumerate(json_correlogram["moran_tests"]):
            assert_the_objects(correlogram.moran_tests.to_dict(k), test)
