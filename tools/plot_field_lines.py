#!/usr/bin/python3
"""Draws the field lines of a norvane or norvane-trace output into a PNG picture.

Usage: plot_field_lines.py FILE [-o PICTURE.png] [--title TEXT] [--colour-by type|distance] [--summary]
                           [--extent XMIN,XMAX,ZMIN,ZMAX] [--grid GRID]

FILE is any output of the two programs, told apart by its name and its first bytes:
- the field-line text of norvane (and of norvane-trace --format text): per line a count record (an
  integer, the number of points) and that many point records of six numbers in fixed columns of
  10 characters: x, y, z and the field bx, by, bz. Each line is the half traced along the field,
  reversed so that it ends at the seed, then the half traced against the field, starting at the
  seed: the seed is the point written twice at the junction (same position and field). Values too
  wide for their columns are written as asterisks and skipped here;
- the CSV tables of norvane-trace --format csv: the points table (line,point,x,y,z,bx,by,bz) or
  the lines table beside it (NAME.lines.csv), one row per line with its type and footpoints; either
  name may be given, both are read;
- the VTK PolyData of norvane-trace --format vtk (.vtp), read with VTK's own reader (python3-vtk9);
- a netCDF file of lines (.nc: a trajectory ragged array, points along an observation dimension and
  a row size per line), read with xarray (python3-xarray) when it is installed.

The picture has three panels:
- the x-z meridian plane of the grid's axes, seen from the side: the lines seeded within 10 degrees
  of azimuth of it, coloured by line type, in the extent of all the lines' points (the lines that
  leave the grid end on its faces: the grid's own extent, stretched grids included), or --extent;
  with --grid GRID (read with norvane's Python package) the grid's x-z box is drawn dashed and the
  panel holds it whole;
- the footpoints of the lines on two polar dials, northern and southern hemisphere, coloured by
  line type (closed, open, detached, unknown). Where the output carries them (CSV or VTK written
  with --frame), the dials are geomagnetic latitude and magnetic local time, noon up and 06 MLT to
  the right, both hemispheres seen from above the north pole; otherwise latitude and longitude in
  the grid's axes, +x up and +y to the left, labelled as such.
With --colour-by distance the footpoints are coloured by the distance of the line's seed from the z
axis instead, with a colour bar over the range of the footpoints drawn.

Line types come from the file (CSV, VTK, netCDF) or, for the text, from the ends: closed (both ends
at the Earth), open (one end at the Earth) and detached (neither). An end is at the Earth when it
lies within 1.01 Earth radii of the origin: the tracer stops a line at the first point inside the
sphere of radius 1.

--summary prints the counts (lines by type and by seed height) and draws nothing; it needs no
plotting package. A missing, unreadable or malformed file is reported on one line (exit status 2); a
file without any line too (exit status 1).
"""
import argparse
import csv
import math
import os
import sys

PROGRAM = os.path.basename(sys.argv[0]) or "plot_field_lines.py"
EARTH_END = 1.01      # an end of a line within this radius lies at the Earth
SEED_HEIGHTS = (-0.5, 0.0, 0.5)
NEAR_MERIDIAN_DEG = 10.0
KINDS = ("closed", "open", "detached", "unknown")
COLOURS = {"closed": "#1f5fbf", "open": "#e07b00", "detached": "#5a9e4b", "unknown": "#8c8c8c"}
DESCRIPTIONS = {"closed": "closed (both ends at the Earth)", "open": "open (one end at the Earth)",
                "detached": "detached (no end at the Earth)", "unknown": "unknown"}
# The type codes of norvane-trace's VTK and netCDF outputs, and the names of its CSV.
TYPE_CODES = {0: "closed", 1: "open", 2: "open", 3: "detached"}
TYPE_NAMES = {"closed": "closed", "open_north": "open", "open_south": "open", "open": "open", "detached": "detached"}


class FileError(Exception):
    """A file that cannot be read or does not have the layout of an output of norvane."""


