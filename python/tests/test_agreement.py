"""The package and the program agree: for the same data and options, to_dict() is the program's
JSON (`sacorr -f json`), every number to the last bit, on the example files with each option and
on seeded surveys up to 5,000 units (the pair passes, in the 100,000-unit build)."""

from importlib.metadata import version

import numpy as np
import pytest

import sacorr
from conftest import EXAMPLES, classes_of_variable, read_units, survey, write_numbers


def numbers(path, kind=float):
    return [kind(token) for token in path.read_text().split()]


LIMITS = numbers(EXAMPLES / "limits.txt")
MORAN = np.array(numbers(EXAMPLES / "moran.txt")).reshape(-1, 2)
PAIR_CLASSES = numbers(EXAMPLES / "classes.txt", int)


def pair_matrix(classes, units):
    """The classes of the pairs as an (n, n) matrix, the lower triangle and diagonal left 0."""
    matrix = np.zeros((units, units), dtype=np.int64)
    matrix[np.triu_indices(units, 1)] = classes
    return matrix


# (name, the program's options, the package's keyword arguments)
EXAMPLE_CASES = [
    ("Sturges' classes", [], {}),
    ("four classes", ["--classes", 4], {"classes": 4}),
    ("one class", ["--classes", 1], {"classes": 1}),
    ("the most classes of the default build", ["--classes", 17], {"classes": 17}),
    ("limits", ["--limits", "limits.txt"], {"limits": LIMITS}),
    ("the first three limits", ["--classes", 3, "--limits", "limits.txt"], {"limits": LIMITS[:3]}),
    ("Moran's I given", ["--moran", "moran.txt"], {"moran": MORAN}),
    ("Moran's I as two columns", ["--moran", "moran.txt"], {"moran": (MORAN[:, 0], MORAN[:, 1])}),
    ("limits and Moran's I", ["--classes", 5, "--limits", "limits.txt", "--moran", "moran.txt"],
     {"limits": LIMITS[:5], "moran": MORAN}),
    ("pair classes", ["--pair-classes", "classes.txt"], {"pair_classes": PAIR_CLASSES}),
    ("pair classes as a matrix", ["--pair-classes", "classes.txt"],
     {"pair_classes": pair_matrix(PAIR_CLASSES, 60)}),
    ("Spearman", ["--spearman", 0.9032], {"spearman": 0.9032}),
    ("Spearman of -1", ["--spearman", -1], {"spearman": -1}),
    ("Spearman from the ranks", ["--rank"], {"rank": True}),
    ("Spearman from the ranks, pair classes", ["--rank", "--pair-classes", "classes.txt"],
     {"rank": True, "pair_classes": PAIR_CLASSES}),
]


def test_the_version_is_the_programs(program):
    # Both take CMake's project version: the package's metadata, its __version__ and --version.
    assert program.run("--version").stdout == f"sacorr {sacorr.__version__}\n"
    assert version("sacorr") == sacorr.__version__


@pytest.mark.parametrize("cli, options", [case[1:] for case in EXAMPLE_CASES],
                         ids=[case[0] for case in EXAMPLE_CASES])
def test_the_examples_give_the_programs_json(program, sites, cli, options):
    result = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]], **options)
    assert result.to_dict() == program.json(*cli, "sites.txt")


def test_a_class_without_pairs_and_pairs_in_no_class_as_the_program_has_them(program, sites, tmp_path):
    # No two sites are 0.1 apart, and many are more than 60.
    limits = [0.1, 30.0, 60.0]
    expected = program.json("--limits", write_numbers(tmp_path / "limits.txt", limits), "sites.txt")
    result = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]], limits=limits)
    assert result.to_dict() == expected
    assert expected["classes"][0]["moran1"] is None and np.isnan(result.moran[0, 0])
    assert result.card.sum() < result.pairs


def test_limits_beside_pair_classes_are_shown_as_given(program, sites, tmp_path):
    limits = [10.0 * k for k in range(1, 13)]
    expected = program.json("--pair-classes", "classes.txt", "--limits",
                            write_numbers(tmp_path / "limits.txt", limits), "sites.txt")
    result = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]], pair_classes=PAIR_CLASSES,
                         limits=limits)
    assert result.to_dict() == expected
    assert result.upper_limit.tolist() == limits


