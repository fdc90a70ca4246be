#!/usr/bin/python3
"""Tests of tools/plot_field_lines.py: reading every output (text, CSV, VTK PolyData, netCDF: seeds,
line types, footpoints, counts) and its messages for files it cannot use. Run by CTest with Debian's
python3; the drawing cases need matplotlib, the VTK and netCDF cases VTK's Python modules and xarray,
and are skipped without them. With the paths of norvane-trace and gen_grid as arguments, the outputs
of the program are read too.

Usage: test_plot_field_lines.py [NORVANE_TRACE GEN_GRID]"""
import os
import contextlib
import importlib.util
import io
import math
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "plot_field_lines.py")


def point(x, y, z, bx=1.0, by=2.0, bz=-3.0):
    return "%10.4f%10.4f%10.4f%10.1f%10.1f%10.1f" % (x, y, z, bx, by, bz)


def line(points):
    return ["%6d" % len(points)] + points


# A closed line seeded at (2, 0, 0): its half along the field ends at the Earth and, near the seed, has two
# neighbours that print alike (as short steps do) before the seed itself.
CLOSED = line([point(0.9, 0.0, 0.3), point(1.9, 0.0, -0.0001), point(1.9, 0.0, -0.0001),
               point(2.0, 0.0, 0.0, 5.0, 0.0, -9.0), point(2.0, 0.0, 0.0, 5.0, 0.0, -9.0), point(1.5, 0.0, -0.4),
               point(0.8, 0.0, -0.5)])
# An open line seeded at (4, 0, 0.5): one end at the Earth, the other out of the cube.
OPEN = line([point(0.7, 0.1, 0.7), point(4.0, 0.0, 0.5), point(4.0, 0.0, 0.5), point(25.0, 0.0, 3.0)])
# A detached line seeded at 20 Earth radii, 45 degrees, z = -0.5, with a field too wide for its columns.
DETACHED = line([point(10.0, 17.0, -9.0), point(14.1421, 14.1421, -0.5).replace("       1.0", "**********"),
                 point(14.1421, 14.1421, -0.5).replace("       1.0", "**********"), point(19.0, 10.0, 8.0)])


class PlotTool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, records=None, data=None):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data if data is not None else ("\n".join(records) + "\n").encode("ascii"))
        return path

    def run_tool(self, *args):
        return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, timeout=120)

    def test_counts_lines_by_topology_and_seed_height(self):
        path = self.write("lines.dat", CLOSED + OPEN + DETACHED)
        r = self.run_tool(path, "--summary")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertEqual(r.stdout, "%s: 3 field lines: 1 closed, 1 open, 1 detached\n"
                                   "seeds at z = -0.5: 1, z = 0: 1, z = +0.5: 1\n" % path)

    def test_files_it_cannot_use(self):
        cases = [
            ("missing", None, "missing: No such file or directory"),
            ("count", ["  abc"] + OPEN[1:], r"count\.dat, line 1: expected a count record \(a positive integer\), "
                                            "found 'abc'"),
            ("cut", OPEN + CLOSED[:3], r"cut\.dat, line 6: the field line announces 7 points, the file ends after 2"),
            ("number", OPEN[:2] + [OPEN[2][:10] + "    x.0000" + OPEN[2][20:]] + OPEN[3:],
             r"number\.dat, line 3: 'x\.0000' is not a number"),
            ("short", OPEN[:3] + [OPEN[3][:45]] + OPEN[4:], r"short\.dat, line 4: a point record is six numbers"),
            ("noseed", line([point(1, 2, 3), point(4, 5, 6)]),
             r"noseed\.dat, line 1: the field line of 2 points has no seed"),
            ("binary", b"\x89PNG\r\n\x1a\n", r"binary\.dat is not a field-line file"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                path = os.path.join(self.dir.name, name)
                if content is not None:
                    path = self.write(name + ".dat", *((content, None) if isinstance(content, list) else (None, content)))
                r = self.run_tool(path, "-o", os.path.join(self.dir.name, "x.png"))
                self.assertEqual(r.returncode, 2)
                self.assertNotIn("Traceback", r.stderr)
                self.assertRegex(r.stderr, "^plot_field_lines.py: (cannot read )?" + re.escape(self.dir.name + "/") + message)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir.name, "x.png")))
        r = self.run_tool(self.dir.name)  # a directory
        self.assertEqual(r.returncode, 2)
        self.assertRegex(r.stderr, "^plot_field_lines.py: cannot read ")

    def test_empty_file_is_refused(self):
        path = self.write("empty.dat", data=b"")
        picture = os.path.join(self.dir.name, "x.png")
        r = self.run_tool(path, "-o", picture)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "plot_field_lines.py: %s holds no field line: nothing to draw\n" % path)
        self.assertEqual(r.stdout, "")
        self.assertFalse(os.path.exists(picture))

    def test_draws_a_picture(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is not installed")
        path = self.write("lines.dat", CLOSED + OPEN + DETACHED)
        picture = os.path.join(self.dir.name, "lines.png")
        r = self.run_tool(path, "-o", picture)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.endswith("picture: %s\n" % picture))
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