class EmptyFile(Exception):
    """A file that holds no field line."""


class Footpoint:
    """Where a line meets the Earth: latitude and longitude in the grid's axes (degrees), and the
    geomagnetic latitude and magnetic local time (hours) when the output carries them (else NaN)."""

    def __init__(self, lat, lon, mlat=math.nan, mlt=math.nan):
        self.lat, self.lon, self.mlat, self.mlt = lat, lon, mlat, mlt


class Line:
    def __init__(self, points, seed, kind, feet):
        self.points = points      # list of (x, y, z); NaN where a value was unreadable
        self.seed = seed          # (x, y, z) of the seed
        self.kind = kind          # one of KINDS
        self.feet = feet          # list of Footpoint


def radius(p):
    r = math.sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2])
    return r if not math.isnan(r) else math.inf


def foot_of_end(p):
    """The footpoint of an end at the Earth, from its direction; None for an end at the origin (it
    has none) or with an unreadable coordinate."""
    r = radius(p)
    if not 0.0 < r < math.inf:
        return None
    return Footpoint(math.degrees(math.asin(max(-1.0, min(1.0, p[2] / r)))), math.degrees(math.atan2(p[1], p[0])))


def from_ends(points, seed):
    """A line of the text format: its type and footpoints from its two ends."""
    ends = [points[0], points[-1]] if len(points) > 1 else [points[0]]
    at_earth = [p for p in ends if radius(p) < EARTH_END]
    kind = ("detached", "open", "closed")[len(at_earth)] if len(ends) == 2 else \
        ("closed" if at_earth else "detached")
    feet = [f for f in (foot_of_end(p) for p in at_earth) if f is not None]
    return Line(points, seed, kind, feet)


def junction(points):
    """The seed of a line traced both ways: the point written twice in a row. Short steps can print
    two other neighbours alike; the junction is then the pair that lies on norvane's seed pattern
    (the first pair when none does). None when no point repeats."""
    pairs = [i for i in range(len(points) - 1) if points[i] == points[i + 1]]
    for i in pairs:
        if on_seed_pattern(points[i]):
            return points[i]
    return points[pairs[0]] if pairs else None


def on_seed_pattern(p):
    """Whether a point is one of norvane's seeds: rings of radius 2 to 20 at the heights -0.5, 0, 0.5."""
    if p[2] not in SEED_HEIGHTS:
        return False
    rho = math.hypot(p[0], p[1])
    ring = 2.0 * round(rho / 2.0)
    return 2.0 <= ring <= 20.0 and abs(rho - ring) < 1e-3


# ------------------------------------------------------------------------------------------------
# Readers
# ------------------------------------------------------------------------------------------------

def number(field, path, lineno):
    text = field.strip()
    if text.startswith("*") and text.strip("*") == "":
        return math.nan  # too wide for its field
    try:
        value = float(text)
    except ValueError:
        raise FileError("%s, line %d: '%s' is not a number" % (path, lineno, field.strip())) from None
    return value


def read_text(path, data):
    """The lines of a field-line text file, in the order written."""
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as e:
        raise FileError("%s is not a field-line file (byte %d is not ASCII text)" % (path, e.start + 1)) from None
    records = text.splitlines()
    lines = []
    n = 0
    while n < len(records):
        count_text = records[n].strip()
        if not count_text.lstrip("+-").isdigit() or int(count_text) < 1:
            raise FileError("%s, line %d: expected a count record (a positive integer), found '%s'"
                            % (path, n + 1, records[n].strip()[:40]))
        count = int(count_text)
        body = records[n + 1:n + 1 + count]
        if len(body) != count:
            raise FileError("%s, line %d: the field line announces %d points, the file ends after %d"
                            % (path, n + 1, count, len(body)))
        points = []
        for k, rec in enumerate(body):
            rec = rec.rstrip()
            if len(rec) != 60:
                raise FileError("%s, line %d: a point record is six numbers of 10 characters (60 in all), "
                                "found %d characters" % (path, n + 2 + k, len(rec)))
            try:  # the field is read only to check it
                point = (float(rec[0:10]), float(rec[10:20]), float(rec[20:30]))
                float(rec[30:40]), float(rec[40:50]), float(rec[50:60])
            except ValueError:  # asterisks or a malformed number: field by field
                point = tuple([number(rec[c:c + 10], path, n + 2 + k) for c in range(0, 60, 10)][:3])
            points.append(point)
        seed = junction(points)
        if seed is None:
            raise FileError("%s, line %d: the field line of %d points has no seed (no point written twice in a row)"
                            % (path, n + 1, count))
        lines.append(from_ends(points, seed))
        n += 1 + count
    return lines


