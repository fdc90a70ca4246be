#!/usr/bin/python3
"""Draws the field lines of a norvane field-line file into a PNG picture.

Usage: plot_field_lines.py FIELD_LINE_FILE [-o PICTURE.png] [--title TEXT]

Two views, in Earth radii: the x-z plane (the lines whose seed lies within 10 degrees of azimuth
of that plane, seen from the side) and the x-y plane (the lines seeded at z = 0, seen from
above). The Earth is drawn as a disc of radius 1, its night side (x < 0) dark. Each line is
coloured by the radius of its seed, the ring it was started from (2 to 20 Earth radii).

The file is the sequence of lines written by norvane: a count record "(i6)" followed by that many
point records "(3F10.4, 3f10.1)": x, y, z and the field. The seed is the point written twice in a
row. Fields filled with asterisks (values too wide) are skipped.
"""
import argparse
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from matplotlib.patches import Wedge  # noqa: E402


def number(text):
    text = text.strip()
    if not text or text.startswith("*"):
        return math.nan
    return float(text)


def read_lines(path):
    """Returns a list of (points, seed) with points a list of (x, y, z) and seed the doubled point."""
    lines = []
    with open(path, "r", encoding="ascii") as f:
        records = f.read().splitlines()
    p = 0
    while p < len(records):
        count = int(records[p])
        pts = []
        for rec in records[p + 1:p + 1 + count]:
            pts.append((number(rec[0:10]), number(rec[10:20]), number(rec[20:30])))
        if len(pts) != count:
            sys.exit("%s: line at record %d is cut short" % (path, p + 1))
        seed = pts[0]
        for a, b in zip(pts, pts[1:]):
            if a == b:
                seed = a
                break
        lines.append((pts, seed))
        p += 1 + count
    return lines


def segments(points, axes):
    i, j = axes
    return [(pt[i], pt[j]) for pt in points if not (math.isnan(pt[i]) or math.isnan(pt[j]))]


def draw_earth(ax):
    ax.add_patch(Wedge((0, 0), 1.0, -90, 90, facecolor="#f0f0f0", edgecolor="black", linewidth=0.6, zorder=3))
    ax.add_patch(Wedge((0, 0), 1.0, 90, 270, facecolor="#303030", edgecolor="black", linewidth=0.6, zorder=3))


def main():
    parser = argparse.ArgumentParser(description="Draws a norvane field-line file into a PNG picture.")
    parser.add_argument("file", help="field-line file written by norvane")
    parser.add_argument("-o", "--output", default="field_lines.png", help="picture to write (PNG)")
    parser.add_argument("--title", default=None, help="title of the picture")
    args = parser.parse_args()

    lines = read_lines(args.file)
    cmap = plt.get_cmap("viridis")
    norm = matplotlib.colors.Normalize(vmin=2.0, vmax=20.0)

    side, top = [], []
    for pts, seed in lines:
        rho = math.hypot(seed[0], seed[1])
        azimuth = math.degrees(math.atan2(seed[1], seed[0]))
        near_meridian = min(abs(azimuth), 180.0 - abs(azimuth)) <= 10.0
        if near_meridian:
            side.append((segments(pts, (0, 2)), rho))
        if abs(seed[2]) < 0.25:
            top.append((segments(pts, (0, 1)), rho))

    fig, axes = plt.subplots(1, 2, figsize=(14, 7), constrained_layout=True)
    views = [
        (axes[0], side, "x (Earth radii)", "z (Earth radii)", "x-z plane: lines seeded within 10\u00b0 of it"),
        (axes[1], top, "x (Earth radii)", "y (Earth radii)", "x-y plane: lines seeded at z = 0"),
    ]
    for ax, group, xlabel, ylabel, label in views:
        collection = LineCollection([seg for seg, _ in group], colors=[cmap(norm(r)) for _, r in group],
                                    linewidths=0.6)
        ax.add_collection(collection)
        draw_earth(ax)
        ax.set_xlim(-20, 20)
        ax.set_ylim(-20, 20)
        ax.set_aspect("equal")
        ax.set_xlabel(xlabel)
        ax.set_ylabel(ylabel)
        ax.set_title("%s (%d lines)" % (label, len(group)))
        ax.grid(True, linewidth=0.3, alpha=0.5)
    mappable = matplotlib.cm.ScalarMappable(norm=norm, cmap=cmap)
    fig.colorbar(mappable, ax=axes, shrink=0.8, label="seed radius (Earth radii)")
    fig.suptitle(args.title or "%s: %d field lines" % (args.file, len(lines)))
    fig.savefig(args.output, dpi=110)
    print(args.output)


if __name__ == "__main__":
    main()
