"""Writes the GIS examples with GDAL's programs ogr2ogr and gdal_translate (Debian: gdal-bin):
examples/stations.gpkg, the 90 stations of stations.csv as points in longitude and latitude
(WGS 84) with their two variables as fields; and examples/ndvi.tif and examples/rain.tif, two
rasters of one grid of 12 x 10 cells of 1 km (UTM zone 33N): a vegetation index and the yearly
rainfall in mm, which share a smooth trend, with a lake of no data in both and a few cells that
the rain gauges missed. Run from the project folder."""

import math
import os
import subprocess
import tempfile

subprocess.run(["ogr2ogr", "-f", "GPKG", "-overwrite", "-nln", "stations", "-a_srs", "EPSG:4326",
                "-oo", "X_POSSIBLE_NAMES=lon", "-oo", "Y_POSSIBLE_NAMES=lat",
                "-oo", "AUTODETECT_TYPE=YES", "examples/stations.gpkg", "examples/stations.csv"],
               check=True)

WIDTH, HEIGHT, NODATA = 12, 10, -9999
LAKE = {(4, 5), (4, 6), (5, 5), (5, 6), (5, 7)}
MISSED = {(0, 11), (8, 2)}


def grid(value, missing):
    rows = []
    for r in range(HEIGHT):
        rows.append(" ".join(str(NODATA) if (r, c) in missing else value(r, c)
                             for c in range(WIDTH)))
    return rows


def trend(r, c):
    return math.sin(c / 3.0) + math.cos(r / 4.0) + 0.05 * c


def ndvi(r, c):
    return f"{0.45 + 0.12 * trend(r, c) + 0.02 * math.sin(7.0 * r + 3.0 * c):.3f}"


def rain(r, c):
    return f"{600 + 90 * trend(r, c) + 15 * math.cos(5.0 * r - 2.0 * c):.0f}"


with tempfile.TemporaryDirectory() as folder:
    for name, value, missing in [("ndvi", ndvi, LAKE), ("rain", rain, LAKE | MISSED)]:
        grid_file = os.path.join(folder, f"{name}.asc")
        with open(grid_file, "w") as f:
            f.write(f"ncols {WIDTH}\nnrows {HEIGHT}\nxllcorner 400000\nyllcorner 6500000\n"
                    f"cellsize 1000\nNODATA_value {NODATA}\n")
            f.write("\n".join(grid(value, missing)) + "\n")
        subprocess.run(["gdal_translate", "-q", "-of", "GTiff", "-ot", "Float32",
                        "-a_srs", "EPSG:32633", grid_file, f"examples/{name}.tif"], check=True)
