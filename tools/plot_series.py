#!/usr/bin/python3
"""Draws the maps of a series of grids against time (installed as norvane-plot-series).

Usage:
  plot_series.py flux FLUX.csv... [-o flux.png]
  plot_series.py boundary OCB.csv... [--mlt 0,6,12,18] [--hemisphere north|south] [-o boundary.png]
  plot_series.py footprint FOOTPRINTS.csv... --ocb OCB.csv... [--hemisphere north|south] [-o footprint.png]
  plot_series.py tracks FOOTPRINTS.csv --ocb OCB.csv [--marks N] [-o tracks.png]
  plot_series.py animate --ocb OCB.csv [--footprints FOOTPRINTS.csv] [--lines SERIES.pvd | --lines FILE...]
                 [-o movie.mp4 | movie.gif | FRAMES_DIR]

Every command takes --label (one per run, in order; default the file's name), --title and --lat-min.

- flux: the open flux, north and south (its magnitude, GWb), and the polar-cap areas (million km^2)
  of `norvane-trace ocb`'s flux tables (OCB.flux.csv; OCB.csv names the same run) against the grids'
  times. Several tables are several runs, overlaid.
- boundary: the latitude of the open-closed boundary at each MLT of --mlt against time. A sector's
  boundary is its change from closed to open lines (poleward; the most poleward one where a patchy
  meridian has several); at an MLT between two sector centres it is interpolated linearly between
  them, and missing where either has none.
- footprint: a spacecraft's footprint (`norvane-trace footprints`) in one hemisphere, its MLAT and MLT
  against time, each sample coloured by its line type, with the boundary at the sample's MLT in the
  sample's grid beside it (weighted between the two grids of --time-interpolation linear). The type of
  every sample is also shown as a strip, so that samples without a footprint in the hemisphere (open
  to the other one, detached) are seen. --ocb gives the boundary table of each run, in order.
- tracks: the footprint tracks on the MLAT/MLT dials, samples coloured by time and labelled with their
  time every --marks samples; the boundary of every grid the samples were traced in, in the colour
  of its time, and at every sample a tick on the boundary of its own grid at its MLT.
- animate: one frame per grid of the boundary table: the boundary on the dials, the footprints of the
  samples traced in that grid (and the track before them, faint) and, with --lines, that grid's field
  lines in the x-z plane in the extent of the lines (one file a grid, in order, or the .pvd collection
  of norvane-trace --format vtk). A .mp4 is written with matplotlib's ffmpeg writer where ffmpeg is
  installed, a .gif with its Pillow writer; any other output, or a .mp4 without ffmpeg, is a directory
  of PNG frames (frame_0000.png ...).

Times come from the tables (`time` of the flux table, the `--grid-time` of ocb; the samples' own
times); without them the grids are drawn in order against their number. Pictures are written under a
temporary name, then renamed. A table that cannot be read or lacks a column is reported on one line
naming it (exit status 2); a table without anything to draw too (exit status 1).
"""
import argparse
import csv
import datetime
import math
import os
import shutil
import sys

PROGRAM = os.path.basename(sys.argv[0]) or "plot_series.py"
FLUX_COLUMNS = ("grid", "time", "open_flux_north_Wb", "open_flux_south_Wb", "polar_cap_north_km2",
                "polar_cap_south_km2")
OCB_COLUMNS = ("grid", "sector", "mlt", "hemisphere", "mlat", "equatorward", "poleward")
FOOT_COLUMNS = ("time", "grid", "type", "north_mlat", "north_mlt", "south_mlat", "south_mlt")
TYPE_COLOURS = {"closed": "#1f5fbf", "open_north": "#e07b00", "open_south": "#c0392b", "other": "#8c8c8c"}
RUN_STYLES = ("-", "--", ":", "-.")
RUN_MARKERS = ("o", "s", "^", "D", "v")


class TableError(Exception):
    """A table that cannot be read or lacks the columns the plots need."""


class NothingToDraw(Exception):
    """Tables that hold nothing the plot could show."""


# ------------------------------------------------------------------------------------------------
# Tables
# ------------------------------------------------------------------------------------------------

