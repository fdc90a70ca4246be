#!/usr/bin/env python3
"""The grid less the internal model, made once per grid and model: the first `trace` with
``internal=`` subtracts the model at every node (and keeps the copy), the later ones reuse it.

Usage: /usr/bin/python3 bench/bench_python_split_once.py [BUILD_DIR] [NODES]

Writes gen_grid's realistic model on NODES a side (default 160: 4.1 million nodes) to a temporary
grid file, loads it, and traces one seed at 6 Earth radii on 2 threads with each interpolation:
the grid alone (for scale), then the accurate mode with the grid's own dipole (grid_holds="total",
then with inner_rest="potential") and with the IGRF in GSM at an instant: the first call, then five
more. Prints the times in ms. The later calls cost the tracing alone (the tent mode's on a grid
this fine is most of it).
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(build / "python"))
import norvane  # noqa: E402

n = int(sys.argv[2]) if len(sys.argv) > 2 else 160
seed = [[6.0, 0.0, 0.0]]
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "grid.dat")
    subprocess.run([str(build / "gen_grid"), "--n", str(n), "--model", "realistic", "-o", path], check=True,
                   stdout=subprocess.DEVNULL)
    grid = norvane.Grid.load(path)


def times(**kw):
    out = []
    for _ in range(6):
        t0 = time.perf_counter()
        grid.trace(seed, threads=2, **kw)
        out.append((time.perf_counter() - t0) * 1e3)
    return out[0], sorted(out[1:])[2]


print(f"{n}^3 = {n**3} nodes, one seed at 6 Earth radii, 2 threads: first call, later calls (median of 5), ms")
igrf = dict(internal="igrf", frame="gsm", epoch="2015-03-17T12:00:00")
for interpolation in ("tent", "trilinear"):
    for name, kw in (("no model", {}),
                     ("dipole, total", dict(internal="dipole", dipole_b0=30000.0, dipole_tilt=20.0)),
                     ("dipole, potential", dict(internal="dipole", dipole_b0=30000.0, dipole_tilt=20.0,
                                                inner_rest="potential")),
                     ("igrf, total", igrf)):
        first, later = times(interpolation=interpolation, **kw)
        print(f"  {interpolation:9s} {name:18s} first {first:8.1f}   later {later:8.2f}")
