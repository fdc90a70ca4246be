#!/usr/bin/python3
"""Draws the maps of norvane-trace on polar dials: the open-closed boundary of `norvane-trace ocb`
and the footprint tracks of `norvane-trace footprints`, one dial per hemisphere.

Usage: plot_maps.py [--ocb OCB.csv] [--seeds OCB.seeds.csv] [--footprints FOOTPRINTS.csv]
                    [-o PICTURE.png] [--grid NAME] [--lat-min DEG] [--title TEXT] [--summary]

Each dial shows magnetic latitude as rings every 10 degrees from the pole (the centre) down to
--lat-min (default 50), and magnetic local time around it with noon at the top, dawn (06) on the
right and dusk (18) on the left; the southern dial is drawn the same way, by |MLAT|.
- The boundary: the changes from closed to open lines (poleward) joined from sector to sector where
  every sector has exactly one; every other change (patchy maps, bands of other lines) as marks.
  With a table of several grids, --grid names the one to draw (default: the first).
- The seeds' classes (--seeds, the table of `norvane-trace ocb --seed-classes`): the coarse scan's
  footpoints as a coloured background, each seed a cell of its sector's MLT width and the scan's
  latitude step: closed, open or other lines.
- The footprints: the track of each hemisphere's footprint, in sample order, starting with a mark.

--summary prints what the tables hold and draws nothing (no plotting package needed). A missing file
or a table without the expected columns is reported on one line (exit status 2).
"""
import argparse
import csv
import math
import os
import sys

PROGRAM = os.path.basename(sys.argv[0]) or "plot_maps.py"
OCB_COLUMNS = ("grid", "sector", "mlt", "hemisphere", "mlat", "equatorward", "poleward")
FOOT_COLUMNS = ("time", "north_mlat", "north_mlt", "south_mlat", "south_mlt")
SEED_COLUMNS = ("grid", "sector", "mlt", "hemisphere", "mlat", "class")
CLASS_COLOURS = {"closed": "#aed6f1", "open": "#f5cba7", "other": "#d5d8dc"}


class TableError(Exception):
    """A table that cannot be read or lacks the columns the maps need."""


def read_table(path, columns):
    try:
        with open(path, newline="") as f:
            reader = csv.DictReader(f)
            rows = list(reader)
            header = reader.fieldnames or []
    except OSError as e:
        raise TableError("%s: cannot be read: %s" % (path, e.strerror))
    missing = [c for c in columns if c not in header]
    if missing:
        raise TableError("%s: not a table of the maps (missing column %s)" % (path, ", ".join(missing)))
    return rows


def number(text, path, row, column):
    if text == "":
        return math.nan
    try:
        return float(text)
    except ValueError:
        raise TableError("%s, row %d: %s \"%s\" is not a number" % (path, row, column, text))


def read_boundary(path, grid):
    rows = read_table(path, OCB_COLUMNS)
    grids = []
    for r in rows:
        if r["grid"] not in grids:
            grids.append(r["grid"])
    chosen = grid or (grids[0] if grids else None)
    if grid and grid not in grids:
        raise TableError("%s: no grid named %s (grids: %s)" % (path, grid, ", ".join(grids) or "none"))
    out = []
    for i, r in enumerate(rows, start=2):
        if r["grid"] != chosen:
            continue
        out.append({"sector": int(number(r["sector"], path, i, "sector")),
                    "mlt": number(r["mlt"], path, i, "mlt"),
                    "hemisphere": r["hemisphere"],
                    "mlat": number(r["mlat"], path, i, "mlat"),
                    "change": (r["equatorward"], r["poleward"])})
    return chosen, grids, out


def read_seeds(path, grid):
    """The seeds of the chosen grid (default: the first) as cells: hemisphere, centre and widths."""
    rows = read_table(path, SEED_COLUMNS)
    chosen = grid or (rows[0]["grid"] if rows else None)
    seeds = []
    for i, r in enumerate(rows, start=2):
        if r["grid"] != chosen:
            continue
        seeds.append({"sector": int(number(r["sector"], path, i, "sector")), "mlt": number(r["mlt"], path, i, "mlt"),
                      "hemisphere": r["hemisphere"], "mlat": number(r["mlat"], path, i, "mlat"), "class": r["class"]})
    if grid and not seeds:
        raise TableError("%s: no seeds of grid %s" % (path, grid))
    sectors = len({s["sector"] for s in seeds}) or 1
    lats = sorted({abs(s["mlat"]) for s in seeds})
    step = min((b - a for a, b in zip(lats, lats[1:])), default=2.0)
    return {"seeds": seeds, "mlt_width": 24.0 / sectors, "lat_step": step}


