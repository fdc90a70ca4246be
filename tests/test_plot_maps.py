#!/usr/bin/python3
"""Tests of tools/plot_maps.py: what it reads from the boundary and footprints tables, its messages
for tables it cannot use, and a drawing made headless (Agg). Run by CTest with Debian's python3; the
drawing case needs matplotlib and is skipped without it."""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "plot_maps.py")

# Two grids; the second has a patchy northern meridian (a band of open lines, then the cap).
OCB = """grid,sector,mlt,hemisphere,mlat,equatorward,poleward
a.dat,0,6.0000,north,71.0000,closed,open
a.dat,0,6.0000,south,-71.2000,closed,open
a.dat,1,18.0000,north,72.0000,closed,open
a.dat,1,18.0000,south,-72.5000,closed,open
b.dat,0,6.0000,north,60.0000,closed,open
b.dat,0,6.0000,north,64.0000,open,closed
b.dat,0,6.0000,north,75.0000,closed,open
b.dat,0,6.0000,south,-70.0000,closed,other
"""
FOOT = """time,x,y,z,grid,gx,gy,gz,type,reasons,north_x,north_y,north_z,north_mlat,north_mlt,north_glat,north_glon,south_x,south_y,south_z,south_mlat,south_mlt,south_glat,south_glon,eq_x,eq_y,eq_z,eq_b_nT,eq_r
2005-03-05T20:36:00,5,0,0,a.dat,5,0,0,closed,,0.4,0,0.9,65.9,12.0,60,10,0.4,0,-0.9,-65.9,12.0,-70,10,5,0,0,240,5
2005-03-05T20:37:00,0,5,0,a.dat,0,5,0,closed,,0,0.4,0.9,65.9,18.0,61,12,,,,,,,,0,5,0,240,5
2005-03-05T20:38:00,30,0,0,,30,0,0,not_traced,,,,,,,,,,,,,,,,,,,,
"""
# The coarse scan's classes of norvane-trace ocb --seed-classes: two sectors, steps of 5 degrees.
SEEDS = """grid,sector,mlt,hemisphere,mlat,class
a.dat,0,6.0000,north,60.0000,closed
a.dat,0,6.0000,north,65.0000,closed
a.dat,0,6.0000,north,70.0000,open
a.dat,0,6.0000,south,-60.0000,closed
a.dat,0,6.0000,south,-65.0000,other
a.dat,1,18.0000,north,60.0000,closed
a.dat,1,18.0000,north,65.0000,open
a.dat,1,18.0000,north,70.0000,open
b.dat,0,6.0000,north,60.0000,open
"""


class PlotMaps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def run_tool(self, *args):
        env = dict(os.environ, MPLBACKEND="Agg")
        return subprocess.run([sys.executable, TOOL] + list(args), capture_output=True, text=True, env=env)

    def test_summary_reads_the_chosen_grid_and_both_hemispheres(self):
        ocb, foot = self.write("ocb.csv", OCB), self.write("fp.csv", FOOT)
        cases = [
            ([], ["boundary a.dat north: 2 changes, 2 closed to open, |MLAT| 71.00 to 72.00",
                  "boundary a.dat south: 2 changes, 2 closed to open, |MLAT| 71.20 to 72.50", "grids in the table: 2"]),
            (["--grid", "b.dat"], ["boundary b.dat north: 3 changes, 2 closed to open, |MLAT| 60.00 to 75.00",
                                   "boundary b.dat south: 1 changes, 0 closed to open, |MLAT| none"]),
        ]
        for extra, lines in cases:
            r = self.run_tool("--ocb", ocb, "--footprints", foot, "--summary", *extra)
            self.assertEqual(r.returncode, 0, r.stderr)
            for l in lines:
                self.assertIn(l, r.stdout.splitlines())
            self.assertIn("footprints north: 2 of 3 samples", r.stdout)
            self.assertIn("footprints south: 1 of 3 samples", r.stdout)
        # The seeds of the boundary's grid (or --grid), counted by class, with the cells' size.
        seeds = self.write("seeds.csv", SEEDS)
        r = self.run_tool("--ocb", ocb, "--seeds", seeds, "--summary")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("seeds north: 3 closed, 3 open, 0 other (cells of 12 h by 5 degrees)", r.stdout.splitlines())
        self.assertIn("seeds south: 1 closed, 0 open, 1 other (cells of 12 h by 5 degrees)", r.stdout.splitlines())
        r = self.run_tool("--seeds", seeds, "--grid", "b.dat", "--summary")
        self.assertIn("seeds north: 0 closed, 1 open, 0 other (cells of 24 h by 2 degrees)", r.stdout.splitlines())

    def test_tables_it_cannot_use(self):
        bad_column = self.write("bad.csv", "grid,sector,mlt\na,0,1\n")
        bad_number = self.write("num.csv", OCB.replace("71.0000", "seventy"))
        ocb = self.write("ocb.csv", OCB)
        missing = os.path.join(self.dir.name, "none.csv")
        cases = [
            (["--ocb", bad_column], "bad.csv: not a table of the maps (missing column hemisphere, mlat, equatorward, poleward)"),
            (["--ocb", bad_number], "num.csv, row 2: mlat \"seventy\" is not a number"),
            (["--ocb", missing], "none.csv: cannot be read"),
            (["--ocb", ocb, "--grid", "c.dat"], "no grid named c.dat (grids: a.dat, b.dat)"),
            (["--footprints", ocb], "missing column time, north_mlat"),
            (["--seeds", ocb], "missing column class"),
            (["--seeds", self.write("seeds.csv", SEEDS), "--grid", "c.dat"], "no seeds of grid c.dat"),
        ]
        for args, message in cases:
            r = self.run_tool(*args, "--summary")
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(message, r.stderr)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)

    def test_draws_a_picture_headless(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is not installed")
        out = os.path.join(self.dir.name, "maps.png")
        seeds = self.write("seeds.csv", SEEDS)
        # A patchy map, drawn as marks, with the footprint tracks; a map over its seeds' classes.
        for args in (["--grid", "b.dat"], ["--grid", "a.dat", "--seeds", seeds]):
            r = self.run_tool("--ocb", self.write("ocb.csv", OCB), "--footprints", self.write("fp.csv", FOOT),
                              *args, "-o", out)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            self.assertEqual([n for n in os.listdir(self.dir.name) if "tmp" in n], [])


if __name__ == "__main__":
    unittest.main()
