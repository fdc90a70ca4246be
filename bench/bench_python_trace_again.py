#!/usr/bin/env python3
"""One grid traced again and again: the first trace of a grid makes the batched evaluation's copy of
the node values (16 bytes a node), which the grid keeps for the later traces.

Usage: /usr/bin/python3 bench/bench_python_trace_again.py [BUILD_DIR] [NODES]

A dipole plus 20 nT southward on NODES a side (default 160) and 10 seeds on the x axis, so that the
copy shows beside the tracing: four new grids, each traced three times on 2 threads; prints the
best and median times of the first traces and of the later ones.
"""
import pathlib
import sys
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(build / "python"))
import numpy as np  # noqa: E402
import norvane  # noqa: E402

n = int(sys.argv[2]) if len(sys.argv) > 2 else 160
c = -20.0 + (np.arange(n) + 0.5) * 40.0 / n
x, y, z = np.meshgrid(c, c, c, indexing="ij")
r = np.sqrt(x**2 + y**2 + z**2)
m = 30000.0
bx, by, bz = -3 * m * x * z / r**5, -3 * m * y * z / r**5, m * (r**2 - 3 * z**2) / r**5 - 20.0
count = (r > 1.5).astype(np.int32)
seeds = np.column_stack([np.arange(3.0, 13.0), np.zeros(10), np.zeros(10)])


def timed_trace(grid):
    t0 = time.perf_counter()
    grid.trace(seeds, threads=2)
    return time.perf_counter() - t0


first, later = [], []
for _ in range(4):
    grid = norvane.Grid.from_arrays(bx, by, bz, count)
    first.append(timed_trace(grid))
    later += [timed_trace(grid), timed_trace(grid)]
ms = {k: (min(v) * 1e3, sorted(v)[len(v) // 2] * 1e3) for k, v in (("first", first), ("later", later))}
print(f"{n} nodes a side, 10 seeds: first trace of a grid {ms['first'][0]:.1f} ms best, {ms['first'][1]:.1f} median; "
      f"later traces {ms['later'][0]:.1f} ms best, {ms['later'][1]:.1f} median")