def read_footprints(path):
    rows = read_table(path, FOOT_COLUMNS)
    tracks = {"north": [], "south": []}
    for i, r in enumerate(rows, start=2):
        for h in tracks:
            lat = number(r[h + "_mlat"], path, i, h + "_mlat")
            mlt = number(r[h + "_mlt"], path, i, h + "_mlt")
            tracks[h].append((mlt, lat))
    return tracks


def dial_xy(mlt, mlat):
    """Position on a dial: radius 90 - |MLAT|, noon up, dusk left."""
    r = 90.0 - abs(mlat)
    a = (mlt - 6.0) * math.pi / 12.0  # 06 to the right (angle 0), 12 up
    return r * math.cos(a), r * math.sin(a)


def main(argv=None):
    p = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--ocb", help="boundary table of norvane-trace ocb")
    p.add_argument("--seeds", help="seed classes of norvane-trace ocb --seed-classes (a coloured background)")
    p.add_argument("--footprints", help="footprints table of norvane-trace footprints")
    p.add_argument("-o", "--output", default="maps.png", help="picture to write (default maps.png)")
    p.add_argument("--grid", help="the grid of the boundary table to draw (default: the first)")
    p.add_argument("--lat-min", type=float, default=50.0, help="lowest |MLAT| of the dials (default 50)")
    p.add_argument("--title", default=None, help="title of the picture")
    p.add_argument("--summary", action="store_true", help="print what the tables hold; draw nothing")
    a = p.parse_args(argv)
    if not a.ocb and not a.footprints and not a.seeds:
        p.error("give --ocb, --seeds, --footprints or several")
    try:
        boundary = read_boundary(a.ocb, a.grid) if a.ocb else None
        tracks = read_footprints(a.footprints) if a.footprints else None
        cells = read_seeds(a.seeds, a.grid or (boundary[0] if boundary else None)) if a.seeds else None
    except TableError as e:
        print("%s: %s" % (PROGRAM, e), file=sys.stderr)
        return 2
    if a.summary:
        if boundary:
            grid, grids, rows = boundary
            for h in ("north", "south"):
                hs = [r for r in rows if r["hemisphere"] == h]
                main_changes = [r for r in hs if r["change"] == ("closed", "open")]
                lats = [abs(r["mlat"]) for r in main_changes]
                text = "%.2f to %.2f" % (min(lats), max(lats)) if lats else "none"
                print("boundary %s %s: %d changes, %d closed to open, |MLAT| %s" % (grid, h, len(hs), len(main_changes), text))
            print("grids in the table: %d" % len(grids))
        if cells:
            for h in ("north", "south"):
                counts = {c: sum(1 for q in cells["seeds"] if q["hemisphere"] == h and q["class"] == c)
                          for c in ("closed", "open", "other")}
                print("seeds %s: %d closed, %d open, %d other (cells of %.4g h by %.4g degrees)"
                      % (h, counts["closed"], counts["open"], counts["other"], cells["mlt_width"], cells["lat_step"]))
        if tracks:
            for h in ("north", "south"):
                n = sum(1 for mlt, lat in tracks[h] if not math.isnan(lat))
                print("footprints %s: %d of %d samples" % (h, n, len(tracks[h])))
        return 0

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(11, 5.6))
    span = 90.0 - a.lat_min
    for ax, h in zip(axes, ("north", "south")):
        ax.set_aspect("equal")
        ax.axis("off")
        for lat in range(int(math.ceil(a.lat_min / 10.0)) * 10, 90, 10):
            r = 90.0 - lat
            ax.add_patch(plt.Circle((0, 0), r, fill=False, color="0.8", lw=0.8))
            ax.text(r * math.cos(math.radians(-60)), r * math.sin(math.radians(-60)), "%d" % lat, color="0.5", fontsize=7)
        ax.add_patch(plt.Circle((0, 0), span, fill=False, color="0.4", lw=1.0))
        for hour in range(0, 24, 6):
            x, y = dial_xy(hour, a.lat_min)
            ax.plot([0, x], [0, y], color="0.85", lw=0.6)
            ax.text(1.09 * x, 1.09 * y, "%02d" % hour, ha="center", va="center", fontsize=9)
        ax.set_xlim(-1.2 * span, 1.2 * span)
        ax.set_ylim(-1.2 * span, 1.2 * span)
        if cells:
            from matplotlib.patches import Wedge
            drawn = set()
            for q in cells["seeds"]:
                if q["hemisphere"] != h or abs(q["mlat"]) < a.lat_min:
                    continue
                outer = min(90.0 - (abs(q["mlat"]) - 0.5 * cells["lat_step"]), span)
                inner = max(90.0 - (abs(q["mlat"]) + 0.5 * cells["lat_step"]), 0.0)
                t1 = (q["mlt"] - 0.5 * cells["mlt_width"] - 6.0) * 15.0
                ax.add_patch(Wedge((0, 0), outer, t1, t1 + cells["mlt_width"] * 15.0, width=outer - inner,
                                   facecolor=CLASS_COLOURS.get(q["class"], "white"), edgecolor="none", zorder=0))
                drawn.add(q["class"])
            for c in ("closed", "open", "other"):
                if c in drawn:
                    ax.plot([], [], "s", color=CLASS_COLOURS[c], ms=8, label="%s lines (seeds)" % c)
        ax.set_title("%s (|MLAT|, MLT, noon up)" % ("Northern hemisphere" if h == "north" else "Southern hemisphere"))
        if boundary:
            rows = [r for r in boundary[2] if r["hemisphere"] == h]
            main_changes = sorted((r for r in rows if r["change"] == ("closed", "open")), key=lambda r: r["sector"])
            sectors = {r["sector"] for r in rows}
            one_each = len(main_changes) == len(sectors) == len(rows) and rows
            if one_each:
                pts = [dial_xy(r["mlt"], r["mlat"]) for r in main_changes]
                pts.append(pts[0])
                ax.plot([q[0] for q in pts], [q[1] for q in pts], "-o", color="#c0392b", ms=3, lw=1.5,
                        label="open-closed boundary")
            else:
                for change, colour in ((("closed", "open"), "#c0392b"), (("open", "closed"), "#2471a3")):
                    sel = [dial_xy(r["mlt"], r["mlat"]) for r in rows if r["change"] == change]
                    if sel:
                        ax.plot([q[0] for q in sel], [q[1] for q in sel], "o", color=colour, ms=4,
                                label="%s to %s (poleward)" % change)
                other = [dial_xy(r["mlt"], r["mlat"]) for r in rows
                         if r["change"] not in (("closed", "open"), ("open", "closed"))]
                if other:
                    ax.plot([q[0] for q in other], [q[1] for q in other], "x", color="0.3", ms=4, label="other changes")
        if tracks:
            pts = [dial_xy(mlt, lat) for mlt, lat in tracks[h] if not math.isnan(lat) and not math.isnan(mlt)]
            pts = [q for q in pts if math.hypot(*q) <= 1.2 * span]
            if pts:
                ax.plot([q[0] for q in pts], [q[1] for q in pts], "-", color="#1e8449", lw=1.2, label="footprint track")
                ax.plot([pts[0][0]], [pts[0][1]], "o", color="#1e8449", ms=5)
        ax.legend(loc="lower center", bbox_to_anchor=(0.5, -0.1), fontsize=8, frameon=False)
    title = a.title or ("open-closed boundary of %s" % boundary[0] if boundary else
                        "line classes of the seeds" if cells else "footprints")
    fig.suptitle(title)
    tmp = a.output + ".tmp%d.png" % os.getpid()
    try:
        fig.savefig(tmp, dpi=110)
        os.replace(tmp, a.output)
    except OSError as e:
        print("%s: cannot write %s: %s" % (PROGRAM, a.output, e.strerror), file=sys.stderr)
        if os.path.exists(tmp):
            os.remove(tmp)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
