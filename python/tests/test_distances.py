"""Great-circle distances, maximum distances and equal frequencies as the command line takes them:
to_dict() is the program's JSON of --great-circle, --max-distance and --equal-frequency, to the
last bit, on the example stations and on seeded surveys above 400 units (the pair passes, in
the 100,000-unit build); the refusals are the program's; merged classes are said as a warning
in the program's words."""

import re
import warnings

import numpy as np
import pytest

import sacorr
from conftest import (EXAMPLES, classes_of_variable, cli_options, on_the_earth, read_table,
                      survey, unnamed)

STATIONS = ["--columns", "lon,lat,july_temperature,ring_growth", "stations.csv"]
LIMITS_KM = [100.0, 250.0, 400.0, 600.0, 900.0]
MORAN = np.loadtxt(EXAMPLES / "moran.txt")
PAIR_CLASSES = [int(token) for token in (EXAMPLES / "classes.txt").read_text().split()]


@pytest.fixture(scope="module")
def stations():
    return read_table(EXAMPLES / "stations.csv")


def station_test(stations, **options):
    return sacorr.test(stations.july_temperature, stations.ring_growth, stations[["lon", "lat"]],
                       **options)


# (name, the package's keyword arguments, the same as the command line's options)
STATION_CASES = [
    ("great circle", {"great_circle": True}),
    ("up to 900 km", {"great_circle": True, "max_distance": 900}),
    ("up to 900 km in 5 classes", {"great_circle": True, "max_distance": 900.0, "classes": 5}),
    ("equal frequencies in 8 classes", {"great_circle": True, "equal_frequency": True,
                                        "classes": 8}),
    ("equal frequencies within 700 km", {"great_circle": True, "equal_frequency": True,
                                         "max_distance": 700}),
    ("limits in km", {"great_circle": True, "limits": LIMITS_KM}),
    ("equal frequencies, Moran's I given", {"great_circle": True, "equal_frequency": True,
                                            "moran": MORAN}),
    ("Spearman from the ranks on the sphere", {"great_circle": True, "rank": True,
                                               "max_distance": 1200}),
    ("degrees on the plane up to 10", {"great_circle": False, "max_distance": 10}),
    ("degrees on the plane in equal frequencies", {"great_circle": False,
                                                   "equal_frequency": True}),
]


@pytest.mark.parametrize("options", [case[1] for case in STATION_CASES],
                         ids=[case[0] for case in STATION_CASES])
def test_the_stations_give_the_programs_json(program, stations, tmp_path, options):
    expected = program.json(*cli_options(options, tmp_path), *STATIONS)
    assert station_test(stations, **options).to_dict() == expected


@pytest.mark.parametrize("options", [{"great_circle": True, "equal_frequency": True, "classes": 8},
                                     {"great_circle": True, "max_distance": 900}],
                         ids=["equal frequencies", "up to 900 km"])
def test_a_stations_correlogram_is_the_programs(program, stations, tmp_path, options):
    expected = program.json(*cli_options(options, tmp_path), *STATIONS)["classes"]
    found = sacorr.correlogram(stations.ring_growth, (stations.lon, stations.lat), **options)
    assert found.to_dict()["classes"] == classes_of_variable(expected, 1)


def test_equal_frequencies_of_the_sites_are_the_classes_of_its_file(sites):
    # examples/classes.txt holds the classes of the sites' 12 equal-frequency limits: the same
    # correlograms and df from the classes formed and from the classes given.
    formed = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]], equal_frequency=True, classes=12)
    given = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]], pair_classes=PAIR_CLASSES)
    assert formed.card.tolist() == given.card.tolist()
    assert formed.moran.tolist() == given.moran.tolist()
    assert (formed.df, formed.prob) == (given.df, given.prob)
    assert np.all(np.diff(formed.upper_limit) > 0)


@pytest.fixture(scope="module")
def earth_survey(tmp_path_factory):
    """A seeded survey of 3,000 units by longitude and latitude, in a CSV file, and as read."""
    path = tmp_path_factory.mktemp("earth") / "earth.csv"
    on_the_earth(survey(3000, seed=31)).to_csv(path, index=False)
    return path, read_table(path)


@pytest.fixture(scope="module")
def plane_survey(tmp_path_factory):
    path = tmp_path_factory.mktemp("plane") / "plane.csv"
    survey(5000, seed=32).to_csv(path, index=False)
    return path, read_table(path)


