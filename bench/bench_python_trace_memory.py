#!/usr/bin/env python3
"""Peak memory of norvane.Grid.trace against the size of its result.

Usage: /usr/bin/python3 bench/bench_python_trace_memory.py [POINTS_MILLIONS] [BUILD_DIR]

Makes a 40-node dipole grid from arrays and seeds on closed lines, traces once to warm up, then
resets the process's peak resident size (/proc/self/clear_refs) and traces enough seeds for about
POINTS_MILLIONS million points (default 8). Prints the result's bytes (every array of the
TracedLines), the rise of the peak resident size over the size before the trace, and their ratio:
the arrays are the buffers the points were traced into, so the ratio stays near 1 (it was about
2 when the points were gathered in vectors and copied into the arrays).
"""
import os
import pathlib
import sys

import numpy as np

millions = float(sys.argv[1]) if len(sys.argv) > 1 else 8.0
build = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else "build").resolve()
sys.path.insert(0, str(build / "python"))

import norvane  # noqa: E402


def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(field)


n = 40
c = -20.0 + (np.arange(n) + 0.5) * 40.0 / n
x, y, z = np.meshgrid(c, c, c, indexing="ij")
r = np.sqrt(x**2 + y**2 + z**2)
grid = norvane.Grid.from_arrays(-9e4 * x * z / r**5, -9e4 * y * z / r**5, 3e4 * (r**2 - 3 * z**2) / r**5,
                                (r > 1.5).astype(np.int32))
del x, y, z, r
rng = np.random.default_rng(5)
probe = np.column_stack([rng.uniform(3, 8, 200), np.zeros(200), np.zeros(200)])
per_line = grid.trace(probe, max_points=20000).counts.mean()
count = int(millions * 1e6 / per_line)
angle = rng.uniform(0, 2 * np.pi, count)
radius = rng.uniform(3, 8, count)
seeds = np.column_stack([radius * np.cos(angle), radius * np.sin(angle), np.zeros(count)]).astype(np.float32)
del angle, radius

with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak resident size starts again from the current one
before = status("VmRSS")
lines = grid.trace(seeds, max_points=20000)
peak = status("VmHWM")
result = sum(a.nbytes for a in (lines.points, lines.field, lines.has_field, lines.counts, lines.seed_index,
                                lines.seeds, lines.along_counts, lines.topology, lines.at_limit, lines.footpoints))
rise = peak - before
print(f"{len(lines)} lines, {len(lines.points)} points; result {result / 1e6:.1f} MB; peak rise "
      f"{rise / 1e6:.1f} MB; ratio {rise / result:.2f}")
