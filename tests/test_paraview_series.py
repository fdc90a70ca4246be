#!/usr/bin/python3
"""A series of norvane-trace's .vtp files and their .pvd collection, read back as ParaView reads
them: the collection's time steps are the grids' instants (seconds since 1970-01-01 UT) in order, each
file's FieldData `instant` the same; the line type and the reasons are cell arrays, the field a point
array. ParaView itself (pvbatch) draws the series with tools/paraview_series.py where it is installed;
elsewhere the files are read with VTK's XML reader (python3-vtk9), which ParaView's .pvd reader uses
for each step, and the script is only compiled.

Usage: test_paraview_series.py NORVANE_TRACE GEN_GRID"""
import datetime
import os
import py_compile
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "tools", "paraview_series.py")
PROGRAMS = sys.argv[1:3] if len(sys.argv) >= 3 else None
del sys.argv[1:]
EPOCHS = ["2005-03-05T00:00:00", "2005-03-05T01:00:00", "2005-03-05T02:30:00"]


def seconds(text):
    t = datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc)
    return int(t.timestamp())


@unittest.skipUnless(PROGRAMS, "give the paths of norvane-trace and gen_grid")
class Series(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        trace, gen = PROGRAMS
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        grids = []
        for k, bz in enumerate((5, 10, 20)):
            grids.append(os.path.join(d, "g%d.dat" % k))
            subprocess.run([gen, "--n", "20", "--field", "0,0,-%d" % bz, "--hole-radius", "1.5", "-o", grids[-1]],
                           check=True, capture_output=True)
        seeds = os.path.join(d, "seeds.csv")
        with open(seeds, "w") as f:
            f.write("x,y,z\n3,0.3,0\n6,0.3,0\n12,0.3,0\n-15,0.3,0\n0,0,0\n")  # the last: not traced
        cls.timed = os.path.join(d, "timed") + "/"
        cls.untimed = os.path.join(d, "untimed") + "/"
        common = [trace, "-q", "--format", "vtk", "--interpolation", "trilinear", "--seeds", seeds, *grids]
        subprocess.run(common + ["--epochs", ",".join(EPOCHS), "--frame", "sm", "-o", cls.timed], check=True)
        subprocess.run(common + ["-o", cls.untimed], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def collection(self, directory):
        pvd = [f for f in os.listdir(directory) if f.endswith(".pvd")]
        self.assertEqual(len(pvd), 1, os.listdir(directory))
        root = ET.parse(os.path.join(directory, pvd[0])).getroot()
        self.assertEqual((root.get("type"), root.get("byte_order")), ("Collection", "LittleEndian"))
        return os.path.join(directory, pvd[0]), root.findall("./Collection/DataSet")

    def test_time_steps_are_the_instants_in_order(self):
        _, sets = self.collection(self.timed)
        self.assertEqual([float(s.get("timestep")) for s in sets], [seconds(e) for e in EPOCHS])
        self.assertEqual([s.get("file") for s in sets], ["g0.vtp", "g1.vtp", "g2.vtp"])
        self.assertEqual([s.get("name") for s in sets], EPOCHS)
        # Without instants the steps are the grids' numbers, still in order.
        _, sets = self.collection(self.untimed)
        steps = [float(s.get("timestep")) for s in sets]
        self.assertEqual(steps, sorted(steps))
        self.assertEqual(len(set(steps)), 3)

    def test_each_step_as_paraview_reads_it(self):
        try:
            from vtkmodules.util.numpy_support import vtk_to_numpy
            from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
        except ImportError:
            self.skipTest("VTK's Python modules (python3-vtk9) are not installed")
        _, sets = self.collection(self.timed)
        for s, epoch in zip(sets, EPOCHS):
            with self.subTest(s.get("file")):
                reader = vtkXMLPolyDataReader()
                reader.SetFileName(os.path.join(self.timed, s.get("file")))
                reader.Update()
                poly = reader.GetOutput()
                self.assertEqual(poly.GetFieldData().GetAbstractArray("instant").GetValue(0), epoch)
                self.assertEqual(poly.GetNumberOfCells(), 5)  # one cell a seed, the one not traced empty
                cd, pd = poly.GetCellData(), poly.GetPointData()
                for name in ("type", "reason_along", "reason_against"):
                    a = cd.GetArray(name)
                    self.assertIsNotNone(a, name)
                    self.assertEqual((a.GetNumberOfTuples(), a.GetNumberOfComponents()), (5, 1), name)
                self.assertIsNone(pd.GetArray("type"))
                b = pd.GetArray("B")
                self.assertEqual((b.GetNumberOfTuples(), b.GetNumberOfComponents()), (poly.GetNumberOfPoints(), 3))
                self.assertIsNone(cd.GetArray("B"))
                types = vtk_to_numpy(cd.GetArray("type")).tolist()
                self.assertEqual(types[0], 0)   # the line at 3 Earth radii closes
                self.assertEqual(types[-1], 5)  # the seed at the origin is not traced

    def test_the_paraview_script(self):
        py_compile.compile(SCRIPT, cfile=os.path.join(self.dir.name, "script.pyc"), doraise=True)
        pvbatch = shutil.which("pvbatch")
        if not pvbatch:
            self.skipTest("ParaView (pvbatch) is not installed: the script is compiled only")
        # Debian's python3-paraview conflicts with python3-vtk9, which the project needs: pvbatch may
        # be there without its Python modules.
        probe = subprocess.run([pvbatch, "-c", "import paraview.simple"], capture_output=True, text=True, timeout=120)
        if probe.returncode != 0:
            self.skipTest("pvbatch cannot import paraview.simple (python3-paraview is not installed)")
        pvd, _ = self.collection(self.timed)
        out = os.path.join(self.dir.name, "series.png")
        # Debian's ParaView renders through X: without a display, on a virtual one (xvfb-run).
        command = [pvbatch, SCRIPT, pvd, "-o", out, "--step", "2"]
        if not os.environ.get("DISPLAY"):
            xvfb = shutil.which("xvfb-run")
            if not xvfb:
                self.skipTest("no display and no xvfb-run for ParaView's rendering")
            command = [xvfb, "-a"] + command
        r = subprocess.run(command, capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("3 time steps (instants %d" % seconds(EPOCHS[0]), r.stdout.replace(".0 ", " "))
        with open(out, "rb") as f:
            self.assertEqual(f.read(4), b"\x89PNG")


if __name__ == "__main__":
    unittest.main()