def csv_value(text):
    try:
        return float(text) if text != "" else math.nan
    except ValueError:
        return None


def kind_of(value):
    """A line type of the outputs (a name or a code) as one of KINDS."""
    if isinstance(value, bytes):
        value = value.decode("ascii", "replace")
    if isinstance(value, str):
        name = value.strip().lower()
        if name.lstrip("-").isdigit():
            return TYPE_CODES.get(int(name), "unknown")
        return TYPE_NAMES.get(name, "unknown")
    try:
        return TYPE_CODES.get(int(value), "unknown")
    except (TypeError, ValueError, OverflowError):
        return "unknown"


def feet_of(columns, end_names=("along", "against")):
    """The footpoints of a line from its foot_<end>_<lat|lon|mlat|mlt> values (a dict of floats; an
    absent column or NaN is no value): one per end with a latitude or a geomagnetic latitude."""
    feet = []
    for end in end_names:
        get = lambda c: columns.get("foot_%s_%s" % (end, c), math.nan)  # noqa: E731
        f = Footpoint(get("lat"), get("lon"), get("mlat"), get("mlt"))
        if not (math.isnan(f.lat) and math.isnan(f.mlat)):
            feet.append(f)
    return feet


def companion_paths(path):
    """(points table, lines table) of a CSV output given either name."""
    if path.endswith(".lines.csv"):
        return path[:-len(".lines.csv")] + ".csv", path
    return path, (path[:-4] if path.endswith(".csv") else path) + ".lines.csv"


def read_csv_table(path):
    try:
        with open(path, newline="", encoding="ascii") as f:
            rows = list(csv.reader(f))
    except OSError as e:
        raise FileError("cannot read %s: %s" % (path, e.strerror or e)) from None
    except (UnicodeDecodeError, csv.Error) as e:
        raise FileError("%s is not a CSV table of norvane-trace (%s)" % (path, e)) from None
    if not rows:
        return [], []
    return rows[0], rows[1:]


