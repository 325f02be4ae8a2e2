"""What the package's tests share: the program's binaries, which give the results the package must
agree with, the example data, and seeded surveys written in the program's data format.

The binaries: SACORR_BINARY (default: build-test/sacorr of the project, the default build of 400
units) and SACORR_LARGE_BINARY (default: build-large/sacorr, the 100,000-unit build), which
scripts/test.sh builds before it runs these tests."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pandas
import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "examples"


class Program:
    """A build of the sacorr program, run from the command line."""

    def __init__(self, path):
        self.path = path

    def run(self, *arguments, cwd=EXAMPLES):
        return subprocess.run([self.path, *map(str, arguments)], capture_output=True, text=True,
                              cwd=cwd, stdin=subprocess.DEVNULL, timeout=300)

    def json(self, *arguments, cwd=EXAMPLES):
        return self.json_of(self.run("--format", "json", *arguments, cwd=cwd))

    @staticmethod
    def json_of(finished):
        """The JSON results of a finished run that succeeded. The program names the two
        variables of a file without a header Variable 1 and Variable 2, which the frames that
        read_units() makes of such a file call v1 and v2: the tests' Series carry those names,
        which stand in for the program's here."""
        assert finished.returncode == 0, finished.stderr
        results = json.loads(finished.stdout)
        if results.get("variables") == ["Variable 1", "Variable 2"] and "pearson" in results:
            results["variables"] = ["v1", "v2"]
        return results

    def refusal(self, *arguments, cwd=EXAMPLES):
        """The one line of a run that refuses its data, without 'sacorr: FILE: '."""
        finished = self.run(*arguments, cwd=cwd)
        assert finished.returncode == 1 and finished.stdout == "", finished
        return finished.stderr.rstrip("\n").split(": ", 2)[2]


def _program(variable, preset, folder):
    path = os.environ.get(variable) or str(SOURCE / folder / "sacorr")
    if not os.access(path, os.X_OK):
        pytest.fail(f"no sacorr program at {path}: build it with "
                    f"'cmake --workflow --preset {preset}', or set {variable}")
    return Program(path)


@pytest.fixture(scope="session")
def program():
    """The default build, which takes at most 400 units."""
    return _program("SACORR_BINARY", "default", "build-test")


@pytest.fixture(scope="session")
def large_program():
    """The 100,000-unit build."""
    return _program("SACORR_LARGE_BINARY", "large", "build-large")


def classes_of_variable(classes, v):
    """The classes of the program's JSON as a correlogram of variable v (from 0) gives them."""
    return [{"class": c["class"], "card": c["card"], "upper_limit": c["upper_limit"],
             "moran": c[f"moran{v + 1}"], "mean_distance": c["mean_distance"],
             "moran_tests": c["moran_tests"][v]} for c in classes]


class CoordinateSystem:
    """A stand-in for the pyproj CRS of a GeoSeries: what the package uses of one, whether it is
    geographic (longitude and latitude in degrees) or projected, and its name."""

    def __init__(self, name, geographic):
        self.name = name
        self.is_geographic = geographic
        self.is_projected = not geographic


WGS84 = CoordinateSystem("WGS 84", geographic=True)
UTM33 = CoordinateSystem("WGS 84 / UTM zone 33N", geographic=False)


class PointSeries:
    """A stand-in for a geopandas GeoSeries of points, which need not be installed: what the
    package uses of one, each geometry's type and the points' x and y as pandas Series, with
    None for a missing geometry's type and NaN for its x and y, as geopandas gives them, and
    its coordinate system (None for none). `kinds` changes the type of some positions."""

    def __init__(self, x, y, kinds=None, crs=None):
        kinds = kinds or {}
        self.crs = crs
        self.geom_type = pandas.Series(["Point"] * len(x), dtype=object)
        self.x = pandas.Series(np.array(x, dtype=float), name="easting")
        self.y = pandas.Series(np.array(y, dtype=float), name="northing")
        for position, kind in kinds.items():
            self.geom_type[position] = kind
            if kind is None:
                self.x[position] = self.y[position] = np.nan