def test_the_result_holds_the_json_values_as_arrays_and_attributes(program, sites):
    expected = program.json("--spearman", 0.5, "sites.txt")
    result = sacorr.test(sites.v1.to_numpy(), sites.v2.tolist(), (sites.x, sites.y), spearman=0.5)
    classes = expected["classes"]
    assert result.card.dtype == np.int64 and result.card.tolist() == [c["card"] for c in classes]
    assert result.upper_limit.tolist() == [c["upper_limit"] for c in classes]
    assert result.moran.tolist() == [[c["moran1"], c["moran2"]] for c in classes]
    pearson = expected["pearson"]
    assert (result.r, result.df, result.f, result.prob) == (pearson["r"], pearson["df"],
                                                            pearson["f"], pearson["prob"])
    assert result.spearman.to_dict() == expected["spearman"]
    assert (result.units, result.pairs) == (60, 1770)
    assert (result.p_value, result.effective_n) == (pearson["p_value"], pearson["effective_n"])
    assert result.naive == tuple(expected["naive"].values())
    assert result.mean_distance.tolist() == [c["mean_distance"] for c in classes]
    for field, values in result.moran_tests._asdict().items():
        assert values.shape == result.moran.shape and not values.flags.writeable
        assert values.tolist() == [[t[field] for t in c["moran_tests"]] for c in classes], field


@pytest.mark.parametrize("cli, options", [(["--limits", "limits.txt"], {"limits": LIMITS}),
                                          (["--pair-classes", "classes.txt"],
                                           {"pair_classes": PAIR_CLASSES}),
                                          ([], {})],
                         ids=["limits", "pair classes", "Sturges' classes"])
def test_a_correlogram_is_the_programs_for_that_variable(program, sites, cli, options):
    expected = program.json(*cli, "sites.txt")["classes"]
    for v, values in enumerate([sites.v1, sites.v2]):
        found = sacorr.correlogram(values, sites[["x", "y"]], **options).to_dict()
        assert found["classes"] == classes_of_variable(expected, v)


def test_four_hundred_units_the_matrix_products_at_their_largest(program, survey_file):
    path = survey_file(400)
    data = read_units(path)
    result = sacorr.test(data.v1, data.v2, data[["x", "y"]], spearman=-0.25)
    assert result.to_dict() == program.json("--spearman", -0.25, path)


# The seeded survey of 5,000 units, through the pair passes in the 100,000-unit build.
@pytest.mark.parametrize("cli, options", [([], {}), (["--spearman", 0.3], {"spearman": 0.3}),
                                          (["--rank"], {"rank": True}),
                                          (["--classes", 30], {"classes": 30})],
                         ids=["Sturges' classes", "Spearman", "Spearman from the ranks",
                              "thirty classes"])
def test_a_survey_of_five_thousand_units_gives_the_programs_json(large_program, survey_file,
                                                                  cli, options):
    path = survey_file(5000)
    data = read_units(path)
    result = sacorr.test(data.v1, data.v2, data[["x", "y"]], **options)
    assert result.to_dict() == large_program.json(*cli, path)


def test_more_units_than_the_largest_dialogue_gives_the_programs_json(program, survey_file):
    """The package takes as many units as the command line, beyond the 100,000 of the largest
    build's dialogue (pairs up to a short distance, which the tiles' bounds leave few)."""
    path = survey_file(100_001)
    data = read_units(path)
    result = sacorr.test(data.v1, data.v2, data[["x", "y"]], max_distance=20)
    assert result.to_dict() == program.json("--max-distance", 20, path)
    assert result.units == 100_001


def test_limits_on_the_pair_passes_give_the_programs_json(large_program, survey_file, tmp_path):
    path = survey_file(5000)
    data = read_units(path)
    limits = [50.0, 100.0, 200.0, 300.0, 450.0, 600.0, 800.0, 1000.0]
    expected = large_program.json("--limits", write_numbers(tmp_path / "limits.txt", limits), path)
    assert sacorr.test(data.v1, data.v2, data[["x", "y"]], limits=limits).to_dict() == expected


def test_pair_classes_on_the_pair_passes_give_the_programs_json(large_program, tmp_path):
    units = 450
    data = survey(units, seed=5)
    path = tmp_path / "survey.txt"
    path.write_text("".join(" ".join(repr(float(v)) for v in row) + "\n"
                            for row in data.itertuples(index=False)))
    classes = np.random.default_rng(7).integers(0, 19, units * (units - 1) // 2)
    given = write_numbers(tmp_path / "classes.txt", classes.tolist(), per_line=20)
    expected = large_program.json("--classes", 18, "--pair-classes", given, path)
    result = sacorr.test(data.v1, data.v2, data[["x", "y"]], classes=18, pair_classes=classes)
    assert result.to_dict() == expected
    assert np.isnan(result.upper_limit).all()


def test_a_survey_correlogram_is_the_programs(large_program, survey_file):
    path = survey_file(5000)
    data = read_units(path)
    expected = large_program.json(path)["classes"]
    found = sacorr.correlogram(data.v2, data[["x", "y"]])
    assert found.to_dict()["classes"] == classes_of_variable(expected, 1)
    assert found.moran.tolist() == [c["moran2"] for c in expected]
    assert found.moran_tests.z.tolist() == [c["moran_tests"][1]["z"] for c in expected]