def read_csv(path):
    points_path, lines_path = companion_paths(path)
    header, rows = read_csv_table(points_path)
    if not header:
        raise EmptyFile()
    need = ("line", "x", "y", "z")
    if any(c not in header for c in need):
        raise FileError("%s: the points table's header has no column %s (found '%s')"
                        % (points_path, ", ".join(c for c in need if c not in header), ",".join(header)[:80]))
    col = [header.index(c) for c in need]
    by_line = {}
    order = []
    for k, row in enumerate(rows):
        try:
            ident = row[col[0]]
            p = tuple(csv_value(row[c]) for c in col[1:])
        except IndexError:
            p = (None,)
        if None in p:
            raise FileError("%s, line %d: expected %d values with numbers for x, y, z, found '%s'"
                            % (points_path, k + 2, len(header), ",".join(row)[:80]))
        if ident not in by_line:
            by_line[ident] = []
            order.append(ident)
        by_line[ident].append(p)
    info = {}
    if os.path.exists(lines_path):
        lheader, lrows = read_csv_table(lines_path)
        if "line" not in lheader:
            raise FileError("%s: the lines table's header has no column line (found '%s')"
                            % (lines_path, ",".join(lheader)[:80]))
        for k, row in enumerate(lrows):
            if len(row) != len(lheader):
                raise FileError("%s, line %d: expected %d values, found %d" % (lines_path, k + 2, len(lheader), len(row)))
            values = dict(zip(lheader, row))
            numbers = {c: csv_value(v) for c, v in values.items() if c.startswith("foot_")}
            ident = values["line"]
            if "points" in values and ident in by_line and values["points"] != str(len(by_line[ident])):
                raise FileError("%s, line %d: line %s has %s points, the points table %s holds %d"
                                % (lines_path, k + 2, ident, values["points"], points_path, len(by_line[ident])))
            info[ident] = (kind_of(values.get("type", "")),
                           {c: (v if v is not None else math.nan) for c, v in numbers.items()})
    elif path == lines_path:
        raise FileError("cannot read %s: the points table of %s is missing" % (points_path, lines_path))
    lines = []
    for ident in order:
        points = by_line[ident]
        seed = junction(points) or points[0]
        if ident in info:
            kind, feet = info[ident]
            lines.append(Line(points, seed, kind, feet_of(feet)))
        else:
            lines.append(from_ends(points, seed))
    return lines


def read_vtk(path):
    try:
        from vtkmodules.util.numpy_support import vtk_to_numpy
        from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
    except ImportError:
        raise FileError("cannot read %s: VTK files need VTK's Python modules; install python3-vtk9" % path) from None
    from vtkmodules.vtkCommonCore import vtkLogger, vtkOutputWindow, vtkStringOutputWindow
    # VTK's messages collected here instead of printed: the first error is the file's.
    vtkLogger.SetStderrVerbosity(vtkLogger.VERBOSITY_OFF)
    messages = vtkStringOutputWindow()
    vtkOutputWindow.SetInstance(messages)
    reader = vtkXMLPolyDataReader()
    if not reader.CanReadFile(path):
        raise FileError("%s is not a VTK XML PolyData file" % path)
    reader.SetFileName(path)
    reader.Update()
    errors = [ln for ln in messages.GetOutput().splitlines() if ln.startswith("vtk") and "): " in ln]
    if "ERROR:" in messages.GetOutput():
        raise FileError("%s: VTK's reader failed: %s" % (path, errors[0].split("): ", 1)[1] if errors else "error"))
    poly = reader.GetOutput()
    if poly is None or poly.GetPoints() is None or poly.GetNumberOfLines() == 0:
        raise EmptyFile()
    xyz = vtk_to_numpy(poly.GetPoints().GetData()).astype(float).tolist()
    cells = poly.GetLines()
    offsets = vtk_to_numpy(cells.GetOffsetsArray()).tolist()
    conn = vtk_to_numpy(cells.GetConnectivityArray()).tolist()
    cd = poly.GetCellData()

    def cell_array(name):
        a = cd.GetArray(name)
        return vtk_to_numpy(a).tolist() if a is not None else None

    types = cell_array("type")
    seeds = cell_array("seed_point")
    foot = {}
    for end in ("along", "against"):
        for c in ("lat", "lon", "mlat", "mlt"):
            a = cell_array("foot_%s_%s" % (end, c))
            if a is not None:
                foot["foot_%s_%s" % (end, c)] = a
    lines = []
    for i in range(len(offsets) - 1):
        points = [tuple(xyz[j]) for j in conn[offsets[i]:offsets[i + 1]]]
        if not points:
            continue
        seed = tuple(seeds[i]) if seeds is not None else (junction(points) or points[0])
        if types is None:
            lines.append(from_ends(points, seed))
        else:
            lines.append(Line(points, seed, kind_of(types[i]), feet_of({c: float(v[i]) for c, v in foot.items()})))
    return lines