def read_table(path, columns):
    try:
        with open(path, newline="", encoding="utf-8") as f:
            reader = csv.DictReader(f)
            rows = list(reader)
            header = reader.fieldnames or []
    except OSError as e:
        raise TableError("%s: cannot be read: %s" % (path, e.strerror or e)) from None
    except (UnicodeDecodeError, csv.Error) as e:
        raise TableError("%s: not a CSV table (%s)" % (path, e)) from None
    missing = [c for c in columns if c not in header]
    if missing:
        raise TableError("%s: not a table of norvane-trace's maps (missing column %s)" % (path, ", ".join(missing)))
    for i, r in enumerate(rows, start=2):
        if None in r or None in r.values():
            raise TableError("%s, line %d: expected %d values" % (path, i, len(header)))
    return rows


def number(text, path, line, column):
    if text == "":
        return math.nan
    try:
        return float(text)
    except ValueError:
        raise TableError("%s, line %d: %s \"%s\" is not a number" % (path, line, column, text)) from None


def instant(text, path, line):
    """A time of the tables (ISO 8601 UT) as a naive datetime; None where the table has none."""
    if text == "":
        return None
    try:
        return datetime.datetime.fromisoformat(text.rstrip("Z"))
    except ValueError:
        raise TableError("%s, line %d: time \"%s\" is not an ISO 8601 time" % (path, line, text)) from None


def flux_path(path):
    """The flux table of a run given by either of its names (OCB.csv or OCB.flux.csv)."""
    if path.endswith(".flux.csv"):
        return path
    return (path[:-4] if path.endswith(".csv") else path) + ".flux.csv"


def boundary_path(path):
    return path[:-len(".flux.csv")] + ".csv" if path.endswith(".flux.csv") else path


class Run:
    """The tables of one ocb run: per grid (in order) its time and boundary."""

    def __init__(self, path, label, need_boundary):
        self.label = label
        self.grids = []      # names, in the table's order
        self.times = {}      # grid -> datetime or None
        self.flux = {}       # grid -> dict of numbers
        self.changes = {}    # (grid, hemisphere) -> {sector: [(mlt, |mlat|, equatorward, poleward)]}
        self.sectors = {}    # grid -> number of sectors
        fpath = flux_path(path)
        if os.path.exists(fpath) or path.endswith(".flux.csv"):
            for i, r in enumerate(read_table(fpath, FLUX_COLUMNS), start=2):
                g = r["grid"]
                self.grids.append(g)
                self.times[g] = instant(r["time"], fpath, i)
                self.flux[g] = {c: number(r[c], fpath, i, c) for c in FLUX_COLUMNS[2:]}
        if need_boundary:
            bpath = boundary_path(path)
            for i, r in enumerate(read_table(bpath, OCB_COLUMNS), start=2):
                g = r["grid"]
                if g not in self.times:
                    self.grids.append(g)
                    self.times[g] = None
                sector = number(r["sector"], bpath, i, "sector")
                mlt = number(r["mlt"], bpath, i, "mlt")
                mlat = number(r["mlat"], bpath, i, "mlat")
                if not (sector >= 0 and 0.0 < mlt < 24.0 and abs(mlat) <= 90.0):
                    raise TableError("%s, line %d: sector %s at MLT %s, MLAT %s out of range"
                                     % (bpath, i, r["sector"], r["mlt"], r["mlat"]))
                self.sectors[g] = max(self.sectors.get(g, 1), int(round(24.0 * (sector + 0.5) / mlt)))
                self.changes.setdefault((g, r["hemisphere"]), {}).setdefault(int(sector), []).append(
                    (mlt, abs(mlat), r["equatorward"], r["poleward"]))
        if not self.grids:
            raise NothingToDraw("%s holds no grid" % path)

    def timed(self):
        return all(self.times[g] is not None for g in self.grids)

    def axis(self):
        """The grids' places on the time axis: their times, or their numbers where a time is missing."""
        return [self.times[g] for g in self.grids] if self.timed() else list(range(len(self.grids)))

    def sector_lat(self, grid, hemisphere, sector):
        """(MLT, |MLAT|) of a sector's boundary: its most poleward closed-to-open change; None without."""
        rows = self.changes.get((grid, hemisphere), {}).get(sector, [])
        lats = [(m, lat) for m, lat, eq, pole in rows if (eq, pole) == ("closed", "open")]
        return max(lats, key=lambda q: q[1]) if lats else None

    def boundary_at(self, grid, hemisphere, mlt):
        """The boundary's |MLAT| at an MLT: linear between the two sector centres around it; NaN where
        either has no boundary or the grid is not in the table."""
        n = self.sectors.get(grid)
        if n is None or math.isnan(mlt):
            return math.nan
        width = 24.0 / n
        k = math.floor((mlt % 24.0) / width - 0.5)
        a = self.sector_lat(grid, hemisphere, k % n)
        b = self.sector_lat(grid, hemisphere, (k + 1) % n)
        if a is None or b is None:
            return math.nan
        w = ((mlt % 24.0) - (k + 0.5) * width) / width
        return (1.0 - w) * a[1] + w * b[1]

    def loop(self, grid, hemisphere):
        """The boundary of a grid as a closed loop of (MLT, |MLAT|), sector by sector; None where a
        sector has none."""
        n = self.sectors.get(grid)
        if n is None:
            return None
        pts = [self.sector_lat(grid, hemisphere, s) for s in range(n)]
        if any(p is None for p in pts):
            return None
        return pts + pts[:1]


