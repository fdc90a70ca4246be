#!/usr/bin/python3
"""Tests of tools/plot_series.py: the boundary it reads from the tables (sector interpolation, patchy
meridians, the weighting of two grids), every command drawn headless (Agg) from the tables of a small
series made here with gen_grid and norvane-trace ocb/footprints, and its messages for tables it cannot
use. Run by CTest with Debian's python3; the drawings need matplotlib and are skipped without it.

Usage: test_plot_series.py [NORVANE_TRACE GEN_GRID]"""
import datetime
import importlib.util
import math
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "tools", "plot_series.py")
PROGRAMS = sys.argv[1:3] if len(sys.argv) >= 3 else None
del sys.argv[1:]
TIMES = ["2005-03-05T00:00:00", "2005-03-05T01:00:00", "2005-03-05T02:00:00"]


def has(module):
    return importlib.util.find_spec(module) is not None


def load_tool():
    spec = importlib.util.spec_from_file_location("plot_series", TOOL)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# Four sectors of 6 hours; in a.dat the northern meridian at 15 MLT is patchy (a band of open lines,
# then the cap: its boundary is the cap's edge at 74), the one at 21 MLT has none in the south.
OCB = """grid,sector,mlt,hemisphere,mlat,equatorward,poleward
a.dat,0,3.0000,north,70.0000,closed,open
a.dat,1,9.0000,north,72.0000,closed,open
a.dat,2,15.0000,north,60.0000,closed,open
a.dat,2,15.0000,north,64.0000,open,closed
a.dat,2,15.0000,north,74.0000,closed,open
a.dat,3,21.0000,north,76.0000,closed,open
a.dat,0,3.0000,south,-70.0000,closed,open
b.dat,0,3.0000,north,66.0000,closed,open
b.dat,1,9.0000,north,68.0000,closed,open
b.dat,2,15.0000,north,70.0000,closed,open
b.dat,3,21.0000,north,72.0000,closed,open
"""
FLUX = """grid,time,open_flux_north_Wb,open_flux_south_Wb,polar_cap_north_km2,polar_cap_south_km2,boundaries_north,boundaries_south,probes
a.dat,2005-03-05T00:00:00,-6e8,6e8,1.0e7,1.0e7,4,1,100
b.dat,2005-03-05T01:00:00,-8e8,8e8,1.3e7,1.3e7,4,0,100
"""
# A sample at 6 MLT a quarter of the way from a.dat to b.dat; one open to the south (no northern
# footprint); one detached.
FOOT = """time,grid,type,north_mlat,north_mlt,south_mlat,south_mlt,grid_b,weight_b
2005-03-05T00:15:00,a.dat,closed,67.0,6.0,-67.0,6.0,b.dat,0.25
2005-03-05T00:30:00,a.dat,open_south,,,-75.0,6.0,b.dat,0.5
2005-03-05T00:45:00,b.dat,detached,,,,,,
"""


class Tables(unittest.TestCase):
    """The boundary as the plots take it from the tables."""

    @classmethod
    def setUpClass(cls):
        cls.tool = load_tool()
        cls.dir = tempfile.TemporaryDirectory()
        for name, text in (("ocb.csv", OCB), ("ocb.flux.csv", FLUX), ("fp.csv", FOOT)):
            with open(os.path.join(cls.dir.name, name), "w") as f:
                f.write(text)
        cls.maps = cls.tool.Run(os.path.join(cls.dir.name, "ocb.csv"), "a", True)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_boundary_at_an_mlt(self):
        nan = math.nan
        # (grid, hemisphere, MLT, |MLAT|): on a sector centre its own value, between two centres linear,
        # round midnight between the last sector and the first, missing where a sector has none
        cases = [("a.dat", "north", 3.0, 70.0), ("a.dat", "north", 6.0, 71.0), ("a.dat", "north", 12.0, 73.0),
                 ("a.dat", "north", 15.0, 74.0), ("a.dat", "north", 0.0, 73.0), ("a.dat", "north", 22.5, 74.5),
                 ("a.dat", "north", 24.0, 73.0), ("a.dat", "south", 3.0, nan), ("b.dat", "north", 6.0, 67.0),
                 ("c.dat", "north", 6.0, nan), ("a.dat", "north", nan, nan)]
        for grid, h, mlt, want in cases:
            with self.subTest(grid=grid, hemisphere=h, mlt=mlt):
                got = self.maps.boundary_at(grid, h, mlt)
                if math.isnan(want):
                    self.assertTrue(math.isnan(got), got)
                else:
                    self.assertAlmostEqual(got, want, places=9)

    def test_grids_their_times_and_loops(self):
        self.assertEqual(self.maps.grids, ["a.dat", "b.dat"])
        self.assertEqual(self.maps.axis(), [datetime.datetime(2005, 3, 5, 0), datetime.datetime(2005, 3, 5, 1)])
        self.assertEqual([lat for _, lat in self.maps.loop("a.dat", "north")], [70.0, 72.0, 74.0, 76.0, 70.0])
        self.assertIsNone(self.maps.loop("a.dat", "south"))
        # Without the flux table (no --grid-time known) the grids are drawn against their number.
        os.rename(os.path.join(self.dir.name, "ocb.flux.csv"), os.path.join(self.dir.name, "away.csv"))
        try:
            untimed = self.tool.Run(os.path.join(self.dir.name, "ocb.csv"), "a", True)
        finally:
            os.rename(os.path.join(self.dir.name, "away.csv"), os.path.join(self.dir.name, "ocb.flux.csv"))
        self.assertEqual(untimed.axis(), [0, 1])

    def test_sample_boundary_is_weighted_between_its_two_grids(self):
        s = self.tool.Samples(os.path.join(self.dir.name, "fp.csv"), "fp")
        self.assertEqual([q["type"] for q in s.rows], ["closed", "open_south", "other"])
        # 6 MLT: 71 in a.dat, 67 in b.dat; weight 0.25 towards b.dat
        self.assertAlmostEqual(s.boundary(self.maps, "north", s.rows[0]), 0.75 * 71.0 + 0.25 * 67.0, places=9)
        self.assertTrue(math.isnan(s.boundary(self.maps, "north", s.rows[1])))  # no northern footprint