def read_netcdf(path):
    """A CF trajectory ragged array: one variable with a `sample_dimension` attribute (the row size
    of each line, `rowSize` by custom) and the positions x, y, z along the observation dimension."""
    try:
        import xarray
    except ImportError:
        raise FileError("cannot read %s: netCDF files need xarray; install python3-xarray" % path) from None
    try:
        ds = xarray.open_dataset(path, decode_times=False)
    except Exception as e:  # the backends raise many kinds
        raise FileError("cannot read %s as netCDF: %s" % (path, e)) from None
    with ds:
        sizes = [v for v in ds.variables.values() if "sample_dimension" in v.attrs] or \
            [ds.variables[n] for n in ("rowSize", "row_size") if n in ds.variables]
        missing = [c for c in ("x", "y", "z") if c not in ds.variables]
        if not sizes or missing:
            raise FileError("%s is not a netCDF file of lines (a trajectory ragged array with a row size per "
                            "line and x, y, z per point): %s" % (
                                path, "no row size variable" if not sizes else "no variable " + ", ".join(missing)))
        counts = [int(c) for c in sizes[0].values.ravel()]
        xyz = list(zip(*(ds.variables[c].values.astype(float).ravel().tolist() for c in ("x", "y", "z"))))
        if sum(counts) != len(xyz):
            raise FileError("%s: the row sizes add up to %d points, the file holds %d" % (path, sum(counts), len(xyz)))
        nlines = len(counts)

        def per_line(name):
            v = ds.variables.get(name)
            if v is None or v.size != nlines:
                return None
            return v.values.ravel().tolist()

        types = per_line("type")
        foot = {}
        for end in ("along", "against"):
            for c in ("lat", "lon", "mlat", "mlt"):
                a = per_line("foot_%s_%s" % (end, c))
                if a is not None:
                    foot["foot_%s_%s" % (end, c)] = a
    if not counts:
        raise EmptyFile()
    lines = []
    start = 0
    for i, n in enumerate(counts):
        points = xyz[start:start + n]
        start += n
        if not points:
            continue
        seed = junction(points) or points[0]
        if types is None:
            lines.append(from_ends(points, seed))
        else:
            lines.append(Line(points, seed, kind_of(types[i]), feet_of({c: float(v[i]) for c, v in foot.items()})))
    return lines


