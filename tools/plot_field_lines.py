#!/usr/bin/python3
"""Draws the field lines of a norvane field-line file into a PNG picture.

Usage: plot_field_lines.py FIELD_LINE_FILE [-o PICTURE.png] [--title TEXT] [--summary]

The picture has three panels, all in the axes of the grid file (Earth radii, Earth at the origin):
- the x-z meridian plane, seen from the side: the lines seeded within 10 degrees of azimuth of it;
- the footpoints of every line that comes down to the Earth, on two polar maps (the ends with
  z > 0 and those with z < 0), at their colatitude from the +z or -z axis and their azimuth from +x,
  coloured by the distance of the line's seed from the z axis.
Lines are coloured by topology: closed (both ends at the Earth), open (one end at the Earth) and
detached (neither). An end is at the Earth when it lies within 1.01 Earth radii of the origin: the
tracer stops a line at the first point inside the sphere of radius 1.

The file is the sequence of lines written by norvane: a count record (an integer, the number of
points) followed by that many point records of six numbers in fixed columns of 10 characters:
x, y, z and the field bx, by, bz. Each line is the half traced against the field, reversed so that
it ends at the seed, then the half traced along the field, starting at the seed: the seed is the
point written twice at the junction (same position and field). Values too wide for their field are
written as asterisks and skipped here.

--summary prints the counts (lines by topology and by seed height) and draws nothing; it needs no
plotting package. A missing or malformed file is reported on one line (exit status 2); an empty file
gives a warning and an empty picture.
"""
import argparse
import math
import os
import sys

PROGRAM = os.path.basename(sys.argv[0]) or "plot_field_lines.py"
EARTH_END = 1.01      # an end of a line within this radius lies at the Earth
SEED_HEIGHTS = (-0.5, 0.0, 0.5)
NEAR_MERIDIAN_DEG = 10.0
TOPOLOGIES = ("closed", "open", "detached")
COLOURS = {"closed": "#1f5fbf", "open": "#e07b00", "detached": "#5a9e4b"}
DESCRIPTIONS = {"closed": "closed (both ends at the Earth)", "open": "open (one end at the Earth)",
                "detached": "detached (no end at the Earth)"}


class FileError(Exception):
    """A field-line file that cannot be read or does not have the layout norvane writes."""


class Line:
    def __init__(self, points, seed, first_record):
        self.points = points          # list of (x, y, z); NaN where a value was asterisks
        self.seed = seed              # (x, y, z) of the point written twice at the junction
        self.first_record = first_record
        ends = [p for p in (points[0], points[-1])]
        self.earth_ends = [p for p in ends if radius(p) < EARTH_END]
        self.topology = TOPOLOGIES[2 - len(self.earth_ends)]


def radius(p):
    r = math.sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2])
    return r if not math.isnan(r) else math.inf


def number(field, path, lineno):
    text = field.strip()
    if text.startswith("*") and text.strip("*") == "":
        return math.nan  # too wide for its field
    try:
        return float(text)
    except ValueError:
        raise FileError("%s, line %d: '%s' is not a number" % (path, lineno, field.strip())) from None


def on_seed_pattern(p):
    """Whether a point is one of norvane's seeds: rings of radius 2 to 20 at the heights -0.5, 0, 0.5."""
    if p[2] not in SEED_HEIGHTS:
        return False
    rho = math.hypot(p[0], p[1])
    ring = 2.0 * round(rho / 2.0)
    return 2.0 <= ring <= 20.0 and abs(rho - ring) < 1e-3


def find_seed(records, points):
    """Index of the seed: the junction of the two halves, where a record is written twice in a row.
    Short steps can print two other neighbours alike; the junction is then the pair that lies on
    the seed pattern (the first pair when none does)."""
    pairs = [i for i in range(len(records) - 1) if records[i] == records[i + 1]]
    if not pairs:
        return None
    for i in pairs:
        if on_seed_pattern(points[i]):
            return i
    return pairs[0]


