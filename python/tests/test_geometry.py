"""Point geometries as the units' coordinates: a geopandas GeoSeries of points, or a GeoDataFrame
whose geometry they are, give the results of the same coordinates as columns; a missing
geometry is a missing value, which missing="drop" leaves out. Where geopandas is not installed,
stand-ins of what the package uses of them (conftest.py) take their place."""

import numpy as np
import pytest

import sacorr
from conftest import GeoFrame, PointSeries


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