class Samples:
    """The rows of a footprints table."""

    def __init__(self, path, label):
        self.label = label
        self.rows = []
        for i, r in enumerate(read_table(path, FOOT_COLUMNS), start=2):
            t = instant(r["time"], path, i)
            if t is None:
                raise TableError("%s, line %d: a sample without a time" % (path, i))
            kind = r["type"] if r["type"] in TYPE_COLOURS else "other"
            q = {"time": t, "grid": r["grid"], "type": kind,
                 "grid_b": r.get("grid_b", ""), "weight_b": number(r.get("weight_b", ""), path, i, "weight_b")}
            for h in ("north", "south"):
                q[h] = (number(r[h + "_mlt"], path, i, h + "_mlt"), number(r[h + "_mlat"], path, i, h + "_mlat"))
            self.rows.append(q)
        if not self.rows:
            raise NothingToDraw("%s holds no sample" % path)

    def boundary(self, run, hemisphere, q):
        """The boundary's |MLAT| at a sample's footprint MLT in the sample's grid (weighted between
        its two grids where the table interpolated in time)."""
        mlt = q[hemisphere][0]
        lat = run.boundary_at(q["grid"], hemisphere, mlt)
        if q["grid_b"] and q["weight_b"] > 0.0:
            w = q["weight_b"]
            lat = (1.0 - w) * lat + w * run.boundary_at(q["grid_b"], hemisphere, mlt)
        return lat


# ------------------------------------------------------------------------------------------------
# Drawing
# ------------------------------------------------------------------------------------------------

def pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def time_axis(ax, timed):
    if timed:
        import matplotlib.dates as mdates
        locator = mdates.AutoDateLocator()
        ax.xaxis.set_major_locator(locator)
        ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
        ax.set_xlabel("time (UT)")
    else:
        ax.set_xlabel("grid (in order; the table has no times)")


def save(fig, output):
    """The picture written under a temporary name, then renamed: a complete file or none."""
    plt = pyplot()
    tmp = "%s.tmp%d.png" % (output, os.getpid())
    try:
        fig.savefig(tmp, dpi=100)
        os.replace(tmp, output)
    finally:
        plt.close(fig)
        if os.path.exists(tmp):
            os.remove(tmp)