def read_lines(path):
    """The field lines of any output, in the order written. Raises FileError, EmptyFile."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
    except OSError as e:
        raise FileError("cannot read %s: %s" % (path, e.strerror or e)) from None
    name = path.lower()
    if name.endswith(".vtp") or head.lstrip().startswith((b"<?xml", b"<VTKFile")):
        lines = read_vtk(path)
    elif name.endswith(".nc") or head.startswith((b"CDF\x01", b"CDF\x02", b"\x89HDF")):
        lines = read_netcdf(path)
    elif name.endswith(".csv") or head.startswith(b"line,"):
        lines = read_csv(path)
    else:
        with open(path, "rb") as f:
            lines = read_text(path, f.read())
    if not lines:
        raise EmptyFile()
    return lines


# ------------------------------------------------------------------------------------------------
# Counts and picture
# ------------------------------------------------------------------------------------------------

def counts(lines):
    by_kind = {k: sum(1 for ln in lines if ln.kind == k) for k in KINDS}
    by_height = {h: sum(1 for ln in lines if ln.seed[2] == h) for h in SEED_HEIGHTS}
    return by_kind, by_height


def summary_text(path, lines):
    by_kind, by_height = counts(lines)
    other = len(lines) - sum(by_height.values())
    heights = ", ".join("z = %s: %d" % ("%+.1f" % h if h else "0", c) for h, c in by_height.items())
    text = "%s: %d field lines: %d closed, %d open, %d detached" % (
        path, len(lines), by_kind["closed"], by_kind["open"], by_kind["detached"])
    if by_kind["unknown"]:
        text += ", %d unknown" % by_kind["unknown"]
    text += "\nseeds at %s" % heights
    if other:
        text += ", elsewhere: %d" % other
    return text


def segments(points, i, j):
    return [(p[i], p[j]) for p in points if not (math.isnan(p[i]) or math.isnan(p[j]))]


def colour_range(values):
    """The range of a colour bar over `values`: their least and greatest (one unit around a single
    value), so that the bar spans the data drawn and no more."""
    lo, hi = min(values), max(values)
    if lo == hi:
        lo, hi = lo - 0.5, hi + 0.5
    return lo, hi


def has_magnetic_feet(lines):
    """Whether the footpoints carry geomagnetic latitude and local time (outputs written with a frame)."""
    return any(not math.isnan(f.mlat) and not math.isnan(f.mlt) for ln in lines for f in ln.feet)


def dial_points(lines, magnetic):
    """The footpoints to draw, per hemisphere: lists of (angle in radians, colatitude in degrees, line)."""
    north, south = [], []
    for ln in lines:
        for f in ln.feet:
            lat, angle = (f.mlat, f.mlt * 15.0) if magnetic else (f.lat, f.lon)
            if math.isnan(lat) or math.isnan(angle):
                continue
            (north if lat >= 0.0 else south).append((math.radians(angle), 90.0 - abs(lat), ln))
    return north, south


def extent_of(lines):
    """The x-z extent of the meridian panel: that of the lines' points (the lines that leave the grid
    end at its faces, so this is the grid's own extent, stretched grids included), the Earth always in
    it, 3 % around: (xmin, xmax, zmin, zmax)."""
    xs = [p[0] for ln in lines for p in ln.points if not math.isnan(p[0])]
    zs = [p[2] for ln in lines for p in ln.points if not math.isnan(p[2])]
    x0, x1 = min(xs + [-1.5]), max(xs + [1.5])
    z0, z1 = min(zs + [-1.5]), max(zs + [1.5])
    px, pz = 0.03 * (x1 - x0), 0.03 * (z1 - z0)
    return x0 - px, x1 + px, z0 - pz, z1 + pz


def grid_box(path):
    """The x-z extent of a grid file (its outer node planes), through norvane's Python package."""
    try:
        import norvane
    except ImportError:
        raise FileError("--grid needs norvane's Python package (PYTHONPATH=build/python)") from None
    try:
        x, _, z = norvane.Grid.open(path).node_axes()
    except Exception as e:  # the package's own errors name the file
        raise FileError("cannot read the grid %s: %s" % (path, one_line(e) or type(e).__name__)) from None
    return float(x[0]), float(x[-1]), float(z[0]), float(z[-1])


def union(a, b):
    """The extent holding both extents; the second padded by 3 %."""
    px, pz = 0.03 * (b[1] - b[0]), 0.03 * (b[3] - b[2])
    return min(a[0], b[0] - px), max(a[1], b[1] + px), min(a[2], b[2] - pz), max(a[3], b[3] + pz)


def draw_meridian(side, lines, extent, box=None):
    """The x-z meridian plane: the lines seeded within NEAR_MERIDIAN_DEG of it, coloured by type, in
    `extent` (xmin, xmax, zmin, zmax), and the grid's box (dashed) where given; returns the lines drawn."""
    from matplotlib.collections import LineCollection
    from matplotlib.patches import Circle, Rectangle

    # The open, detached and unknown lines drawn first.
    near = []
    for ln in lines:
        azimuth = math.degrees(math.atan2(ln.seed[1], ln.seed[0]))
        if min(abs(azimuth), 180.0 - abs(azimuth)) <= NEAR_MERIDIAN_DEG + 0.01:  # the printed seed's rounding
            near.append(ln)
    order = {"unknown": 0, "detached": 1, "open": 2, "closed": 3}
    near.sort(key=lambda ln: order[ln.kind])
    side.add_collection(LineCollection([segments(ln.points, 0, 2) for ln in near],
                                       colors=[COLOURS[ln.kind] for ln in near], linewidths=0.6))
    side.add_patch(Circle((0, 0), 1.0, facecolor="#d8d8d8", edgecolor="black", linewidth=0.6, zorder=3))
    if box:
        side.add_patch(Rectangle((box[0], box[2]), box[1] - box[0], box[3] - box[2], fill=False, linestyle="--",
                                 edgecolor="0.4", linewidth=0.8))
    side.set_xlim(extent[0], extent[1])
    side.set_ylim(extent[2], extent[3])
    side.set_aspect("equal")
    side.set_xlabel("x (grid axes, Earth radii)")
    side.set_ylabel("z (grid axes, Earth radii)")
    side.set_title("x-z meridian plane: %d lines seeded within %g\u00b0 of it" % (len(near), NEAR_MERIDIAN_DEG))
    side.grid(True, linewidth=0.3, alpha=0.5)
    return near