def load_tool():
    spec = importlib.util.spec_from_file_location("plot_field_lines", TOOL)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.PROGRAM = "plot_field_lines.py"  # as when run by its name
    return module


def has(module):
    return importlib.util.find_spec(module) is not None


PROGRAMS = sys.argv[1:3] if len(sys.argv) >= 3 else None

# The three lines of the text fixtures as norvane-trace's tables: line types by name, footpoints of the
# closed line with geomagnetic coordinates, and a fourth line of a type the tool does not know.
CSV_POINTS = """line,point,x,y,z,bx,by,bz
0,0,0.9,0,0.3,1,2,-3
0,1,2,0,0,5,0,-9
0,2,2,0,0,5,0,-9
0,3,0.8,0,-0.5,1,2,-3
1,0,0.7,0.1,0.7,1,2,-3
1,1,4,0,0.5,1,2,-3
1,2,4,0,0.5,1,2,-3
1,3,25,0,3,1,2,-3
2,0,10,17,-9,1,2,-3
2,1,14.1421,14.1421,-0.5,,,
2,2,14.1421,14.1421,-0.5,,,
2,3,19,10,8,1,2,-3
3,0,6,0,0,1,2,-3
3,1,6,0,0,1,2,-3
"""
CSV_LINES = """line,seed,points,type,limit_along,limit_against,foot_along_lat,foot_along_lon,foot_along_mlat,\
foot_along_mlt,foot_against_lat,foot_against_lon,foot_against_mlat,foot_against_mlt
0,0,4,closed,0,0,18.4,0,20.5,12.5,-32,0,-30.1,11.5
1,1,4,open_north,0,0,45,8.1,47,13,,,,
2,2,4,detached,0,0,,,,,,,,
3,3,2,unknown,0,1,,,,,,,,
"""


