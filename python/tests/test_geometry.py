"""Point geometries as the units' coordinates: a geopandas GeoSeries of points, or a GeoDataFrame
whose geometry they are, give the results of the same coordinates as columns; a missing
geometry is a missing value, which missing="drop" leaves out; their coordinate system says
which distances they give unless great_circle does. Where geopandas is not installed, stand-ins
of what the package uses of them (conftest.py) take their place."""

import warnings

import numpy as np
import pytest

import sacorr
from conftest import EXAMPLES, UTM33, WGS84, GeoFrame, PointSeries, read_table


def test_points_and_a_frames_geometry_are_the_coordinates(sites):
    expected = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]]).to_dict()
    points = PointSeries(sites.x, sites.y)
    assert sacorr.test(sites.v1, sites.v2, points).to_dict() == expected
    assert sacorr.test(sites.v1, sites.v2, GeoFrame(points)).to_dict() == expected
    found = sacorr.correlogram(sites.v2, GeoFrame(points)).moran
    assert found.tolist() == [c["moran2"] for c in expected["classes"]]


def test_a_missing_geometry_is_dropped_as_a_missing_value(sites):
    points = PointSeries(sites.x, sites.y, kinds={11: None, 40: None})
    kept = np.ones(60, dtype=bool)
    kept[[11, 40]] = False
    result = sacorr.test(sites.v1, sites.v2, points, missing="drop")
    expected = sacorr.test(sites.v1[kept], sites.v2[kept], sites[["x", "y"]][kept])
    assert result.to_dict() == expected.to_dict()
    assert result.dropped_positions.tolist() == [11, 40]


def test_a_geopandas_frame_where_geopandas_is_installed(sites):
    geopandas = pytest.importorskip("geopandas")
    frame = geopandas.GeoDataFrame(sites[["v1", "v2"]],
                                   geometry=geopandas.points_from_xy(sites.x, sites.y))
    expected = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]]).to_dict()
    assert sacorr.test(frame["v1"], frame["v2"], frame).to_dict() == expected
    assert sacorr.test(frame["v1"], frame["v2"], frame.geometry).to_dict() == expected


@pytest.fixture(scope="module")
def stations():
    return read_table(EXAMPLES / "stations.csv")


def station_results(stations, coords, **options):
    """The stations' test, a variable's correlogram and the test of every pair, by coords."""
    return [sacorr.test(stations.july_temperature, stations.ring_growth, coords, **options),
            sacorr.correlogram(stations.ring_growth, coords, **options),
            sacorr.test_all(stations, ["july_temperature", "ring_growth"], coords, **options)]


def as_dicts(results):
    return [result.to_dict() for result in results]


def test_points_of_a_geographic_system_give_great_circle_distances(stations):
    columns = stations[["lon", "lat"]].to_numpy()
    on_the_earth = as_dicts(station_results(stations, columns, great_circle=True))
    on_the_plane = as_dicts(station_results(stations, columns))
    assert on_the_earth != on_the_plane
    points = PointSeries(stations.lon, stations.lat, crs=WGS84)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for coords in (points, GeoFrame(points)):
            assert as_dicts(station_results(stations, coords)) == on_the_earth
            assert as_dicts(station_results(stations, coords, great_circle=True)) == on_the_earth
            # Told otherwise, planar degrees.
            assert as_dicts(station_results(stations, coords, great_circle=False)) == on_the_plane


def test_points_of_a_projected_system_or_of_none_give_planar_distances(sites):
    expected = sacorr.test(sites.v1, sites.v2, sites[["x", "y"]].to_numpy()).to_dict()
    for crs in (UTM33, None):
        points = PointSeries(sites.x, sites.y, crs=crs)
        for great_circle in (None, False):
            assert sacorr.test(sites.v1, sites.v2, points,
                               great_circle=great_circle).to_dict() == expected


def test_great_circle_distances_of_points_of_a_projected_system_are_refused(sites):
    points = PointSeries(sites.x, sites.y, crs=UTM33)
    for coords in (points, GeoFrame(points)):
        with pytest.raises(ValueError) as raised:
            sacorr.test(sites.v1, sites.v2, coords, great_circle=True)
        assert str(raised.value) == ("coords: the points' coordinate system (WGS 84 / UTM zone "
                                     "33N) is not geographic; great_circle=True takes longitudes "
                                     "and latitudes")


def test_a_geopandas_frame_of_longitudes_and_latitudes_where_geopandas_is_installed(stations):
    geopandas = pytest.importorskip("geopandas")
    frame = geopandas.GeoDataFrame(stations, crs="EPSG:4326",
                                   geometry=geopandas.points_from_xy(stations.lon, stations.lat))
    expected = as_dicts(station_results(stations, stations[["lon", "lat"]].to_numpy(),
                                        great_circle=True))
    assert as_dicts(station_results(stations, frame)) == expected
    projected = frame.to_crs("EPSG:3035")
    assert as_dicts(station_results(stations, projected)) == as_dicts(
        station_results(stations, np.column_stack([projected.geometry.x, projected.geometry.y])))