@pytest.mark.parametrize("options", [
    {"great_circle": True},
    {"great_circle": True, "max_distance": 400},
    {"great_circle": True, "equal_frequency": True},
    {"great_circle": True, "equal_frequency": True, "max_distance": 600, "classes": 20},
], ids=["great circle", "up to 400 km", "equal frequencies", "20 equal frequencies within 600 km"])
def test_a_survey_on_the_earth_gives_the_programs_json(large_program, earth_survey, tmp_path,
                                                       options):
    path, data = earth_survey
    expected = large_program.json(*cli_options(options, tmp_path), "--columns", "lon,lat,v1,v2",
                                  path)
    assert sacorr.test(data.v1, data.v2, data[["lon", "lat"]], **options).to_dict() == expected


@pytest.mark.parametrize("options", [{"max_distance": 300}, {"equal_frequency": True, "classes": 25},
                                     {"equal_frequency": True, "max_distance": 250.5}],
                         ids=["up to 300", "25 equal frequencies", "equal frequencies within 250.5"])
def test_a_survey_on_the_plane_gives_the_programs_json(large_program, plane_survey, tmp_path,
                                                       options):
    path, data = plane_survey
    expected = large_program.json(*cli_options(options, tmp_path), path)
    assert sacorr.test(data.v1, data.v2, data[["x", "y"]], **options).to_dict() == expected


def refusal_line(finished):
    """The last line of a run that refuses its data, without 'sacorr: '."""
    assert finished.returncode == 1 and finished.stdout == "", finished
    return finished.stderr.splitlines()[-1].removeprefix("sacorr: ")


def coordinates_changed(stations, cells):
    changed = stations.copy()
    for position, column, value in cells:
        changed.loc[position, column] = value
    return changed


# (name, the cells changed (position, column, value), the package's options)
OUTSIDE_CASES = [
    ("a latitude above 90", [(0, "lat", 95.4514)], {}),
    ("a longitude below -360, shown as the program shows it", [(5, "lon", -400.0)], {}),
    ("a latitude of 1e+20", [(7, "lat", 1e20)], {}),
    ("the first in the units' order", [(9, "lat", -90.5), (4, "lon", 361.25)], {}),
    ("after a unit left out for a missing value",
     [(2, "ring_growth", np.nan), (6, "lat", 90.001)], {"missing": "drop"}),
]


@pytest.mark.parametrize("cells, options", [case[1:] for case in OUTSIDE_CASES],
                         ids=[case[0] for case in OUTSIDE_CASES])
def test_a_longitude_or_latitude_out_of_range_is_refused_as_the_program_does(program, stations,
                                                                             tmp_path, cells,
                                                                             options):
    changed = coordinates_changed(stations, cells)
    changed.to_csv(tmp_path / "bad.csv", index=False)
    refusal = refusal_line(program.run("--great-circle", *cli_options(options, tmp_path),
                                       "--columns", "lon,lat,july_temperature,ring_growth",
                                       tmp_path / "bad.csv"))
    found = re.fullmatch(r".*/bad\.csv: line (\d+), column '(lon|lat)': (.*)", refusal)
    assert found, refusal
    # The file's line 1 is its header, line 2 the unit at position 0.
    position, column, said = int(found.group(1)) - 2, found.group(2), found.group(3)
    role = "x" if column == "lon" else "y"
    with pytest.raises(ValueError) as raised:
        station_test(changed, great_circle=True, **options)
    assert str(raised.value) == f"position {position}, column {role} ('{column}'): {said}"
    with pytest.raises(ValueError) as raised:
        sacorr.correlogram(changed.july_temperature, changed[["lon", "lat"]].to_numpy(),
                           great_circle=True, **options)
    assert str(raised.value) == f"position {position}, column {role}: {said}"


def test_coordinates_out_of_range_are_planar_coordinates_without_great_circle(stations):
    changed = coordinates_changed(stations, [(0, "lat", 95.4514)])
    assert station_test(changed, great_circle=False).units == 90


def renamed_stations(stations, x, y, folder):
    """The stations with their longitude and latitude renamed x and y (lon as x, lat as y), as a
    frame and in a CSV file; the command line's --columns of them."""
    renamed = stations.rename(columns={"lon": x, "lat": y})
    renamed.to_csv(folder / "named.csv", index=False)
    return renamed, ["--columns", f"{x},{y},july_temperature,ring_growth", folder / "named.csv"]


def in_the_packages_words(said, folder):
    """A line of the command line's about the coordinates, as the package says it."""
    return (said.removeprefix(f"{folder / 'named.csv'}: ")
            .replace("--great-circle", "great_circle=True")
            .replace("--planar", "great_circle=False"))


# Names of x and y, and whether the command line warns of them on the plane: any case of lon,
# long, lng, longitude, lat and latitude, for either or both; no other name.
PLANAR_NAMES = [("LON", "LAT", True), ("Longitude", "latitude", True), ("lng", "Lat", True),
                ("long", "northing", True), ("easting", "LATITUDE", True), ("lat", "lon", True),
                ("lons", "latitudes", False), ("x", "y", False)]