def draw(path, lines, output, title, colour_by, extent=None, box=None):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D

    fig = plt.figure(figsize=(16, 7), constrained_layout=True)
    grid = fig.add_gridspec(2, 3, width_ratios=[2.2, 1, 1], height_ratios=[1, 0.08])
    side = fig.add_subplot(grid[0, 0])
    north = fig.add_subplot(grid[0, 1], projection="polar")
    south = fig.add_subplot(grid[0, 2], projection="polar")

    near = draw_meridian(side, lines, extent or (union(extent_of(lines), box) if box else extent_of(lines)), box)

    # Footpoints on dials: magnetic latitude and local time where every file's line carries them.
    magnetic = has_magnetic_feet(lines)
    hemispheres = dial_points(lines, magnetic)
    distance = lambda ln: math.hypot(ln.seed[0], ln.seed[1])  # noqa: E731
    drawn = [distance(ln) for half in hemispheres for _, _, ln in half]
    cmap = plt.get_cmap("viridis")
    norm = matplotlib.colors.Normalize(*colour_range(drawn)) if colour_by == "distance" and drawn else None
    colat_max = max([c for half in hemispheres for _, c, _ in half], default=0.0)
    for ax, half, name in ((north, hemispheres[0], "northern"), (south, hemispheres[1], "southern")):
        for kind in KINDS:
            sel = [(a, c, ln) for a, c, ln in half if ln.kind == kind]
            if not sel:
                continue
            colours = [cmap(norm(distance(ln))) for _, _, ln in sel] if norm else COLOURS[kind]
            ax.scatter([a for a, _, _ in sel], [c for _, c, _ in sel], s=7, c=colours,
                       marker="o" if kind == "closed" else "x", linewidths=0 if kind == "closed" else 0.8)
        ax.set_ylim(0, min(90.0, max(10.0, 10.0 * math.ceil(colat_max / 10.0))))
        ax.tick_params(labelsize=8)
        if magnetic:
            ax.set_theta_zero_location("S")   # midnight down, noon up
            ax.set_theta_direction(1)          # 06 MLT to the right
            ax.set_xticks([math.radians(15.0 * h) for h in range(0, 24, 3)])
            ax.set_xticklabels(["%02d" % h for h in range(0, 24, 3)])
            heading = "%s hemisphere: %d footpoints\nMLAT (rings: 90\u00b0 - |MLAT|), MLT (hours, noon up)" % (
                name, len(half))
        else:
            ax.set_theta_zero_location("N")   # +x up
            ax.set_theta_direction(1)          # +y to the left
            heading = ("%s hemisphere (z \u2265 0 of the grid's axes): %d footpoints" if name == "northern" else
                       "%s hemisphere (z < 0 of the grid's axes): %d footpoints") % (name, len(half))
            heading += "\nlatitude (rings: 90\u00b0 - |lat|) and longitude\nin the grid's axes (+x up, +y left)"
        ax.set_title(heading, fontsize=9)
    report = "footpoints: %d north, %d south, on %s" % (
        len(hemispheres[0]), len(hemispheres[1]),
        "MLAT/MLT dials" if magnetic else "latitude/longitude dials in the grid's axes")
    if norm:
        report += "; colour bar %g to %g Earth radii" % (norm.vmin, norm.vmax)
        fig.colorbar(matplotlib.cm.ScalarMappable(norm=norm, cmap=cmap), ax=[north, south], shrink=0.7,
                     location="bottom", label="footpoints: distance of the seed from the z axis (Earth radii)")

    by_kind, _ = counts(lines)
    shown = [k for k in KINDS if k != "unknown" or by_kind[k]]
    handles = [Line2D([0], [0], color=COLOURS[k], linewidth=2) for k in shown]
    labels = ["%s: %d" % (DESCRIPTIONS[k], by_kind[k]) for k in shown]
    legend_ax = fig.add_subplot(grid[1, :])
    legend_ax.axis("off")
    legend_ax.legend(handles, labels, loc="center", ncol=len(shown), frameon=False)
    fig.suptitle(title or "%s: %d field lines" % (path, len(lines)))
    fig.savefig(output, dpi=110)
    plt.close(fig)
    return report


