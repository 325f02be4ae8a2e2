"""Runs of GIS files as data, on the real binary: the points of a GeoPackage, a shapefile and a
GeoJSON file, and the cells of GeoTIFF rasters, against runs of the CSV of the same units
(written here with Python's GDAL bindings, the cell centres by the geotransform's formula), which
must give the same standard output bit for bit; the coordinate system's distances and their
note; every refusal of bad GIS input with its exact text and status 1 and nothing written; and a
program without its GIS reader, which refuses GIS files saying so."""

import csv
import json
import math
import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from grid_test import assert_same_results

try:
    from osgeo import gdal, ogr, osr
    gdal.UseExceptions()
except ImportError:  # Debian's python3-gdal, in the package list: needed where the reader is built
    gdal = None

HINT = "Try 'sacorr --help' for more information.\n"


def sacorr(*args, cwd, binary=None):
    finished = subprocess.run([binary or harness.BINARY, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=cwd, start_new_session=True, timeout=300)
    return harness.Finished(finished.stdout, finished.stderr, finished.returncode)


def has_reader():
    return os.access(os.path.join(os.path.dirname(harness.BINARY), "sacorr-gis"), os.X_OK)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def srs_of(epsg):
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    return srs


# Fields as a shapefile's fixed-width numbers keep them: (name, width, decimals).
def write_points(path, driver, rows, x, y, fields, epsg, layer="points", geometry=None):
    """One layer of point features, in the rows' order, each field a real number; `geometry`
    gives each row's WKT instead of its point (the layer then of any geometry)."""
    data = ogr.GetDriverByName(driver).CreateDataSource(path)
    out = data.CreateLayer(layer, srs_of(epsg) if epsg else None,
                           ogr.wkbUnknown if geometry else ogr.wkbPoint)
    for name, width, decimals in fields:
        field = ogr.FieldDefn(name, ogr.OFTReal)
        field.SetWidth(width)
        field.SetPrecision(decimals)
        out.CreateField(field)
    for row in rows:
        feature = ogr.Feature(out.GetLayerDefn())
        for name, _, _ in fields:
            if row[name] != "":
                feature.SetField(name, float(row[name]))
        shape = geometry(row) if geometry else f"POINT ({row[x]} {row[y]})"
        feature.SetGeometry(ogr.CreateGeometryFromWkt(shape))
        out.CreateFeature(feature)
    data = None


def write_raster(path, bands, transform, epsg, data_type=None, nodata=None, scale=None,
                 offset=None):
    """A GeoTIFF of the bands (lists of rows), each with the nodata value, scale and offset."""
    height, width = len(bands[0]), len(bands[0][0])
    raster = gdal.GetDriverByName("GTiff").Create(path, width, height, len(bands),
                                                  data_type or gdal.GDT_Float64)
    raster.SetGeoTransform(transform)
    if epsg:
        raster.SetProjection(srs_of(epsg).ExportToWkt())
    for b, rows in enumerate(bands, 1):
        band = raster.GetRasterBand(b)
        if nodata is not None:
            band.SetNoDataValue(nodata)
        if scale is not None:
            band.SetScale(scale)
        if offset is not None:
            band.SetOffset(offset)
        for r, row in enumerate(rows):
            band.WriteRaster(0, r, width, 1, bytes(_packed(row, band.DataType)))
    raster = None


def _packed(row, data_type):
    import struct
    code = {gdal.GDT_Float64: "d", gdal.GDT_Float32: "f", gdal.GDT_Int16: "h"}[data_type]
    return struct.pack(f"<{len(row)}{code}", *row)


def cells_csv(path, rasters, bands, names):
    """The CSV of the cells that hold data in every band: x = gt0 + (c + 0.5) gt1, y = gt3 +
    (r + 0.5) gt5, each value with its band's scale and offset, 17 significant digits, row by row
    from the top. Returns the number of cells left out."""
    sources = [(gdal.Open(f), b) for f, b in zip(rasters, bands)]
    first = sources[0][0]
    t = first.GetGeoTransform()
    width, height = first.RasterXSize, first.RasterYSize
    columns = []
    for raster, b in sources:
        band = raster.GetRasterBand(b)
        values = band.ReadAsArray().astype(float).tolist()
        mask = band.GetMaskBand().ReadAsArray().tolist()
        scale, offset = band.GetScale() or 1.0, band.GetOffset() or 0.0
        scaled = [[(v * scale + offset) if (scale, offset) != (1.0, 0.0) else v for v in row]
                  for row in values]
        columns.append([[None if m == 0 or math.isnan(v) else v for v, m in zip(row, mrow)]
                        for row, mrow in zip(scaled, mask)])
    left_out = 0
    with open(path, "w") as f:
        f.write(",".join(["x", "y", *names]) + "\n")
        for r in range(height):
            for c in range(width):
                values = [column[r][c] for column in columns]
                if any(v is None for v in values):
                    left_out += 1
                    continue
                x = t[0] + (c + 0.5) * t[1]
                y = t[3] + (r + 0.5) * t[5]
                f.write(",".join("%.17g" % v for v in [x, y, *values]) + "\n")
    return left_out


def write_ascii_grid(path, rows, corner, header_case, cell=25.0, nodata=-9999):
    """An ESRI ASCII grid of `rows` (top row first) from (1000, 2000), by hand: its header in
    upper or lower case, with the lower left corner or centre."""
    height, width = len(rows), len(rows[0])
    where = "corner" if corner else "center"
    shift = 0.0 if corner else cell / 2
    header = [("ncols", width), ("nrows", height), (f"xll{where}", 1000.0 + shift),
              (f"yll{where}", 2000.0 + shift), ("cellsize", cell), ("nodata_value", nodata)]
    with open(path, "w") as f:
        for name, value in header:
            f.write(f"{header_case(name)} {value}\n")
        for row in rows:
            f.write(" ".join("%.17g" % v for v in row) + "\n")


def surface(width, height, a, b, c):
    return [[a * math.sin(0.7 * col + 0.3 * row) + b * row + c * col for col in range(width)]
            for row in range(height)]


def fixtures_can_be_made(test):
    if gdal is None:
        test.fail("Python's GDAL bindings (Debian: python3-gdal) are needed to make the GIS files")


class GisFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not has_reader():
            raise unittest.SkipTest("built without the GIS reader (GDAL)")
        fixtures_can_be_made(cls())
        cls.folder = tempfile.mkdtemp(prefix="sacorr-gis-")
        cls.stations = read_csv(harness.source_path("examples", "stations.csv"))
        for row in cls.stations:
            row["temp"], row["growth"] = row.pop("july_temperature"), row.pop("ring_growth")
        with open(os.path.join(cls.folder, "stations.csv"), "w") as f:
            f.write("lon,lat,temp,growth\n")
            f.write("".join(f"{r['lon']},{r['lat']},{r['temp']},{r['growth']}\n"
                            for r in cls.stations))
        shutil.copy(harness.source_path("examples", "sites.csv"), cls.folder)
        cls.sites = read_csv(harness.source_path("examples", "sites.csv"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def run_in_folder(self, *args):
        return sacorr(*args, cwd=self.folder)

    def assert_refused(self, args, message):
        finished = self.run_in_folder(*args)
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                         (1, b"", f"sacorr: {message}\n"))

    # A shapefile's field names have at most ten characters.
    STATION_FIELDS = [("temp", 10, 2), ("growth", 10, 3)]
    SITE_FIELDS = [("moisture", 12, 3), ("cover", 12, 3)]
    FORMATS = [("points.gpkg", "GPKG"), ("points.shp", "ESRI Shapefile"),
               ("points.geojson", "GeoJSON")]

    def test_points_of_every_format_give_the_csv_s_results_bit_for_bit(self):
        # Longitude and latitude in WGS 84 give the results of the CSV with --great-circle;
        # a projected system those of the CSV on the plane, the JSON naming its unit.
        cases = [
            ("geographic", self.stations, "lon", "lat", self.STATION_FIELDS, 4326,
             ["--great-circle", "stations.csv"],
             "longitude and latitude (WGS 84): great-circle distances in km", "km"),
            ("projected", self.sites, "x", "y", self.SITE_FIELDS, 32632,
             ["sites.csv"], "projected coordinates (WGS 84 / UTM zone 32N): planar distances in "
             "metre", "metre"),
        ]
        for name, rows, x, y, fields, epsg, csv_args, note, unit in cases:
            for file, driver in self.FORMATS:
                with self.subTest(system=name, file=file):
                    folder = tempfile.mkdtemp(dir=self.folder)
                    write_points(os.path.join(folder, file), driver, rows, x, y, fields, epsg)
                    variables = ",".join(f[0] for f in fields)
                    for output in [[], ["-f", "json"], ["--equal-frequency", "--tests"]]:
                        gis = sacorr(*output, "-c", variables, file, cwd=folder)
                        plain = self.run_in_folder(*output, *csv_args)
                        self.assertEqual((gis.returncode, gis.stderr.decode()),
                                         (0, f"sacorr: note: {file}: {note}\n"))
                        self.assertEqual(plain.returncode, 0, plain)
                        if output == ["-f", "json"]:
                            gis_json, plain_json = json.loads(gis.stdout), json.loads(plain.stdout)
                            self.assertEqual(gis_json.pop("distance_unit"), unit)
                            plain_json.pop("distance_unit")
                            self.assertEqual(gis_json, plain_json)
                        else:
                            self.assertEqual(gis.stdout, plain.stdout)

    def test_a_layer_without_coordinate_system_is_planar_with_a_note(self):
        write_points(self.path("plain.gpkg"), "GPKG", self.sites, "x", "y", self.SITE_FIELDS, None)
        gis = self.run_in_folder("plain.gpkg")
        plain = sacorr("sites.csv", cwd=harness.source_path("examples"))
        self.assertEqual((gis.returncode, gis.stdout), (0, plain.stdout))
        self.assertEqual(gis.stderr.decode(),
                         "sacorr: note: plain.gpkg: no coordinate system: planar distances in "
                         "the coordinates' own unit (--great-circle if they are longitude and "
                         "latitude)\n")

    def test_the_content_decides_not_the_name(self):
        # A GeoPackage named .csv is read through GDAL; a CSV named .gpkg is delimited text.
        write_points(self.path("named.csv"), "GPKG", self.sites, "x", "y", self.SITE_FIELDS, None)
        shutil.copy(harness.source_path("examples", "sites.csv"), self.path("named.gpkg"))
        plain = sacorr("sites.csv", cwd=harness.source_path("examples"))
        for file in ["named.csv", "named.gpkg"]:
            with self.subTest(file=file):
                finished = self.run_in_folder(file)
                self.assertEqual((finished.returncode, finished.stdout), (0, plain.stdout))
        self.assertIn(b"no coordinate system", self.run_in_folder("named.csv").stderr)
        self.assertEqual(self.run_in_folder("named.gpkg").stderr, b"")

    def test_missing_values_are_refused_or_dropped_as_in_delimited_text(self):
        rows = [dict(row) for row in self.sites]
        rows[3]["cover"] = ""
        empty = {10}
        write_points(self.path("holes.gpkg"), "GPKG", rows, "x", "y", self.SITE_FIELDS, None,
                     geometry=lambda row: "POINT EMPTY" if rows.index(row) in empty
                     else f"POINT ({row['x']} {row['y']})")
        self.assert_refused(["holes.gpkg"],
                            "holes.gpkg: layer 'points': feature 4 has field 'cover' null "
                            "(--missing drop leaves out the features that have a missing value)")
        kept = [row for i, row in enumerate(rows) if i != 3 and i not in empty]
        with open(self.path("kept.csv"), "w") as f:
            f.write("x,y,moisture,cover\n")
            f.write("".join(f"{r['x']},{r['y']},{r['moisture']},{r['cover']}\n" for r in kept))
        gis = self.run_in_folder("--missing", "drop", "holes.gpkg")
        plain = self.run_in_folder("kept.csv")
        self.assertEqual((gis.returncode, gis.stdout), (0, plain.stdout))
        self.assertEqual(gis.stderr.decode(),
                         "sacorr: warning: holes.gpkg: 2 features with a missing value left out "
                         "(features 4 and 11)\n"
                         "sacorr: note: holes.gpkg: no coordinate system: planar distances in "
                         "the coordinates' own unit (--great-circle if they are longitude and "
                         "latitude)\n")

    def test_rasters_give_the_csv_of_their_cell_centres_bit_for_bit(self):
        # Two rasters of 476 cells with data, on the pair passes; three bands of 60, on the
        # matrix products.
        transform = (500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0)
        ndvi = surface(24, 20, 0.3, 0.01, 0.02)
        rain = [[200 + round(100 * v) for v in row] for row in surface(24, 20, 0.5, 0.02, 0.01)]
        ndvi[0][0] = -9999.0
        ndvi[2][5] = -9999.0
        ndvi[4][1] = float("nan")
        rain[6][8] = -1
        write_raster(self.path("ndvi.tif"), [ndvi], transform, 32611, nodata=-9999.0)
        write_raster(self.path("rain.tif"), [rain], transform, 32611, gdal.GDT_Int16, nodata=-1,
                     scale=0.1, offset=2.5)
        left_out = cells_csv(self.path("cells.csv"), [self.path("ndvi.tif"), self.path("rain.tif")],
                             [1, 1], ["ndvi", "rain"])
        self.assertEqual(left_out, 4)
        width, height = 9, 7
        small = [row[:width] for row in ndvi[:height]]
        stack = [small, surface(width, height, 0.2, 0.03, -0.01),
                 surface(width, height, 0.4, -0.02, 0.0)]
        write_raster(self.path("stack.tif"), stack, transform, 32611, nodata=-9999.0)
        cells_csv(self.path("stack.csv"), [self.path("stack.tif")] * 3, [1, 2, 3],
                  ["band 1", "band 2", "band 3"])
        note = "projected coordinates (WGS 84 / UTM zone 11N): planar distances in metre"
        cases = [
            (["--pair-passes", "ndvi.tif", "rain.tif"], ["cells.csv"], "ndvi.tif",
             "4 of 480 cells lack data in a band used (nodata, masked or not a number) and are "
             "left out"),
            (["--bands", "1,2,3", "stack.tif"], ["-c", "x,y,band 1,band 2,band 3", "stack.csv"],
             "stack.tif",
             "3 of 63 cells lack data in a band used (nodata, masked or not a number) and are "
             "left out"),
        ]
        for args, csv_args, first, left in cases:
            for output in [[], ["-f", "json"], ["--rank", "--tests"]]:
                with self.subTest(args=args, output=output):
                    gis = self.run_in_folder(*output, *args)
                    plain = self.run_in_folder(*output, *csv_args)
                    self.assertEqual(gis.stderr.decode(),
                                     f"sacorr: warning: {first}: {left}\n"
                                     f"sacorr: note: {first}: {note}\n")
                    self.assertEqual((gis.returncode, plain.returncode), (0, 0), plain)
                    if output == ["-f", "json"]:
                        gis_json, plain_json = json.loads(gis.stdout), json.loads(plain.stdout)
                        self.assertEqual(gis_json.pop("distance_unit"), "metre")
                        plain_json.pop("distance_unit")
                        self.assertEqual(gis_json, plain_json)
                    else:
                        self.assertEqual(gis.stdout, plain.stdout)

    def test_projected_rasters_take_the_grid_route_with_the_pair_passes_results(self):
        # Rectangular rasters of rectangular cells (a swap of rows and columns, or of the cells'
        # sides, shows), with and without cells at nodata: a whole top row and a whole left
        # column without data, which a grid found from the centres would leave out, and cells
        # scattered within.
        width, height = 27, 22
        one = surface(width, height, 0.4, 0.01, 0.03)
        two = [[v + 0.2 * math.cos(0.5 * i) for i, v in enumerate(row)]
               for row in surface(width, height, 0.3, 0.02, -0.01)]
        holed = [list(row) for row in one]
        for c in range(width):
            holed[0][c] = -9999.0
        for r in range(height):
            holed[r][0] = -9999.0
        for r, c in [(3, 4), (7, 20), (15, 9), (21, 26)]:
            holed[r][c] = -9999.0
        write_raster(self.path("grid_one.tif"), [one], (500000.0, 30.0, 0.0, 4100000.0, 0.0, -20.0),
                     32611, nodata=-9999.0)
        write_raster(self.path("grid_holed.tif"), [holed],
                     (500000.0, 30.0, 0.0, 4100000.0, 0.0, -20.0), 32611, nodata=-9999.0)
        write_raster(self.path("grid_two.tif"), [two], (500000.0, 30.0, 0.0, 4100000.0, 0.0, -20.0),
                     32611, nodata=-9999.0)
        write_raster(self.path("grid_plain.tif"), [one, two], (0.0, 1.0, 0.0, 0.0, 0.0, -1.0), None)
        note = ("sacorr: note: {}: projected coordinates (WGS 84 / UTM zone 11N): planar distances "
                "in metre\n")
        holes = ("sacorr: warning: grid_holed.tif: 52 of 594 cells lack data in a band used (nodata, "
                 "masked or not a number) and are left out\n")
        plain = ("sacorr: note: grid_plain.tif: no coordinate system: planar distances in the "
                 "coordinates' own unit (--great-circle if they are longitude and latitude)\n")
        rasters = [
            (["grid_one.tif", "grid_two.tif"], note.format("grid_one.tif")),
            (["grid_holed.tif", "grid_two.tif"], holes + note.format("grid_holed.tif")),
            (["grid_plain.tif"], plain),
        ]
        schemes = [[], ["-k", "11"], ["--equal-frequency", "-k", "9"], ["--max-distance", "250"]]
        for files, said in rasters:
            for scheme in schemes:
                if files == ["grid_plain.tif"] and scheme == ["--max-distance", "250"]:
                    scheme = ["--max-distance", "8"]
                with self.subTest(files=files, scheme=scheme):
                    by_grid = self.run_in_folder("-f", "json", *scheme, *files)
                    by_pairs = self.run_in_folder("-f", "json", "--pair-passes", *scheme, *files)
                    self.assertEqual((by_grid.returncode, by_grid.stderr.decode()), (0, said))
                    self.assertEqual((by_pairs.returncode, by_pairs.stderr.decode()), (0, said))
                    grid, pairs = json.loads(by_grid.stdout), json.loads(by_pairs.stdout)
                    self.assertNotEqual(grid, pairs, "the same route both times")
                    assert_same_results(self, grid, pairs)

    def test_pair_passes_without_grid_is_refused_for_points(self):
        write_points(self.path("sites.gpkg"), "GPKG", self.sites, "x", "y", self.SITE_FIELDS, 32632)
        finished = self.run_in_folder("--pair-passes", "sites.gpkg")
        self.assertEqual((finished.returncode, finished.stdout), (1, b""))
        self.assertTrue(finished.stderr.decode().endswith(
            "sacorr: --pair-passes takes the pair passes in place of the grid route of --grid or "
            "of a raster; give --grid too\n"), finished.stderr)

    def test_geographic_rasters_take_great_circle_distances(self):
        transform = (10.0, 0.25, 0.0, 50.0, 0.0, -0.25)
        write_raster(self.path("geo.tif"), [surface(6, 5, 1.0, 0.1, 0.2),
                                            surface(6, 5, 0.5, 0.3, 0.1)], transform, 4326)
        cells_csv(self.path("geo.csv"), [self.path("geo.tif")] * 2, [1, 2], ["band 1", "band 2"])
        gis = self.run_in_folder("geo.tif")
        plain = self.run_in_folder("--great-circle", "geo.csv")
        self.assertEqual((gis.returncode, gis.stdout), (0, plain.stdout))
        self.assertEqual(gis.stderr.decode(), "sacorr: note: geo.tif: longitude and latitude "
                         "(WGS 84): great-circle distances in km\n")

    def test_ascii_grids_are_rasters_of_text(self):
        # ASCII grids are text that goes to GDAL, with either case and corner: the results of the
        # CSV of their cell centres. A delimited file whose first names are ncols and nrows
        # stays delimited text.
        width, height = 7, 6
        moisture = surface(width, height, 0.3, 0.01, 0.02)
        cover = surface(width, height, 0.5, -0.02, 0.01)
        moisture[1][2] = -9999
        write_ascii_grid(self.path("moisture.asc"), moisture, True, str.upper)
        write_ascii_grid(self.path("cover.asc"), cover, False, str.lower)
        left_out = cells_csv(self.path("grid.csv"),
                             [self.path("moisture.asc"), self.path("cover.asc")], [1, 1],
                             ["moisture", "cover"])
        self.assertEqual(left_out, 1)
        said = ("sacorr: warning: moisture.asc: 1 of 42 cells lack data in a band used (nodata, "
                "masked or not a number) and are left out\n"
                "sacorr: note: moisture.asc: no coordinate system: planar distances in the "
                "coordinates' own unit (--great-circle if they are longitude and latitude)\n")
        for output in [[], ["-f", "json"]]:
            with self.subTest(output=output):
                grid = self.run_in_folder(*output, "moisture.asc", "cover.asc")
                plain = self.run_in_folder(*output, "grid.csv")
                self.assertEqual((grid.returncode, grid.stderr.decode()), (0, said))
                self.assertEqual((plain.returncode, grid.stdout), (0, plain.stdout))
        with open(self.path("named.txt"), "w") as f:
            f.write("ncols nrows moisture cover\n")
            f.write("".join(f"{r['x']} {r['y']} {r['moisture']} {r['cover']}\n"
                            for r in self.sites))
        named = self.run_in_folder("-c", "ncols,nrows,moisture,cover", "named.txt")
        plain = self.run_in_folder("sites.csv")
        self.assertEqual((named.returncode, named.stdout, named.stderr), (0, plain.stdout, b""))

    def test_bad_gis_input_is_refused_with_its_reason(self):
        write_points(self.path("sites.gpkg"), "GPKG", self.sites, "x", "y", self.SITE_FIELDS, 32632)
        with_text = ogr.GetDriverByName("GPKG").CreateDataSource(self.path("two.gpkg"))
        for name in ["plots", "transects"]:
            layer = with_text.CreateLayer(name, None, ogr.wkbPoint)
            layer.CreateField(ogr.FieldDefn("label", ogr.OFTString))
            layer.CreateField(ogr.FieldDefn("cover", ogr.OFTReal))
        with_text = None
        write_points(self.path("polygons.gpkg"), "GPKG", self.sites[:5], "x", "y",
                     self.SITE_FIELDS, None,
                     geometry=lambda r: f"POLYGON (({r['x']} {r['y']}, {r['x']} 0, 0 0, "
                                        f"{r['x']} {r['y']}))")
        write_points(self.path("multi.gpkg"), "GPKG", self.sites[:5], "x", "y", self.SITE_FIELDS,
                     None, geometry=lambda r: f"MULTIPOINT (({r['x']} {r['y']}), (1 2))")
        transform = (0.0, 1.0, 0.0, 10.0, 0.0, -1.0)
        write_raster(self.path("a.tif"), [surface(4, 3, 1, 0.1, 0.2)], transform, 32632)
        write_raster(self.path("b.tif"), [surface(5, 3, 1, 0.2, 0.1)], transform, 32632)
        write_raster(self.path("c.tif"), [surface(4, 3, 1, 0.2, 0.1)], transform, 4326)
        write_raster(self.path("empty.tif"), [[[-1.0] * 4] * 3, surface(4, 3, 1, 0, 0)],
                     transform, 32632, nodata=-1.0)
        with open(self.path("sites.gpkg"), "rb") as f:
            head = f.read(2048)
        with open(self.path("cut.gpkg"), "wb") as f:
            f.write(head)
        junk = self.path("junk.bin")
        with open(junk, "wb") as f:
            f.write(b"\x00\x01 not anything GDAL reads\n")
        try:
            gdal.OpenEx(junk)
            gdal_says = None
        except RuntimeError as error:
            gdal_says = str(error)
        self.assertIsNotNone(gdal_says)
        cases = [
            ([junk], f"{junk}: neither delimited text nor a file that GDAL reads: {gdal_says}"),
            (["--layer", "sites", "sites.gpkg"],
             "sites.gpkg: no layer 'sites'; its layers: 'points'"),
            (["two.gpkg"], "two.gpkg: 2 layers: 'plots' and 'transects'; --layer NAME chooses one"),
            (["-c", "moisture,depth", "sites.gpkg"],
             "sites.gpkg: layer 'points' has no field 'depth'; its fields: 'moisture' and 'cover'"),
            (["--layer", "plots", "-c", "label,cover", "two.gpkg"],
             "two.gpkg: layer 'plots': field 'label' holds text, not numbers"),
            (["polygons.gpkg"],
             "polygons.gpkg: layer 'points': feature 1 is a polygon, not a point; a GIS makes "
             "points of polygons (their centroids, e.g. ogr2ogr -dialect sqlite -sql 'SELECT "
             "ST_Centroid(geometry), * FROM layer')"),
            (["multi.gpkg"],
             "multi.gpkg: layer 'points': feature 1 is a multipoint of 2 points; each unit is one "
             "point"),
            (["a.tif", "b.tif"],
             "a.tif and b.tif are not on the same grid: 4 x 3 cells of 1 x -1 from (0, 10), in "
             "WGS 84 / UTM zone 32N; 5 x 3 cells of 1 x -1 from (0, 10), in WGS 84 / UTM zone 32N"),
            (["a.tif", "c.tif"],
             "a.tif and c.tif are not on the same grid: 4 x 3 cells of 1 x -1 from (0, 10), in "
             "WGS 84 / UTM zone 32N; 4 x 3 cells of 1 x -1 from (0, 10), in WGS 84"),
            (["empty.tif"], "empty.tif: no cell holds data in every band used; at least 3 units "
                            "are needed"),
            (["a.tif"], "a.tif: the raster has 1 band; two variables are needed: give several "
                        "single-band rasters of the same grid"),
            (["--bands", "1,4", "empty.tif"], "empty.tif: --bands: '4' is no band: the raster "
                                              "has 2 bands"),
            (["--great-circle", "sites.gpkg"],
             "sites.gpkg: projected coordinates (WGS 84 / UTM zone 32N), not longitude and "
             "latitude; --great-circle takes those: leave it out for planar distances"),
            (["--planar", "c.tif", "c.tif"],
             "c.tif: longitude and latitude (WGS 84): --planar would take degrees for a planar "
             "unit, which they are not; reproject the data (e.g. with ogr2ogr -t_srs or gdalwarp "
             "-t_srs) for planar distances"),
            (["sites.gpkg", "a.tif"],
             "sites.gpkg: vector data come as one file; only rasters may come as several"),
            (["--spearman", "0.5", "-c", "moisture,cover,moisture,cover,moisture", "sites.gpkg"],
             "--spearman gives the coefficient of one pair, but the GIS file gives 5 variables"),
            (["--units", "10", "sites.gpkg"],
             "--units takes the first records of delimited text; a GIS file is read whole"),
            (["--layer", "points", "sites.csv"],
             "--layer chooses a layer of a GIS file, but sites.csv is delimited text"),
            (["--bands", "1,2", "sites.csv"],
             "--bands chooses bands of a GIS file, but sites.csv is delimited text"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_refused(args, message)
        cut = self.run_in_folder("cut.gpkg")
        self.assertEqual((cut.returncode, cut.stdout), (1, b""))
        self.assertTrue(cut.stderr.startswith(b"sacorr: cut.gpkg: "), cut.stderr)

    def test_fewer_columns_and_more_files_stay_usage_errors_of_delimited_text(self):
        cases = [
            (["-c", "moisture,cover", "sites.csv"],
             "--columns: 'moisture,cover' names 2 columns; 4 are needed: x, y, variable 1, "
             "variable 2"),
            (["sites.csv", "a.tif"], "one data file only: 'a.tif' is extra"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                finished = self.run_in_folder(*args)
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.decode()),
                                 (2, b"", f"sacorr: {message}\n{HINT}"))


class WithoutGisReader(unittest.TestCase):
    def test_a_program_without_its_gis_reader_refuses_gis_files_saying_so(self):
        if not has_reader() and gdal is None:
            self.skipTest("neither the GIS reader nor Python's GDAL bindings to make GIS files")
        fixtures_can_be_made(self)
        # The program alone in a folder, as a build without GDAL is: delimited text still runs.
        with tempfile.TemporaryDirectory() as folder:
            alone = os.path.join(folder, "sacorr")
            shutil.copy(harness.BINARY, alone)
            write_points(os.path.join(folder, "p.gpkg"), "GPKG",
                         read_csv(harness.source_path("examples", "sites.csv")), "x", "y",
                         GisFiles.SITE_FIELDS, None)
            shutil.copy(harness.source_path("examples", "sites.csv"), folder)
            refused = sacorr("p.gpkg", cwd=folder, binary=alone)
            self.assertEqual((refused.returncode, refused.stdout, refused.stderr.decode()),
                             (1, b"", "sacorr: p.gpkg: not delimited text; GIS files are read "
                              "through GDAL, and this build of sacorr has no GIS reader (built "
                              "without GDAL: Debian's libgdal-dev builds it)\n"))
            plain = sacorr("sites.csv", cwd=folder, binary=alone)
            self.assertEqual((plain.returncode, plain.stderr), (0, b""))


if __name__ == "__main__":
    harness.main()