class Commands(unittest.TestCase):
    """Every command on the tables of a series of three grids (the southward field growing)."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.made = False
        if not PROGRAMS:
            return
        trace, gen = PROGRAMS
        d = cls.dir.name
        grids = []
        for k, bz in enumerate((5, 10, 20)):
            grids.append(os.path.join(d, "g%d.dat" % k))
            subprocess.run([gen, "--n", "24", "--field", "0,0,-%d" % bz, "--hole-radius", "1.5", "-o", grids[-1]],
                           check=True, capture_output=True)
        times = [a for t in TIMES for a in ("--grid-time", t)]
        model = ["--internal", "dipole", "--dipole-b0", "30000"]
        subprocess.run([trace, "ocb", "--sectors", "8", *model, *grids, *times, "-o", os.path.join(d, "ocb.csv")],
                       check=True, capture_output=True)
        subprocess.run([trace, "ocb", "--sectors", "8", "--interpolation", "tent", *model, *grids, *times,
                        "-o", os.path.join(d, "tent.csv")], check=True, capture_output=True)
        with open(os.path.join(d, "orbit.csv"), "w") as f:
            f.write("time,x,y,z\n")
            for m in range(0, 150, 10):
                a = 2 * math.pi * m / 150
                f.write("2005-03-05T%02d:%02d:00,%.5f,%.5f,0.5\n" % (m // 60, m % 60, 6.6 * math.cos(a), 6.6 * math.sin(a)))
        for name, how in (("fp.csv", "nearest"), ("fpl.csv", "linear")):
            subprocess.run([trace, "footprints", os.path.join(d, "orbit.csv"), *grids, *times, *model,
                            "--orbit-frame", "sm", "--frame", "sm", "--time-interpolation", how,
                            "-o", os.path.join(d, name)], check=True, capture_output=True)
        subprocess.run([trace, "--format", "vtk", "--interpolation", "trilinear", *grids, "--epochs", ",".join(TIMES),
                        "-o", os.path.join(d, "lines") + "/"], check=True, capture_output=True)
        cls.made = True

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def setUp(self):
        if not self.made:
            self.skipTest("give the paths of norvane-trace and gen_grid")
        if not has("matplotlib"):
            self.skipTest("matplotlib is not installed")

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_tool(self, *args):
        env = dict(os.environ, MPLBACKEND="Agg")
        return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, env=env, timeout=120,
                              cwd=self.dir.name)

    def assert_png(self, path):
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", path)

    def test_every_picture_from_the_series(self):
        # (arguments, report after "PICTURE: ")
        cases = [
            (["flux", "ocb.csv", "tent.flux.csv", "--label", "trilinear", "--label", "tent"], "2 run(s), 6 grids"),
            (["boundary", "ocb.csv", "--mlt", "0,6,12,18"], "12 boundary latitudes"),
            (["boundary", "ocb.csv", "tent.csv", "--mlt", "3", "--hemisphere", "south"], "6 boundary latitudes"),
            (["footprint", "fp.csv", "fpl.csv", "--ocb", "ocb.csv", "ocb.csv"], "30 footprints"),
            (["footprint", "fp.csv", "--ocb", "ocb.csv", "--hemisphere", "south"], "15 footprints"),
            (["tracks", "fpl.csv", "--ocb", "ocb.csv", "--marks", "3"], "30 footprints over 3 grids"),
        ]
        for args, report in cases:
            with self.subTest(" ".join(args)):
                out = self.path("%s.png" % "_".join(a.replace(".", "_") for a in args[:3]))
                r = self.run_tool(*args, "-o", out)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(r.stdout, "%s: %s\n" % (out, report))
                self.assert_png(out)
                self.assertEqual([f for f in os.listdir(self.dir.name) if ".tmp" in f], [])

    def test_animation_frames_and_gif(self):
        frames = self.path("frames")
        r = self.run_tool("animate", "--ocb", "ocb.csv", "--footprints", "fp.csv", "--lines", "lines/series.pvd",
                          "-o", frames)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(sorted(os.listdir(frames)), ["frame_0000.png", "frame_0001.png", "frame_0002.png"])
        for f in os.listdir(frames):
            self.assert_png(os.path.join(frames, f))
        r = self.run_tool("animate", "--ocb", "ocb.csv", "--footprints", "fp.csv", "-o", "movie.gif")
        self.assertEqual((r.returncode, r.stdout), (0, "movie.gif: 3 frames in movie.gif\n"))
        with open(self.path("movie.gif"), "rb") as f:
            self.assertEqual(f.read(6), b"GIF89a")
        # One line file a grid: two for three grids is refused.
        r = self.run_tool("animate", "--ocb", "ocb.csv", "--lines", "lines/g0.vtp", "lines/g1.vtp", "-o", "x")
        self.assertEqual((r.returncode, r.stderr),
                         (2, "plot_series.py: 2 line files for the 3 grids of the boundary table\n"))

    def test_the_times_on_the_axis_are_the_grids(self):
        tool = load_tool()
        run = tool.Run(self.path("ocb.csv"), "x", True)
        self.assertEqual(run.axis(), [datetime.datetime.fromisoformat(t) for t in TIMES])
        # The open flux grows with the southward field, north negative, south positive.
        north = [run.flux[g]["open_flux_north_Wb"] for g in run.grids]
        self.assertTrue(north[0] > north[1] > north[2] and north[0] < 0, north)


class Messages(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_tables_it_cannot_use(self):
        ocb = self.write("ocb.csv", OCB)
        self.write("ocb.flux.csv", FLUX)
        fp = self.write("fp.csv", FOOT)
        bad_flux = self.write("bad.flux.csv", FLUX.replace("-8e8", "many"))
        no_column = self.write("nc.flux.csv", FLUX.replace("polar_cap_south_km2", "cap"))
        bad_time = self.write("bt.csv", FOOT.replace("2005-03-05T00:30:00", "half past"))
        missing = os.path.join(self.dir.name, "none.flux.csv")
        # (arguments, exit status, message after "plot_series.py: ")
        cases = [
            (["flux", bad_flux], 2, "%s, line 3: open_flux_north_Wb \"many\" is not a number" % bad_flux),
            (["flux", no_column], 2, "%s: not a table of norvane-trace's maps (missing column polar_cap_south_km2)"
             % no_column),
            (["flux", missing], 2, "%s: cannot be read: No such file or directory" % missing),
            (["flux", ocb, "--label", "a", "--label", "b"], 2, "2 --label for 1 tables"),
            (["footprint", bad_time, "--ocb", ocb], 2, "%s, line 3: time \"half past\" is not an ISO 8601 time" % bad_time),
            (["footprint", fp, "--ocb", ocb, ocb], 2, "2 --ocb tables for 1 footprints tables"),
            (["boundary", ocb, "--mlt", "9", "--hemisphere", "south"], 1,
             "no boundary in the south hemisphere at MLT 9: nothing to draw"),
        ]
        if not has("matplotlib"):
            cases = cases[:-1]
        for args, status, message in cases:
            with self.subTest(" ".join(args)):
                r = subprocess.run([sys.executable, TOOL, *args, "-o", os.path.join(self.dir.name, "p.png")],
                                   capture_output=True, text=True, env=dict(os.environ, MPLBACKEND="Agg"))
                self.assertEqual((r.returncode, r.stderr, r.stdout), (status, "plot_series.py: %s\n" % message, ""))
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "p.png")))


if __name__ == "__main__":
    unittest.main()
