#!/usr/bin/python3
"""Tests of tools/plot_field_lines.py: reading a field-line file (seeds, topology, counts) and its
messages for files it cannot use. Run by CTest with Debian's python3; the drawing case needs
matplotlib and is skipped without it."""
import os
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


# A closed line seeded at (2, 0, 0): its minus half ends at the Earth and, near the seed, has two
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

    def test_empty_file_warns(self):
        path = self.write("empty.dat", data=b"")
        r = self.run_tool(path, "--summary")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, "plot_field_lines.py: warning: %s holds no field line\n" % path)
        self.assertTrue(r.stdout.startswith("%s: 0 field lines" % path))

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


if __name__ == "__main__":
    unittest.main()