@pytest.mark.parametrize("x, y, warned", PLANAR_NAMES,
                         ids=[f"{x},{y}" for x, y, _ in PLANAR_NAMES])
def test_columns_named_as_longitude_and_latitude_on_the_plane_are_said_as_the_program_does(
        program, stations, tmp_path, x, y, warned):
    renamed, named = renamed_stations(stations, x, y, tmp_path)
    run = program.run("--format", "json", *named)
    said = ["coords: " + in_the_packages_words(line.removeprefix("sacorr: warning: "), tmp_path)
            for line in run.stderr.splitlines()]
    assert len(said) == warned
    calls = [lambda: sacorr.test(renamed.july_temperature, renamed.ring_growth, renamed[[x, y]]),
             lambda: sacorr.correlogram(renamed.ring_growth, (renamed[x], renamed[y])),
             lambda: sacorr.test_all(renamed, ["july_temperature", "ring_growth"], [x, y])]
    results = []
    for call in calls:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            results.append(call())
        assert [str(w.message) for w in caught] == said
        assert all(w.category is sacorr.GeographicNamesWarning and w.filename == __file__
                   for w in caught)
    assert results[0].to_dict() == program.json_of(run)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        planar = sacorr.test(renamed.july_temperature, renamed.ring_growth, renamed[[x, y]],
                             great_circle=False)
    assert planar.to_dict() == program.json("--planar", *named)


# Names of x and y that great-circle distances take the wrong way round: a latitude as x, a
# longitude as y.
SWAPPED_NAMES = [("lat", "lon"), ("Latitude", "y"), ("x", "LNG"), ("lon", "long")]


@pytest.mark.parametrize("x, y", SWAPPED_NAMES, ids=[f"{x},{y}" for x, y in SWAPPED_NAMES])
def test_a_latitude_as_x_or_a_longitude_as_y_is_refused_as_the_program_does(program, stations,
                                                                           tmp_path, x, y):
    renamed, named = renamed_stations(stations, x, y, tmp_path)
    refusal = in_the_packages_words(refusal_line(program.run("--great-circle", *named)), tmp_path)
    assert refusal.startswith("column") and "as longitude then latitude" in refusal
    for call in (lambda: sacorr.test(renamed.july_temperature, renamed.ring_growth,
                                     renamed[[x, y]], great_circle=True),
                 lambda: sacorr.test_all(renamed, ["july_temperature", "ring_growth"], [x, y],
                                         great_circle=True)):
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == f"coords: {refusal}"


@pytest.mark.parametrize("cli, options", [
    (["--max-distance", "1e-3"], {"max_distance": 1e-3}),
    (["--max-distance", ".001", "-k", "4"], {"max_distance": 0.001, "classes": 4}),
    (["--equal-frequency", "--max-distance", "0.001"], {"equal_frequency": True,
                                                       "max_distance": 0.001}),
], ids=["Sturges' rule", "four classes", "equal frequencies"])
def test_no_pair_within_the_maximum_distance_is_refused_as_the_program_does(program, sites, cli,
                                                                            options):
    refusal = refusal_line(program.run(*cli, "sites.txt"))
    assert refusal.startswith("--max-distance 0.001: ")
    with pytest.raises(ValueError) as raised:
        sacorr.test(sites.v1, sites.v2, sites[["x", "y"]], **options)
    assert str(raised.value) == refusal.replace("--max-distance ", "max_distance=")


REFUSED_OPTIONS = [
    ({"max_distance": 0}, ValueError, "max_distance: 0 is not a distance above 0"),
    ({"max_distance": -5.0}, ValueError, "max_distance: -5.0 is not a distance above 0"),
    ({"max_distance": float("inf")}, ValueError, "max_distance: inf is not a distance above 0"),
    ({"max_distance": float("nan")}, ValueError, "max_distance: nan is not a distance above 0"),
    ({"max_distance": "far"}, TypeError, "max_distance: a number is needed, not 'far'"),
    ({"max_distance": True}, TypeError, "max_distance: a number is needed, not True"),
    ({"great_circle": 1}, TypeError, "great_circle: True, False or None is needed, not 1"),
    ({"equal_frequency": "yes"}, TypeError,
     "equal_frequency: True or False is needed, not 'yes'"),
    ({"equal_frequency": True, "limits": LIMITS_KM}, ValueError,
     "equal_frequency and limits both make the classes; give one of them"),
    ({"max_distance": 30, "limits": LIMITS_KM}, ValueError,
     "max_distance and limits both make the classes; give one of them"),
    ({"max_distance": 30, "equal_frequency": True, "pair_classes": PAIR_CLASSES}, ValueError,
     "equal_frequency and pair_classes both make the classes; give one of them"),
]