def one_line(error):
    """The first line of an error's message (the packages' own can run over several)."""
    text = str(error).strip()
    return text.splitlines()[0] if text else ""


def extent_option(text):
    try:
        values = [float(v) for v in text.split(",")]
    except ValueError:
        values = []
    if len(values) != 4 or not all(math.isfinite(v) for v in values) or not (values[0] < values[1] and values[2] < values[3]):
        raise argparse.ArgumentTypeError("--extent takes XMIN,XMAX,ZMIN,ZMAX, each minimum below its maximum")
    return tuple(values)


def main():
    parser = argparse.ArgumentParser(description="Draws an output of norvane or norvane-trace (text, CSV, VTK "
                                                 "PolyData, netCDF) into a PNG picture.")
    parser.add_argument("file", help="field-line file: text, CSV (points or lines table), .vtp or .nc")
    parser.add_argument("-o", "--output", default="field_lines.png", help="picture to write (PNG)")
    parser.add_argument("--title", default=None, help="title of the picture")
    parser.add_argument("--colour-by", choices=("type", "distance"), default="type",
                        help="footpoint colours: the line type (default) or the seed's distance from the z axis")
    parser.add_argument("--summary", action="store_true", help="print the counts only, draw nothing")
    parser.add_argument("--extent", type=extent_option, default=None, metavar="XMIN,XMAX,ZMIN,ZMAX",
                        help="the meridian panel's extent, Earth radii (default: that of the lines)")
    parser.add_argument("--grid", default=None, help="the grid file: its x-z extent drawn (dashed) and shown whole")
    args = parser.parse_args()

    try:
        lines = read_lines(args.file)
    except FileError as e:
        print("%s: %s" % (PROGRAM, one_line(e)), file=sys.stderr)
        return 2
    except EmptyFile:
        print("%s: %s holds no field line: nothing to draw" % (PROGRAM, args.file), file=sys.stderr)
        return 1
    except Exception as e:  # whatever a reader meets in a damaged file: one line, no traceback
        print("%s: cannot read %s: %s" % (PROGRAM, args.file, one_line(e) or type(e).__name__), file=sys.stderr)
        return 2
    print(summary_text(args.file, lines))
    if args.summary:
        return 0
    try:
        box = grid_box(args.grid) if args.grid else None
    except FileError as e:
        print("%s: %s" % (PROGRAM, one_line(e)), file=sys.stderr)
        return 2
    try:
        print(draw(args.file, lines, args.output, args.title, args.colour_by, args.extent, box))
    except ImportError as e:
        print("%s: cannot draw without matplotlib (%s); install python3-matplotlib" % (PROGRAM, e), file=sys.stderr)
        return 2
    except OSError as e:
        print("%s: cannot write %s: %s" % (PROGRAM, args.output, e.strerror or e), file=sys.stderr)
        return 2
    print("picture: %s" % args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
