"""norvane-trace's .vtp read back with VTK's own XML reader: the same lines, points and field
values as the text output, the cell data of every line, and an empty line for each seed not traced.

Usage: test_norvane_trace_vtk.py NORVANE_TRACE GEN_GRID
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy


def text_lines(path):
    """The point records of every line of a field-line text file."""
    lines = []
    with open(path) as f:
        recs = f.read().splitlines()
    i = 0
    while i < len(recs):
        n = int(recs[i])
        lines.append(recs[i + 1:i + 1 + n])
        i += 1 + n
    return lines


def record(p, b):
    return "".join("%10.4f" % float(v) for v in p) + "".join("%10.1f" % float(v) for v in b)


def main():
    trace, gen_grid = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.dat")
        subprocess.run([gen_grid, "--n", "32", "--field", "0,0,-20", "--hole-radius", "1.5",
                        "--hole-fraction", "0.02", "-o", grid], check=True, stdout=subprocess.DEVNULL)
        # Seeds on the equator from 2 to 18 Earth radii: closed, open and detached lines.
        seeds = os.path.join(d, "seeds.csv")
        with open(seeds, "w") as f:
            f.write("latitude,longitude,radius\n")
            for r in range(2, 19, 2):
                for lon in range(0, 360, 30):
                    f.write("%d,%d,%d\n" % (0 if r > 2 else 60, lon, r if r > 2 else 1.2))
            f.write("0,0,30\n0,0,0.5\n")  # outside the grid, inside r0: not traced
        txt, vtp = os.path.join(d, "g.txt"), os.path.join(d, "g.vtp")
        subprocess.run([trace, "-q", "--seeds-latlon", seeds, grid, "-o", txt], check=True)
        subprocess.run([trace, "-q", "--seeds-latlon", seeds, "--format", "vtk", "--frame", "gsm", grid, "-o", vtp],
                       check=True)

        reader = vtk.vtkXMLPolyDataReader()
        reader.SetFileName(vtp)
        reader.Update()
        poly = reader.GetOutput()
        lines = text_lines(txt)
        npoints = sum(len(l) for l in lines)
        if poly.GetNumberOfLines() != len(lines) + 2:
            failures.append("lines: %d in the .vtp, %d in the text and 2 not traced" % (poly.GetNumberOfLines(),
                                                                                        len(lines)))
        if poly.GetNumberOfPoints() != npoints:
            failures.append("points: %d in the .vtp, %d in the text" % (poly.GetNumberOfPoints(), npoints))
        pts = vtk_to_numpy(poly.GetPoints().GetData())
        b = vtk_to_numpy(poly.GetPointData().GetArray("B"))
        cells = poly.GetLines()
        offsets = vtk_to_numpy(cells.GetOffsetsArray())
        conn = vtk_to_numpy(cells.GetConnectivityArray())
        for li, recs in enumerate(lines[:len(offsets) - 3]):
            ids = conn[offsets[li]:offsets[li + 1]]
            if len(ids) != len(recs):
                failures.append("line %d: %d points in the .vtp, %d in the text" % (li, len(ids), len(recs)))
                continue
            for k, pid in enumerate(ids):
                if record(pts[pid], b[pid]) != recs[k]:
                    failures.append("line %d point %d: %r against %r" % (li, k, record(pts[pid], b[pid]), recs[k]))
                    break
            if len(failures) > 5:
                break
        cd = poly.GetCellData()
        for name in ("seed", "seed_point", "type", "limit_along", "limit_against", "foot_along_lat",
                     "foot_against_lon", "foot_along_mlat", "foot_along_mlt", "foot_against_glat",
                     "reason_along", "reason_against", "equator", "eq_b", "eq_r"):
            a = cd.GetArray(name)
            if a is None or a.GetNumberOfTuples() != len(lines) + 2:
                failures.append("cell data %s missing or of the wrong length" % name)
        types = vtk_to_numpy(cd.GetArray("type"))
        if not set(types.tolist()) <= {0, 1, 2, 3, 4, 5} or 0 not in types or 3 not in types:
            failures.append("types %r" % sorted(set(types.tolist())))
        # The two seeds not traced: the last cells, empty, type 5, reasons left_grid (1) and
        # reached_r0 (0); every line that reached r0 at an end has its footpoint there.
        along = vtk_to_numpy(cd.GetArray("reason_along"))
        against = vtk_to_numpy(cd.GetArray("reason_against"))
        if types[-2:].tolist() != [5, 5] or along[-2:].tolist() != [1, 0] or against[-2:].tolist() != [1, 0]:
            failures.append("seeds not traced: types %r, reasons %r %r" % (types[-2:], along[-2:], against[-2:]))
        if offsets[-1] != offsets[-2] or offsets[-2] != offsets[-3]:
            failures.append("the cells of seeds not traced are not empty")
        lat = vtk_to_numpy(cd.GetArray("foot_along_lat"))
        if (np.isnan(lat) != (along != 0))[types != 5].any():
            failures.append("footpoints where the half along the field did not reach r0, or none where it did")
        # The equatorial crossing: eq_r the distance of the point, NaN exactly for the seeds not traced.
        eq = vtk_to_numpy(cd.GetArray("equator"))
        eq_r = vtk_to_numpy(cd.GetArray("eq_r"))
        if np.isnan(eq_r).tolist() != (types == 5).tolist():
            failures.append("equatorial crossings missing on lines or present for seeds not traced")
        elif not np.allclose(np.linalg.norm(eq[types != 5], axis=1), eq_r[types != 5], rtol=1e-6):  # float rounding
            failures.append("eq_r is not the distance of the equatorial crossing")
        seeds = vtk_to_numpy(cd.GetArray("seed"))
        if list(seeds) != sorted(seeds) or seeds[-1] != 9 * 12 + 1:
            failures.append("seed indices not in sweep order")
        if any(n.startswith(".norvane-partial") for n in os.listdir(d)):
            failures.append("a temporary file is left")
    for f in failures:
        print("FAIL:", f)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