class PlotToolFormats(unittest.TestCase):
    """Every format read into the same lines; inputs it cannot use, one line and no traceback."""

    @classmethod
    def setUpClass(cls):
        cls.tool = load_tool()
        cls.dir = tempfile.TemporaryDirectory()
        cls.paths = {}
        d = cls.dir.name
        cls.paths["text"] = cls.write("lines.dat", "\n".join(CLOSED + OPEN + DETACHED) + "\n")
        cls.paths["csv points"] = cls.write("t.csv", CSV_POINTS)
        cls.write("t.lines.csv", CSV_LINES)
        cls.paths["csv lines"] = os.path.join(d, "t.lines.csv")
        cls.paths["csv without lines table"] = cls.write("alone.csv", CSV_POINTS)
        # A line through the origin: its first end is the origin itself (at the Earth, no direction).
        origin = line([point(0.0, 0.0, 0.0), point(3.0, 0.0, 0.0), point(3.0, 0.0, 0.0), point(5.0, 0.0, 1.0)])
        cls.paths["origin"] = cls.write("origin.dat", "\n".join(origin) + "\n")
        if has("vtkmodules"):
            cls.paths["vtk"] = cls.write_vtp("t.vtp", nlines=3)
            cls.paths["empty vtk"] = cls.write_vtp("empty.vtp", nlines=0)
        if has("xarray"):
            cls.paths["netcdf"] = cls.write_netcdf("t.nc", nlines=3)
            cls.paths["empty netcdf"] = cls.write_netcdf("empty.nc", nlines=0)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    @classmethod
    def write(cls, name, text=None, data=None):
        path = os.path.join(cls.dir.name, name)
        with open(path, "wb") as f:
            f.write(data if data is not None else text.encode("ascii"))
        return path

    @classmethod
    def table_lines(cls, nlines):
        """The first lines of the CSV fixture: points per line, type codes, footpoint columns."""
        rows = [r.split(",") for r in CSV_POINTS.splitlines()[1:]]
        pts = [[tuple(float(v) for v in r[2:5]) for r in rows if int(r[0]) == i] for i in range(nlines)]
        feet = {"foot_along_lat": [18.4, 45.0, math.nan][:nlines], "foot_along_mlat": [20.5, 47.0, math.nan][:nlines],
                "foot_along_mlt": [12.5, 13.0, math.nan][:nlines], "foot_along_lon": [0.0, 8.1, math.nan][:nlines],
                "foot_against_lat": [-32.0, math.nan, math.nan][:nlines],
                "foot_against_lon": [0.0, math.nan, math.nan][:nlines],
                "foot_against_mlat": [-30.1, math.nan, math.nan][:nlines],
                "foot_against_mlt": [11.5, math.nan, math.nan][:nlines]}
        return pts, [0, 1, 3][:nlines], feet

    @classmethod
    def write_vtp(cls, name, nlines):
        from vtkmodules.util.numpy_support import numpy_to_vtk
        from vtkmodules.vtkCommonCore import vtkFloatArray, vtkIntArray, vtkPoints
        from vtkmodules.vtkCommonDataModel import vtkCellArray, vtkPolyData
        from vtkmodules.vtkIOXML import vtkXMLPolyDataWriter
        import numpy as np
        pts, types, feet = cls.table_lines(nlines)
        poly, points, cells = vtkPolyData(), vtkPoints(), vtkCellArray()
        for line_points in pts:
            cells.InsertNextCell(len(line_points))
            for p in line_points:
                cells.InsertCellPoint(points.InsertNextPoint(*p))
        poly.SetPoints(points)
        poly.SetLines(cells)
        t = vtkIntArray()
        t.SetName("type")
        for v in types:
            t.InsertNextValue(v)
        poly.GetCellData().AddArray(t)
        for column, values in feet.items():
            a = numpy_to_vtk(np.array(values, dtype=np.float32), deep=1)
            a.SetName(column)
            poly.GetCellData().AddArray(a)
        seeds = vtkFloatArray()
        seeds.SetName("seed_point")
        seeds.SetNumberOfComponents(3)
        for line_points in pts:
            seeds.InsertNextTuple3(*line_points[1])
        poly.GetCellData().AddArray(seeds)
        w = vtkXMLPolyDataWriter()
        w.SetFileName(os.path.join(cls.dir.name, name))
        w.SetInputData(poly)
        w.Write()
        return os.path.join(cls.dir.name, name)

    @classmethod
    def write_netcdf(cls, name, nlines):
        import numpy as np
        import xarray
        pts, types, feet = cls.table_lines(nlines)
        flat = [p for line_points in pts for p in line_points]
        ds = xarray.Dataset({c: ("obs", np.array([p[k] for p in flat], dtype=np.float32)) for k, c in enumerate("xyz")})
        ds["rowSize"] = ("trajectory", np.array([len(p) for p in pts], dtype=np.int32),
                         {"sample_dimension": "obs"})
        ds["type"] = ("trajectory", np.array(types, dtype=np.int32),
                      {"flag_values": [0, 1, 2, 3], "flag_meanings": "closed open_north open_south detached"})
        for column, values in feet.items():
            ds[column] = ("trajectory", np.array(values, dtype=np.float32))
        ds.attrs["featureType"] = "trajectory"
        path = os.path.join(cls.dir.name, name)
        ds.to_netcdf(path)
        return path

    def run_main(self, *args):
        """The tool's main() in this process: (exit status, standard output, standard error)."""
        out, err = io.StringIO(), io.StringIO()
        argv = sys.argv
        sys.argv = ["plot_field_lines.py", *args]
        try:
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                status = self.tool.main()
        finally:
            sys.argv = argv
        return status, out.getvalue(), err.getvalue()

    def test_every_format_gives_the_same_lines(self):
        # (input, summary line, footpoints line of the drawing: hemisphere counts and the dials)
        cases = [
            ("text", "3 field lines: 1 closed, 1 open, 1 detached", "2 north, 1 south, on latitude/longitude"),
            ("csv points", "4 field lines: 1 closed, 1 open, 1 detached, 1 unknown", "2 north, 1 south, on MLAT/MLT"),
            ("csv lines", "4 field lines: 1 closed, 1 open, 1 detached, 1 unknown", "2 north, 1 south, on MLAT/MLT"),
            ("csv without lines table", "4 field lines: 1 closed, 1 open, 2 detached",
             "2 north, 1 south, on latitude/longitude"),
            ("origin", "1 field lines: 0 closed, 1 open, 0 detached", "0 north, 0 south, on latitude/longitude"),
            ("vtk", "3 field lines: 1 closed, 1 open, 1 detached", "2 north, 1 south, on MLAT/MLT"),
            ("netcdf", "3 field lines: 1 closed, 1 open, 1 detached", "2 north, 1 south, on MLAT/MLT"),
        ]
        for name, summary, feet in cases:
            with self.subTest(name):
                if name not in self.paths:
                    self.skipTest("%s: its reader's Python package is not installed" % name)
                status, out, err = self.run_main(self.paths[name], "--summary")
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.splitlines()[0], "%s: %s" % (self.paths[name], summary))
                lines = self.tool.read_lines(self.paths[name])
                magnetic = self.tool.has_magnetic_feet(lines)
                north, south = self.tool.dial_points(lines, magnetic)
                self.assertEqual("%d north, %d south, on %s" % (len(north), len(south), "MLAT/MLT" if magnetic else
                                                                "latitude/longitude"), feet)
        if has("matplotlib"):  # the origin line drawn
            status, out, err = self.run_main(self.paths["origin"], "-o", os.path.join(self.dir.name, "o.png"))
            self.assertEqual((status, err), (0, ""))
            self.assertIn("footpoints: 0 north, 0 south, on latitude/longitude dials in the grid's axes", out)

    def test_inputs_it_cannot_use(self):
        # (name, content, exit status, message after "plot_field_lines.py: ")
        d = re.escape(self.dir.name + "/")
        cases = [
            ("empty.csv", b"", 1, d + r"empty\.csv holds no field line"),
            ("header.csv", b"line,point,x,y,z,bx,by,bz\n", 1, d + r"header\.csv holds no field line"),
            ("bad.csv", b"line,point,x,y,z\n0,0,1,2\n", 2, d + r"bad\.csv, line 2: expected 5 values"),
            ("noxyz.csv", b"line,a,b\n0,1,2\n", 2, d + r"noxyz\.csv: the points table's header has no column x, y, z"),
            ("binary.csv", b"line,\xff\xfe\x00", 2, d + r"binary\.csv is not a CSV table"),
            ("garbage.vtp", b"<?xml version='1.0'?><VTKFile type='Image'", 2, ".*" + d + r"garbage\.vtp"),
            ("garbage.nc", b"CDF\x01\x00\x00garbage", 2, "cannot read " + d + r"garbage\.nc"),
            ("text.nc", b"just some words\n", 2, "cannot read " + d + r"text\.nc"),
            ("words.dat", b"just some words\n", 2, d + r"words\.dat, line 1: expected a count record"),
            # A table cut short: its lines table (written complete beside it) counts more points.
            ("cut.csv", "\n".join(CSV_POINTS.splitlines()[:7]).encode(), 2,
             d + r"cut\.lines\.csv, line 3: line 1 has 4 points, the points table " + d + r"cut\.csv holds 2"),
        ]
        self.write("cut.lines.csv", CSV_LINES)
        if "vtk" in self.paths:
            with open(self.paths["vtk"], "rb") as f:
                whole = f.read()
            cases.append(("cut.vtp", whole[:len(whole) * 2 // 3], 2, d + r"cut\.vtp: VTK's reader failed: "))
        for name, content, status, message in cases:
            with self.subTest(name):
                if name.endswith(".vtp") and not has("vtkmodules") or name.endswith(".nc") and not has("xarray"):
                    self.skipTest("%s: its reader's Python package is not installed" % name)
                path = self.write(name, data=content)
                code, out, err = self.run_main(path, "--summary")
                self.assertEqual(code, status, err)
                self.assertRegex(err, "^plot_field_lines.py: " + message)
                self.assertEqual(len(err.splitlines()), 1, err)
        for name in ("empty vtk", "empty netcdf"):
            with self.subTest(name):
                if name not in self.paths:
                    self.skipTest("%s: its reader's Python package is not installed" % name)
                code, out, err = self.run_main(self.paths[name], "--summary")
                self.assertEqual((code, err), (1, "plot_field_lines.py: %s holds no field line: nothing to draw\n"
                                               % self.paths[name]))

    def test_colour_bar_spans_the_footpoints_drawn(self):
        if not has("matplotlib"):
            self.skipTest("matplotlib is not installed")
        # Footpoints of the lines seeded at 2 (closed) and 4 (open) Earth radii from the z axis; the
        # detached line's seed at 20 has none and must not stretch the bar.
        status, out, err = self.run_main(self.paths["text"], "--colour-by", "distance",
                                         "-o", os.path.join(self.dir.name, "c.png"))
        self.assertEqual((status, err), (0, ""))
        self.assertIn("; colour bar 2 to 4 Earth radii", out)


@unittest.skipUnless(PROGRAMS, "the paths of norvane-trace and gen_grid are not given")
class PlotToolOnProgramOutputs(unittest.TestCase):
    """The outputs of norvane-trace for one grid, in every format, give the same counts; with --frame
    the dials are MLAT/MLT."""

    def test_outputs_of_norvane_trace(self):
        trace, gen_grid = PROGRAMS
        tool = load_tool()
        with tempfile.TemporaryDirectory() as d:
            grid = os.path.join(d, "g.dat")
            subprocess.run([gen_grid, "--n", "24", "--field", "0,0,-20", "-o", grid],
                           check=True, stdout=subprocess.DEVNULL)
            seeds = os.path.join(d, "seeds.csv")  # rings of 2 to 14 Earth radii: closed, open, detached lines
            with open(seeds, "w") as f:
                f.writelines("%g,%g,0\n" % (r * math.cos(a * math.pi / 4), r * math.sin(a * math.pi / 4))
                             for r in range(2, 15, 2) for a in range(8))
            outputs = {"text": ["-o", os.path.join(d, "g.txt")], "csv": ["--format", "csv", "-o", os.path.join(d, "g.csv")],
                       "frame": ["--format", "csv", "--frame", "gsm", "-o", os.path.join(d, "f.csv")]}
            if has("vtkmodules"):
                outputs["vtk"] = ["--format", "vtk", "--frame", "gsm", "-o", os.path.join(d, "g.vtp")]
            summaries = {}
            for name, args in outputs.items():
                subprocess.run([trace, "-q", "--seeds", seeds, grid, *args], check=True)
                lines = tool.read_lines(args[-1])
                summaries[name] = tool.summary_text("g", lines)
                north, south = tool.dial_points(lines, magnetic=name in ("frame", "vtk"))
                self.assertGreater(len(north) + len(south), 20, name)
            self.assertEqual(len(set(summaries.values())), 1, summaries)

    def test_lines_drawn_in_the_grids_own_extent(self):
        # A stretched grid (x from -100 to 30, z from -40 to 40): the open lines leave it through its
        # faces at z = +-40, far beyond the cube of the text grids, and the panel shows them whole.
        trace, gen_grid = PROGRAMS
        tool = load_tool()
        with tempfile.TemporaryDirectory() as d:
            grid = os.path.join(d, "s.nc")
            subprocess.run([gen_grid, "--axes", "stretched", "--field", "0,0,-20", "-o", grid],
                           check=True, stdout=subprocess.DEVNULL)
            seeds = os.path.join(d, "seeds.csv")
            with open(seeds, "w") as f:
                f.write("x,y,z\n-15,0,0\n10,0,0\n4,0,0\n")
            out = os.path.join(d, "s.csv")
            subprocess.run([trace, "-q", "--seeds", seeds, "--format", "csv", "--interpolation", "trilinear", grid,
                            "-o", out], check=True)
            lines = tool.read_lines(out)
            x0, x1, z0, z1 = tool.extent_of(lines)
            top = max(p[2] for ln in lines for p in ln.points)
            self.assertGreater(top, 39.0)  # a line reached the top face
            self.assertTrue(z1 >= top and z0 <= -top and z1 < 1.1 * 40.0, (z0, z1))
            if has("matplotlib"):
                import matplotlib
                matplotlib.use("Agg")
                import matplotlib.pyplot as plt
                fig, ax = plt.subplots()
                tool.draw_meridian(ax, lines, (x0, x1, z0, z1))
                self.assertEqual(ax.get_ylim(), (z0, z1))
                plt.close(fig)
                status = subprocess.run([sys.executable, TOOL, out, "--extent=-100,30,-40,40", "-o",
                                         os.path.join(d, "s.png")], capture_output=True, text=True,
                                        env=dict(os.environ, MPLBACKEND="Agg"))
                self.assertEqual(status.returncode, 0, status.stderr)
            # --grid: the grid's own box, read with norvane's Python package (built beside norvane-trace).
            package = os.path.join(os.path.dirname(os.path.abspath(trace)), "python")
            if os.path.exists(os.path.join(package, "norvane")):
                sys.path.insert(0, package)
                try:
                    self.assertEqual(tool.grid_box(grid), (-100.0, 30.0, -40.0, 40.0))
                finally:
                    sys.path.remove(package)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