class GeoFrame:
    """A stand-in for a geopandas GeoDataFrame: its points are its geometry, whose coordinate
    system is the frame's."""

    def __init__(self, geometry):
        self.geometry = geometry
        self.crs = geometry.crs


def read_units(path):
    """A data file of the program's format (x, y, variable 1, variable 2 on each line), each
    number read to the double the program reads."""
    return pandas.read_csv(path, sep=r"\s+", header=None, names=["x", "y", "v1", "v2"],
                           float_precision="round_trip")


@pytest.fixture(scope="session")
def sites():
    return read_units(EXAMPLES / "sites.txt")


def survey(units, seed):
    """A seeded survey: units scattered over a 1,000 x 1,000 square, two variables that share a
    smooth trend plus noise of their own, every value with at most four decimals."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.uniform(0.0, 1000.0, units), 2)
    y = np.round(rng.uniform(0.0, 1000.0, units), 2)
    trend = np.sin(x / 150.0) + np.cos(y / 200.0)
    v1 = np.round(10.0 + 3.0 * trend + rng.normal(0.0, 0.8, units), 4)
    v2 = np.round(5.0 + 2.0 * trend + rng.normal(0.0, 0.8, units), 4)
    return pandas.DataFrame({"x": x, "y": y, "v1": v1, "v2": v2})


def write_units(frame, path):
    """The survey in the program's data format, every number written to read back exactly."""
    with open(path, "w") as f:
        for row in frame.itertuples(index=False):
            f.write(" ".join(repr(float(value)) for value in row) + "\n")
    return path


@pytest.fixture(scope="session")
def survey_file(tmp_path_factory):
    """A seeded survey of the given size written to a file, once per size."""
    folder = tmp_path_factory.mktemp("surveys")

    def make(units, seed=27):
        path = folder / f"survey-{units}-{seed}.txt"
        if not path.exists():
            write_units(survey(units, seed), path)
        return path

    return make


def write_numbers(path, values, per_line=1):
    """Numbers in a file of the program's optional files, `per_line` a line, each written to
    read back exactly."""
    text = [" ".join(repr(v) for v in values[at:at + per_line])
            for at in range(0, len(values), per_line)]
    path.write_text("\n".join(text) + "\n")
    return path


def cli_options(options, folder):
    """The command line's options for the package's keyword arguments, the arrays of limits,
    Moran's I and pair classes written to files in `folder`; great_circle=False is --planar."""
    files = {"limits": 1, "moran": 2, "pair_classes": 20}
    arguments = []
    for key, value in options.items():
        option = "--" + key.replace("_", "-")
        if key == "great_circle" and value is False:
            arguments.append("--planar")
        elif key in files:
            numbers = np.ravel(value).tolist()
            arguments += [option, write_numbers(folder / f"{key}.txt", numbers, files[key])]
        elif value is True:
            arguments.append(option)
        else:
            arguments += [option, value]
    return arguments


def unnamed(results):
    """The results of to_dict() or of the JSON but the variables' names, for runs of the same
    values under other names."""
    return {key: value for key, value in results.items() if key != "variables"}


def read_table(path):
    """A CSV file with a header, each number read to the double the program reads."""
    return pandas.read_csv(path, float_precision="round_trip")


def survey_of_variables(units, seed):
    """survey() with two more variables: v3 without spatial structure, v4 of v1 and v3."""
    frame = survey(units, seed)
    rng = np.random.default_rng(seed + 1000)
    v3 = np.round(rng.normal(0.0, 1.0, units), 4)
    return frame.assign(v3=v3, v4=np.round(frame.v1 + 2.0 * v3, 4))


def on_the_earth(frame):
    """The survey's square as longitudes 5 to 30 east and latitudes 55 to about 69 north."""
    return frame.assign(x=np.round(5.0 + frame.x / 40.0, 4),
                        y=np.round(55.0 + frame.y / 70.0, 4)).rename(columns={"x": "lon",
                                                                             "y": "lat"})
