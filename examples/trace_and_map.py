#!/usr/bin/python3
"""A grid, its field lines and a map of them, in cells as in a notebook (each "# %%" starts one).

Run it as a script (the pictures and tables go to OUTPUT_DIR, default the current directory):

    PYTHONPATH=build/python /usr/bin/python3 examples/trace_and_map.py [OUTPUT_DIR]

or paste the cells into a notebook one after the other. It needs numpy and matplotlib
(python3-matplotlib); the norvane package is built with the project (see the README's Python section).
"""
# %% The grid: the Earth's dipole plus a uniform southward field, on 40 nodes per axis
import os
import sys

import numpy as np

import norvane

out = sys.argv[1] if len(sys.argv) > 1 else "."
os.makedirs(out, exist_ok=True)

n, m, south = 40, 30000.0, 20.0                    # nodes per axis; nT on the equator at 1 Earth radius; nT
c = -20.0 + (np.arange(n) + 0.5) * 40.0 / n         # node planes: the centres of the cells of -20..20
x, y, z = np.meshgrid(c, c, c, indexing="ij")
r = np.sqrt(x**2 + y**2 + z**2)
bx, by = -3 * m * x * z / r**5, -3 * m * y * z / r**5
bz = m * (r**2 - 3 * z**2) / r**5 - south
grid = norvane.Grid.from_arrays(bx, by, bz, count=(r > 1.5).astype(np.int32))  # no data near the Earth
print(grid)

# %% Field lines from the program's 2190 seeds (rings of 2 to 20 Earth radii), on every core
lines = grid.trace()
print(lines)

# %% Tables: norvane-trace's CSV (points, and one row per line) and the program's field-line file
print(lines.to_csv(os.path.join(out, "lines.csv")))
print(lines.to_text(os.path.join(out, "lines.txt")))

# %% A map: the lines seeded near the x-z plane, and the northern footpoints on a polar dial
import matplotlib

if "ipykernel" not in sys.modules:
    matplotlib.use("Agg")                           # as a script: pictures into files, no window
import matplotlib.pyplot as plt

colours = {"closed": "tab:blue", "open_north": "tab:orange", "open_south": "tab:orange", "detached": "tab:green"}
azimuth = np.degrees(np.arctan2(lines.seeds[:, 1], lines.seeds[:, 0]))
near = np.minimum(np.abs(azimuth), 180.0 - np.abs(azimuth)) <= 10.01   # within 10 degrees of the x-z plane

fig = plt.figure(figsize=(12, 5.5), constrained_layout=True)
side = fig.add_subplot(1, 2, 1)
for i in np.flatnonzero(near):
    points, _ = lines.line(i)
    side.plot(points[:, 0], points[:, 2], color=colours[lines.topology[i]], linewidth=0.6)
side.add_patch(plt.Circle((0, 0), 1.0, color="lightgrey", zorder=3))
side.set(xlim=(-20, 20), ylim=(-20, 20), aspect="equal", xlabel="x (Earth radii)", ylabel="z (Earth radii)",
         title="lines seeded within 10\u00b0 of the x-z plane")

dial = fig.add_subplot(1, 2, 2, projection="polar")
latlon = lines.footpoint_latlon()                   # (lines, start/end, lat/lon), NaN where no footpoint
for kind in ("closed", "open_north"):                 # open_south lines have no northern footpoint
    feet = latlon[lines.topology == kind].reshape(-1, 2)
    feet = feet[feet[:, 0] > 0]                      # northern footpoints
    dial.scatter(np.radians(feet[:, 1]), 90.0 - feet[:, 0], s=6, color=colours[kind], label=kind)
dial.set_theta_zero_location("N")                   # +x up, +y to the left
dial.set_ylim(0, 40)
dial.set_title("northern footpoints: latitude (rings: 90\u00b0 - lat)\nand longitude in the grid's axes")
dial.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize=8)
picture = os.path.join(out, "map.png")
fig.savefig(picture, dpi=100)
print("map:", picture, {k: int(v) for k, v in zip(*np.unique(lines.topology, return_counts=True))})