def draw_flux(runs, output, title):
    plt = pyplot()
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 6), sharex=True)
    timed = all(r.timed() for r in runs)
    for k, run in enumerate(runs):
        x = run.axis()
        colour = "C%d" % (k % 10)
        for h, style in (("north", "-"), ("south", "--")):
            flux = [abs(run.flux[g]["open_flux_%s_Wb" % h]) / 1e9 for g in run.grids]
            cap = [run.flux[g]["polar_cap_%s_km2" % h] / 1e6 for g in run.grids]
            top.plot(x, flux, style, marker="o", ms=3, color=colour, label="%s, %s" % (run.label, h))
            bottom.plot(x, cap, style, marker="o", ms=3, color=colour, label="%s, %s" % (run.label, h))
    top.set_ylabel("|open flux| (GWb)")
    bottom.set_ylabel("polar cap (million km\u00b2)")
    for ax in (top, bottom):
        ax.grid(True, linewidth=0.3)
    top.legend(fontsize=8, ncol=2)
    time_axis(bottom, timed)
    fig.suptitle(title or "open flux and polar cap: north solid, south dashed")
    fig.tight_layout()
    save(fig, output)
    return "%d run(s), %d grids" % (len(runs), sum(len(r.grids) for r in runs))


def draw_boundary(runs, mlts, hemisphere, output, title):
    plt = pyplot()
    fig, ax = plt.subplots(figsize=(8, 4.5))
    timed = all(r.timed() for r in runs)
    drawn = 0
    for k, run in enumerate(runs):
        for j, mlt in enumerate(mlts):
            lats = [run.boundary_at(g, hemisphere, mlt) for g in run.grids]
            drawn += sum(1 for v in lats if not math.isnan(v))
            ax.plot(run.axis(), lats, RUN_STYLES[k % len(RUN_STYLES)], marker=RUN_MARKERS[k % len(RUN_MARKERS)],
                    ms=3, color="C%d" % (j % 10), label="%s, %g MLT" % (run.label, mlt))
    if drawn == 0:
        plt.close(fig)
        raise NothingToDraw("no boundary in the %s hemisphere at MLT %s" % (hemisphere, ", ".join("%g" % m for m in mlts)))
    ax.set_ylabel("boundary |MLAT| (degrees), %s" % hemisphere)
    ax.grid(True, linewidth=0.3)
    ax.legend(fontsize=8, ncol=max(1, len(mlts) // 2))
    time_axis(ax, timed)
    fig.suptitle(title or "open-closed boundary against time")
    fig.tight_layout()
    save(fig, output)
    return "%d boundary latitudes" % drawn


def draw_footprint(samples, runs, hemisphere, output, title):
    plt = pyplot()
    fig, (lat_ax, mlt_ax, kind_ax) = plt.subplots(3, 1, figsize=(8, 7), sharex=True,
                                                  gridspec_kw={"height_ratios": [3, 2, 0.6]})
    shown = set()
    drawn = 0
    for k, (s, run) in enumerate(zip(samples, runs)):
        marker = RUN_MARKERS[k % len(RUN_MARKERS)]
        t = [q["time"] for q in s.rows]
        lat_ax.plot(t, [s.boundary(run, hemisphere, q) for q in s.rows], RUN_STYLES[k % len(RUN_STYLES)],
                    color="black", lw=1.0, label="boundary at the footprint's MLT, %s" % s.label)
        for kind, colour in TYPE_COLOURS.items():
            sel = [q for q in s.rows if q["type"] == kind]
            if not sel:
                continue
            shown.add(kind)
            feet = [q for q in sel if not math.isnan(q[hemisphere][1])]
            drawn += len(feet)
            lat_ax.scatter([q["time"] for q in feet], [abs(q[hemisphere][1]) for q in feet], s=12, color=colour,
                           marker=marker)
            mlt_ax.scatter([q["time"] for q in feet], [q[hemisphere][0] for q in feet], s=12, color=colour,
                           marker=marker)
            kind_ax.scatter([q["time"] for q in sel], [k] * len(sel), s=14, color=colour, marker="|")
    if drawn == 0:
        plt.close(fig)
        raise NothingToDraw("no footprint in the %s hemisphere" % hemisphere)
    for kind in TYPE_COLOURS:
        if kind in shown:
            lat_ax.scatter([], [], color=TYPE_COLOURS[kind], s=12, label=kind)
    lat_ax.set_ylabel("|MLAT| (degrees), %s" % hemisphere)
    lat_ax.legend(fontsize=8, ncol=2)
    mlt_ax.set_ylabel("MLT (hours)")
    mlt_ax.set_ylim(0, 24)
    mlt_ax.set_yticks(range(0, 25, 6))
    kind_ax.set_yticks(range(len(samples)))
    kind_ax.set_yticklabels([s.label for s in samples], fontsize=7)
    kind_ax.set_ylim(-0.5, len(samples) - 0.5)
    kind_ax.set_ylabel("type")
    for ax in (lat_ax, mlt_ax):
        ax.grid(True, linewidth=0.3)
    time_axis(kind_ax, True)
    fig.suptitle(title or "footprint (%s) against time, coloured by line type" % hemisphere)
    fig.tight_layout()
    save(fig, output)
    return "%d footprints" % drawn


def dial_xy(mlt, mlat):
    """Position on a dial: radius 90 - |MLAT|, noon up, 06 MLT to the right."""
    r = 90.0 - abs(mlat)
    a = (mlt - 6.0) * math.pi / 12.0
    return r * math.cos(a), r * math.sin(a)


def dial(ax, lat_min, name):
    from matplotlib.patches import Circle
    span = 90.0 - lat_min
    ax.set_aspect("equal")
    ax.axis("off")
    for lat in range(int(math.ceil(lat_min / 10.0)) * 10, 90, 10):
        ax.add_patch(Circle((0, 0), 90.0 - lat, fill=False, color="0.8", lw=0.8))
        x, y = dial_xy(7.0, lat)
        ax.text(x, y, "%d\u00b0" % lat, color="0.5", fontsize=7)
    ax.add_patch(Circle((0, 0), span, fill=False, color="0.4", lw=1.0))
    for hour in range(0, 24, 6):
        x, y = dial_xy(hour, lat_min)
        ax.plot([0, x], [0, y], color="0.85", lw=0.6)
        ax.text(1.1 * x, 1.1 * y, "%02d" % hour, ha="center", va="center", fontsize=9)
    ax.set_xlim(-1.2 * span, 1.2 * span)
    ax.set_ylim(-1.2 * span, 1.2 * span)
    ax.set_title("%s (|MLAT|, MLT, noon up)" % name, fontsize=10)


def inside(p, lat_min):
    return not math.isnan(p[0]) and not math.isnan(p[1]) and abs(p[1]) >= lat_min


def draw_tracks(s, run, output, title, marks, lat_min):
    plt = pyplot()
    import matplotlib
    import matplotlib.dates as mdates
    fig, axes = plt.subplots(1, 2, figsize=(11, 6.2), constrained_layout=True)
    t0, t1 = mdates.date2num(s.rows[0]["time"]), mdates.date2num(s.rows[-1]["time"])
    grid_times = [run.times.get(g) for g in run.grids if run.times.get(g) is not None]
    lo = min([t0] + [mdates.date2num(t) for t in grid_times])
    hi = max([t1] + [mdates.date2num(t) for t in grid_times])
    norm = matplotlib.colors.Normalize(lo, hi if hi > lo else lo + 1.0)
    cmap = plt.get_cmap("viridis")
    colour_of = lambda t: cmap(norm(mdates.date2num(t)))  # noqa: E731
    used = []
    for q in s.rows:
        for g in (q["grid"], q["grid_b"]):
            if g and g not in used:
                used.append(g)
    step = marks or max(1, len(s.rows) // 8)
    drawn = 0
    for ax, h in zip(axes, ("north", "south")):
        dial(ax, lat_min, "Northern hemisphere" if h == "north" else "Southern hemisphere")
        for g in used:
            loop = run.loop(g, h)
            if loop:
                colour = colour_of(run.times[g]) if run.times.get(g) else "0.5"
                xy = [dial_xy(m, lat) for m, lat in loop]
                ax.plot([p[0] for p in xy], [p[1] for p in xy], "-", color=colour, lw=0.8, alpha=0.7)
        feet = [(q, q[h]) for q in s.rows if inside(q[h], lat_min)]
        drawn += len(feet)
        if not feet:
            continue
        xy = [dial_xy(*p) for _, p in feet]
        ax.plot([p[0] for p in xy], [p[1] for p in xy], "-", color="0.6", lw=0.6, zorder=2)
        ax.scatter([p[0] for p in xy], [p[1] for p in xy], s=14, c=[colour_of(q["time"]) for q, _ in feet],
                   edgecolors="black", linewidths=0.3, zorder=3)
        for (q, p) in feet:  # the boundary of the sample's own grid at its MLT: a tick across the radius
            lat = s.boundary(run, h, q)
            if math.isnan(lat):
                continue
            (xa, ya), (xb, yb) = dial_xy(p[0] - 0.15, lat), dial_xy(p[0] + 0.15, lat)
            ax.plot([xa, xb], [ya, yb], "-", color=colour_of(q["time"]), lw=1.6, zorder=2)
        for n, (q, p) in enumerate(feet):
            if n % step == 0:
                x, y = dial_xy(*p)
                ax.annotate(q["time"].strftime("%H:%M"), (x, y), xytext=(4, 4), textcoords="offset points",
                            fontsize=7, zorder=4)
    if drawn == 0:
        plt.close(fig)
        raise NothingToDraw("no footprint poleward of %g degrees" % lat_min)
    bar = fig.colorbar(matplotlib.cm.ScalarMappable(norm=norm, cmap=cmap), ax=list(axes), shrink=0.6, aspect=40,
                       location="bottom", label="time (UT) from %s: samples, the boundary of each grid (lines) "
                                                "and of each sample's grid at its MLT (ticks)"
                                                % s.rows[0]["time"].strftime("%Y-%m-%d"))
    bar.ax.xaxis.set_major_locator(mdates.AutoDateLocator(maxticks=8))
    bar.ax.xaxis.set_major_formatter(mdates.DateFormatter("%H:%M"))
    fig.suptitle(title or "footprint tracks of %s, %s to %s" % (
        s.label, s.rows[0]["time"].isoformat(), s.rows[-1]["time"].isoformat()))
    save(fig, output)
    return "%d footprints over %d grids" % (drawn, len(used))


def pvd_files(path):
    """The files of a .pvd collection, in the order of their time steps."""
    import xml.etree.ElementTree as ET
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        raise TableError("%s: not a readable .pvd collection (%s)" % (path, e)) from None
    sets = root.findall("./Collection/DataSet")
    if not sets:
        raise TableError("%s: the collection holds no DataSet" % path)
    sets.sort(key=lambda d: float(d.get("timestep", "0")))
    return [os.path.join(os.path.dirname(path), d.get("file", "")) for d in sets]


def line_reader():
    """The readers of norvane-plot (plot_field_lines.py beside this tool, or norvane-plot installed
    beside it)."""
    import importlib.machinery
    import importlib.util
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("plot_field_lines.py", "norvane-plot"):
        path = os.path.join(here, name)
        if os.path.exists(path):
            loader = importlib.machinery.SourceFileLoader("plot_field_lines", path)
            spec = importlib.util.spec_from_loader("plot_field_lines", loader)
            module = importlib.util.module_from_spec(spec)
            loader.exec_module(module)
            return module
    raise TableError("cannot read field lines: plot_field_lines.py (norvane-plot) is not beside %s" % PROGRAM)


def animation_writer(output):
    """(kind, writer): a movie writer of matplotlib where the output's kind has one, else frames."""
    from matplotlib import animation
    if output.endswith(".gif"):
        return "gif", animation.PillowWriter(fps=2)
    if output.endswith((".mp4", ".mkv", ".avi")) and animation.FFMpegWriter.isAvailable():
        return "movie", animation.FFMpegWriter(fps=2)
    return "frames", None


def draw_animation(run, samples, line_files, output, title, lat_min):
    plt = pyplot()
    kind, writer = animation_writer(output)
    frames_dir = output if kind == "frames" and not output.endswith((".mp4", ".mkv", ".avi")) else \
        os.path.splitext(output)[0] + "_frames"
    if line_files is not None and len(line_files) != len(run.grids):
        raise TableError("%d line files for the %d grids of the boundary table" % (len(line_files), len(run.grids)))
    reader = line_reader() if line_files else None
    extent = None
    if reader:  # one extent for every frame: that of all the lines
        lines_of = [reader.read_lines(f) for f in line_files]
        extent = reader.extent_of([ln for lines in lines_of for ln in lines])
    ncols = 3 if reader else 2
    fig, axes = plt.subplots(1, ncols, figsize=(5 * ncols, 5.4))

    def frame(i):
        g = run.grids[i]
        for ax in axes:
            ax.clear()
        if reader:
            reader.draw_meridian(axes[0], lines_of[i], extent)
        for ax, h in zip(axes[-2:], ("north", "south")):
            dial(ax, lat_min, "Northern hemisphere" if h == "north" else "Southern hemisphere")
            loop = run.loop(g, h)
            if loop:
                xy = [dial_xy(m, lat) for m, lat in loop]
                ax.plot([p[0] for p in xy], [p[1] for p in xy], "-o", color="#c0392b", ms=2, lw=1.4)
            if samples:
                before = [q[h] for q in samples.rows if run.grids.index(q["grid"]) < i and inside(q[h], lat_min)] \
                    if g in run.grids else []
                now = [q for q in samples.rows if q["grid"] == g and inside(q[h], lat_min)]
                xy = [dial_xy(*p) for p in before]
                ax.plot([p[0] for p in xy], [p[1] for p in xy], ".-", color="0.6", lw=0.8, ms=3)
                for q in now:
                    x, y = dial_xy(*q[h])
                    ax.plot([x], [y], "o", ms=4, color=TYPE_COLOURS[q["type"]])
        when = run.times[g].isoformat() if run.times[g] else "grid %d" % (i + 1)
        fig.suptitle("%s%s: %s" % (title + ", " if title else "", g, when))

    for q in (samples.rows if samples else []):
        if q["grid"] not in run.grids:
            raise TableError("the footprints' grid %s is not in the boundary table" % q["grid"])
    if kind == "frames":
        os.makedirs(frames_dir, exist_ok=True)
        for i in range(len(run.grids)):
            frame(i)
            save_frame(fig, os.path.join(frames_dir, "frame_%04d.png" % i))
        plt.close(fig)
        note = " (no movie writer for %s: ffmpeg is not installed)" % output if frames_dir != output else ""
        return "%d frames in %s%s" % (len(run.grids), frames_dir, note)
    from matplotlib import animation
    movie = animation.FuncAnimation(fig, frame, frames=len(run.grids))
    tmp = "%s.tmp%d%s" % (output, os.getpid(), os.path.splitext(output)[1])
    try:
        movie.save(tmp, writer=writer, dpi=80)
        os.replace(tmp, output)
    finally:
        plt.close(fig)
        if os.path.exists(tmp):
            os.remove(tmp)
    return "%d frames in %s" % (len(run.grids), output)


def save_frame(fig, path):
    tmp = "%s.tmp%d.png" % (path, os.getpid())
    fig.savefig(tmp, dpi=80)
    os.replace(tmp, path)


# ------------------------------------------------------------------------------------------------

def labels(paths, given):
    if given and len(given) != len(paths):
        raise TableError("%d --label for %d tables" % (len(given), len(paths)))
    return given or [os.path.basename(p) for p in paths]


def mlt_list(text):
    try:
        values = [float(v) for v in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError("--mlt takes hours separated by commas, e.g. 0,6,12,18") from None
    if not values or any(not 0.0 <= v <= 24.0 for v in values):
        raise argparse.ArgumentTypeError("--mlt hours lie from 0 to 24")
    return values


def main(argv=None):
    p = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__.split("\n\n", 1)[1])
    sub = p.add_subparsers(dest="command", required=True)
    commands = {
        "flux": sub.add_parser("flux", help="open flux and polar caps against time"),
        "boundary": sub.add_parser("boundary", help="the boundary's latitude at chosen MLTs against time"),
        "footprint": sub.add_parser("footprint", help="a footprint's MLAT and MLT against time"),
        "tracks": sub.add_parser("tracks", help="footprint tracks on the dials with time marks"),
        "animate": sub.add_parser("animate", help="one frame per grid: lines, boundary, footprints"),
    }
    for name, c in commands.items():
        if name in ("flux", "boundary"):
            c.add_argument("tables", nargs="+", help="ocb tables (OCB.csv or OCB.flux.csv), one per run")
        elif name in ("footprint", "tracks"):
            c.add_argument("tables", nargs="+" if name == "footprint" else 1, help="footprints tables, one per run")
        if name != "flux":
            c.add_argument("--ocb", nargs="+" if name == "footprint" else None, required=name != "boundary",
                           help="the boundary table of each run (OCB.csv)")
            c.add_argument("--lat-min", type=float, default=50.0, help="lowest |MLAT| of the dials (50)")
        if name in ("boundary", "footprint"):
            c.add_argument("--hemisphere", choices=("north", "south"), default="north")
        c.add_argument("-o", "--output", default=name + (".png" if name != "animate" else ""),
                       help="picture to write (PNG); for animate a .mp4, .gif or a directory of frames")
        c.add_argument("--label", action="append", help="name of a run in the legend (once per table)")
        c.add_argument("--title", default=None)
    commands["boundary"].add_argument("--mlt", type=mlt_list, default=[0.0, 6.0, 12.0, 18.0],
                                      help="MLTs, hours separated by commas (0,6,12,18)")
    commands["tracks"].add_argument("--marks", type=int, default=0, help="a time label every N samples (about 8 in all)")
    commands["animate"].add_argument("--footprints", help="footprints table")
    commands["animate"].add_argument("--lines", nargs="+", help="the field lines of each grid, or their .pvd collection")
    a = p.parse_args(argv)
    if a.command == "animate" and a.output == "animate":
        a.output = "frames"
    try:
        if a.command == "flux":
            runs = [Run(t, lab, False) for t, lab in zip(a.tables, labels(a.tables, a.label))]
            report = draw_flux(runs, a.output, a.title)
        elif a.command == "boundary":
            runs = [Run(t, lab, True) for t, lab in zip(a.tables, labels(a.tables, a.label))]
            report = draw_boundary(runs, a.mlt, a.hemisphere, a.output, a.title)
        elif a.command == "footprint":
            if len(a.ocb) != len(a.tables):
                raise TableError("%d --ocb tables for %d footprints tables" % (len(a.ocb), len(a.tables)))
            names = labels(a.tables, a.label)
            samples = [Samples(t, lab) for t, lab in zip(a.tables, names)]
            runs = [Run(o, lab, True) for o, lab in zip(a.ocb, names)]
            report = draw_footprint(samples, runs, a.hemisphere, a.output, a.title)
        elif a.command == "tracks":
            name = labels(a.tables, a.label)[0]
            report = draw_tracks(Samples(a.tables[0], name), Run(a.ocb, name, True), a.output, a.title, a.marks,
                                 a.lat_min)
        else:
            samples = Samples(a.footprints, "footprints") if a.footprints else None
            files = None
            if a.lines:
                files = pvd_files(a.lines[0]) if len(a.lines) == 1 and a.lines[0].endswith(".pvd") else a.lines
            report = draw_animation(Run(a.ocb, "", True), samples, files, a.output, a.title, a.lat_min)
    except TableError as e:
        print("%s: %s" % (PROGRAM, e), file=sys.stderr)
        return 2
    except NothingToDraw as e:
        print("%s: %s: nothing to draw" % (PROGRAM, e), file=sys.stderr)
        return 1
    except ImportError as e:
        print("%s: cannot draw without matplotlib (%s); install python3-matplotlib" % (PROGRAM, e), file=sys.stderr)
        return 2
    except OSError as e:
        print("%s: cannot write %s: %s" % (PROGRAM, a.output, e.strerror or e), file=sys.stderr)
        return 2
    print("%s: %s" % (a.output, report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