@pytest.mark.parametrize("options, error, message", REFUSED_OPTIONS,
                         ids=[message for _, _, message in REFUSED_OPTIONS])
def test_options_of_distances_and_classes_that_cannot_be_used_are_refused(sites, options, error,
                                                                          message):
    for call in (lambda: sacorr.test(sites.v1, sites.v2, sites[["x", "y"]], **options),
                 lambda: sacorr.correlogram(sites.v1, sites[["x", "y"]], **options)):
        with pytest.raises(error) as raised:
            call()
        assert str(raised.value) == message


@pytest.fixture
def heaps(tmp_path):
    """Units in three heaps and five more: the lower equal-frequency limits all fall at
    distance 0, and their classes are one."""
    path = tmp_path / "heaps.txt"
    path.write_text("".join(f"{(i % 3) * 10} 0 {i % 7} {i % 5}\n" for i in range(30)) +
                    "".join(f"{i} {i * i % 11} {i % 4} {i % 6}\n" for i in range(5)))
    return path


def test_merged_classes_are_said_as_the_program_says_them(program, heaps):
    run = program.run("--format", "json", "--equal-frequency", "-k", 10, heaps)
    said = run.stderr.removeprefix("sacorr: warning: ").rstrip("\n")
    assert "are merged" in said
    data = np.loadtxt(heaps)
    with pytest.warns(sacorr.MergedClassesWarning) as caught:
        result = sacorr.test(data[:, 2], data[:, 3], data[:, :2], equal_frequency=True,
                             classes=10)
    assert [str(w.message) for w in caught] == [said]
    # At the call, not inside the package.
    assert caught[0].filename == __file__
    assert unnamed(result.to_dict()) == unnamed(program.json_of(run))
    with pytest.warns(sacorr.MergedClassesWarning):
        found = sacorr.correlogram(data[:, 2], data[:, :2], equal_frequency=True, classes=10)
    assert found.card.tolist() == result.card.tolist()


def test_merged_classes_refuse_moran_given_for_the_classes_asked_for(program, heaps, tmp_path):
    moran = np.full((10, 2), [0.5, 0.4])
    refusal = refusal_line(program.run(*cli_options({"moran": moran}, tmp_path),
                                       "--equal-frequency", heaps))
    data = np.loadtxt(heaps)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError) as raised:
            sacorr.test(data[:, 2], data[:, 3], data[:, :2], equal_frequency=True, moran=moran)
    assert str(raised.value) == refusal.replace(f"{tmp_path / 'moran.txt'}", "moran")


def test_classes_not_merged_say_nothing(sites):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        sacorr.test(sites.v1, sites.v2, sites[["x", "y"]], equal_frequency=True)


@pytest.mark.parametrize("units", [60, 450])
def test_pairs_beyond_the_largest_limit_are_said_as_the_program_says_them(program, tmp_path,
                                                                          units):
    frame = survey(units, 41)
    sites = tmp_path / "sites.csv"
    frame.to_csv(sites, index=False)
    limits = [100.0, 250.0, 400.0]
    run = program.run("--format", "json", *cli_options({"limits": limits}, tmp_path), sites)
    said = run.stderr.removeprefix("sacorr: warning: ").rstrip("\n")
    assert said.startswith(str(tmp_path / "limits.txt") + ": ") and "left out" in said
    with pytest.warns(sacorr.PairsLeftOutWarning) as caught:
        result = sacorr.test(frame.v1, frame.v2, frame[["x", "y"]], limits=limits)
    assert [str(w.message) for w in caught] == [
        "limits: " + said.removeprefix(str(tmp_path / "limits.txt") + ": ")]
    assert caught[0].filename == __file__
    assert result.to_dict() == program.json_of(run)
    with pytest.warns(sacorr.PairsLeftOutWarning):
        sacorr.correlogram(frame.v1, frame[["x", "y"]], limits=limits)


def test_limits_that_hold_no_pair_are_refused_as_the_program_refuses_them(program, tmp_path):
    frame = survey(60, 42)
    sites = tmp_path / "sites.csv"
    frame.to_csv(sites, index=False)
    limits = [1e-9, 2e-9]
    refusal = refusal_line(program.run(*cli_options({"limits": limits}, tmp_path), sites))
    with pytest.raises(ValueError) as raised:
        sacorr.test(frame.v1, frame.v2, frame[["x", "y"]], limits=limits)
    assert str(raised.value) == "limits: " + refusal.removeprefix(str(tmp_path / "limits.txt") + ": ")


def test_pairs_left_out_by_choice_are_not_said(stations):
    classes = np.zeros(len(stations) * (len(stations) - 1) // 2, dtype=int)
    classes[::2] = 1
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        station_test(stations, great_circle=False, pair_classes=classes, classes=1)
        station_test(stations, great_circle=True, max_distance=300)