def read_lines(path):
    """The field lines of a file, in the order written. Raises FileError."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise FileError("cannot read %s: %s" % (path, e.strerror or e)) from None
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
            lineno = n + 2 + k
            if len(rec.rstrip()) != 60:
                raise FileError("%s, line %d: a point record is six numbers of 10 characters (60 in all), "
                                "found %d characters" % (path, lineno, len(rec.rstrip())))
            values = [number(rec[c:c + 10], path, lineno) for c in range(0, 60, 10)]
            points.append(tuple(values[:3]))
        seed = find_seed([r.rstrip() for r in body], points)
        if seed is None:
            raise FileError("%s, line %d: the field line of %d points has no seed (no point written twice in a row)"
                            % (path, n + 1, count))
        lines.append(Line(points, points[seed], n + 1))
        n += 1 + count
    return lines


def counts(lines):
    by_topology = {t: sum(1 for ln in lines if ln.topology == t) for t in TOPOLOGIES}
    by_height = {h: sum(1 for ln in lines if ln.seed[2] == h) for h in SEED_HEIGHTS}
    return by_topology, by_height


def summary_text(path, lines):
    by_topology, by_height = counts(lines)
    other = len(lines) - sum(by_height.values())
    heights = ", ".join("z = %s: %d" % ("%+.1f" % h if h else "0", c) for h, c in by_height.items())
    text = "%s: %d field lines: %d closed, %d open, %d detached\nseeds at %s" % (
        path, len(lines), by_topology["closed"], by_topology["open"], by_topology["detached"], heights)
    if other:
        text += ", elsewhere: %d" % other
    return text


def segments(points, i, j):
    return [(p[i], p[j]) for p in points if not (math.isnan(p[i]) or math.isnan(p[j]))]


def draw(path, lines, output, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.collections import LineCollection
    from matplotlib.lines import Line2D
    from matplotlib.patches import Circle

    fig = plt.figure(figsize=(16, 7), constrained_layout=True)
    grid = fig.add_gridspec(2, 3, width_ratios=[2.2, 1, 1], height_ratios=[1, 0.08])
    side = fig.add_subplot(grid[0, 0])
    north = fig.add_subplot(grid[0, 1], projection="polar")
    south = fig.add_subplot(grid[0, 2], projection="polar")

    # Meridian view: lines seeded near the x-z plane, the open and detached ones drawn first.
    near = []
    for ln in lines:
        azimuth = math.degrees(math.atan2(ln.seed[1], ln.seed[0]))
        if min(abs(azimuth), 180.0 - abs(azimuth)) <= NEAR_MERIDIAN_DEG:
            near.append(ln)
    order = {"detached": 0, "open": 1, "closed": 2}
    near.sort(key=lambda ln: order[ln.topology])
    side.add_collection(LineCollection([segments(ln.points, 0, 2) for ln in near],
                                       colors=[COLOURS[ln.topology] for ln in near], linewidths=0.6))
    side.add_patch(Circle((0, 0), 1.0, facecolor="#d8d8d8", edgecolor="black", linewidth=0.6, zorder=3))
    side.set_xlim(-20, 20)
    side.set_ylim(-20, 20)
    side.set_aspect("equal")
    side.set_xlabel("x (grid axes, Earth radii)")
    side.set_ylabel("z (grid axes, Earth radii)")
    side.set_title("x-z meridian plane: %d lines seeded within %g\u00b0 of it" % (len(near), NEAR_MERIDIAN_DEG))
    side.grid(True, linewidth=0.3, alpha=0.5)

    # Footpoints: the ends at the Earth, by hemisphere of the grid's z axis, coloured by the distance
    # of the line's seed from the z axis (closed lines: dots, open lines: crosses).
    cmap = plt.get_cmap("viridis")
    norm = matplotlib.colors.Normalize(vmin=2.0, vmax=20.0)
    colat_max = 0.0
    for ax, sign, name in ((north, 1.0, "z > 0"), (south, -1.0, "z < 0")):
        shown = 0
        poleward = math.inf  # smallest colatitude of a closed line's footpoint
        for topology, marker in (("closed", "o"), ("open", "x")):
            theta, colat, rho = [], [], []
            for ln in lines:
                if ln.topology != topology:
                    continue
                for p in ln.earth_ends:
                    if math.isnan(p[2]) or (p[2] >= 0.0) != (sign > 0):
                        continue
                    theta.append(math.atan2(p[1], p[0]))
                    colat.append(math.degrees(math.acos(max(-1.0, min(1.0, sign * p[2] / radius(p))))))
                    rho.append(math.hypot(ln.seed[0], ln.seed[1]))
            if not colat:
                continue
            colat_max = max(colat_max, max(colat))
            if topology == "closed":
                poleward = min(colat)
            shown += len(colat)
            ax.scatter(theta, colat, s=6 if marker == "o" else 12, c=[cmap(norm(r)) for r in rho], marker=marker,
                       linewidths=0 if marker == "o" else 0.8)
        heading = "footpoints, %s (%d)\ncolatitude from the %sz axis (deg), azimuth from +x" % (
            name, shown, "+" if sign > 0 else "-")
        if poleward < math.inf:
            heading += "\nclosed lines from colatitude %.1f\u00b0" % poleward
        ax.set_title(heading, fontsize=9)
    for ax in (north, south):
        ax.set_ylim(0, max(10.0, 10.0 * math.ceil(colat_max / 10.0)))
        ax.set_theta_zero_location("E")
        ax.tick_params(labelsize=8)
    fig.colorbar(matplotlib.cm.ScalarMappable(norm=norm, cmap=cmap), ax=[north, south], shrink=0.7,
                 location="bottom", label="footpoints: distance of the seed from the z axis (Earth radii)")

    by_topology, _ = counts(lines)
    handles = [Line2D([0], [0], color=COLOURS[t], linewidth=2) for t in TOPOLOGIES]
    labels = ["%s: %d" % (DESCRIPTIONS[t], by_topology[t]) for t in TOPOLOGIES]
    legend_ax = fig.add_subplot(grid[1, :])
    legend_ax.axis("off")
    legend_ax.legend(handles, labels, loc="center", ncol=3, frameon=False)
    fig.suptitle(title or "%s: %d field lines" % (path, len(lines)))
    fig.savefig(output, dpi=110)


def main():
    parser = argparse.ArgumentParser(description="Draws a norvane field-line file into a PNG picture.")
    parser.add_argument("file", help="field-line file written by norvane")
    parser.add_argument("-o", "--output", default="field_lines.png", help="picture to write (PNG)")
    parser.add_argument("--title", default=None, help="title of the picture")
    parser.add_argument("--summary", action="store_true", help="print the counts only, draw nothing")
    args = parser.parse_args()

    try:
        lines = read_lines(args.file)
    except FileError as e:
        print("%s: %s" % (PROGRAM, e), file=sys.stderr)
        return 2
    if not lines:
        print("%s: warning: %s holds no field line" % (PROGRAM, args.file), file=sys.stderr)
    print(summary_text(args.file, lines))
    if args.summary:
        return 0
    try:
        draw(args.file, lines, args.output, args.title)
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
