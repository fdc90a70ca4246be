#!/usr/bin/env python3
"""Times norvane.Grid.trace on the program's seeds against the norvane program on the same grid.

Usage: /usr/bin/python3 bench/bench_python_trace.py GRID_FILE [THREADS] [BUILD_DIR]

Runs the program (`BUILD_DIR/norvane`, pinned with taskset to THREADS cores, default 1) on the grid
in a scratch directory, then in Python: Grid.load, Grid.trace(threads=THREADS) and
write_field_lines, and checks that the file is the program's. The two alternate, five runs each (the
machine's other load hits both alike); prints the best wall time of each and the ratio of Python's
load + trace + write to the program's whole run. Then traces one loaded grid four times: the first
trace against the best of the later ones, which reuse the grid's copy of the node values.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

grid_path = pathlib.Path(sys.argv[1]).resolve()
threads = int(sys.argv[2]) if len(sys.argv) > 2 else 1
build = pathlib.Path(sys.argv[3] if len(sys.argv) > 3 else "build").resolve()
sys.path.insert(0, str(build / "python"))

import norvane  # noqa: E402

cores = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:threads])
work = pathlib.Path(tempfile.mkdtemp(prefix="bench_trace_"))
(work / "Field_Lines").mkdir()
program_file = work / "Field_Lines" / norvane.field_line_file_name(grid_path)


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def program():
    subprocess.run(["taskset", "-c", cores, str(build / "norvane")], input=f"{grid_path}\n", text=True,
                   cwd=work, check=True, capture_output=True)


parts = {}


def python():
    t0 = time.perf_counter()
    grid = norvane.Grid.load(grid_path)
    t1 = time.perf_counter()
    lines = grid.trace(threads=threads)
    t2 = time.perf_counter()
    norvane.write_field_lines(work / "python.dat", lines)
    t3 = time.perf_counter()
    for k, v in (("load", t1 - t0), ("trace", t2 - t1), ("write", t3 - t2)):
        parts[k] = min(parts.get(k, v), v)


try:
    t_program = t_python = float("inf")
    for _ in range(5):
        t_program = min(t_program, timed(program))
        t_python = min(t_python, timed(python))
    # One grid traced again and again: the first trace makes the batched evaluation's copy of the
    # node values, which the grid keeps for the later ones.
    grid = norvane.Grid.load(grid_path)
    t_first = timed(lambda: grid.trace(threads=threads))
    t_again = min(timed(lambda: grid.trace(threads=threads)) for _ in range(3))
    same = (work / "python.dat").read_bytes() == program_file.read_bytes()
    print(f"grid {grid_path.name}, {threads} thread(s), file identical: {same}")
    print(f"norvane program (load, trace, write)   {t_program:8.3f} s")
    print(f"python load {parts['load']:.3f} + trace {parts['trace']:.3f} + write {parts['write']:.3f} = "
          f"{t_python:8.3f} s   ratio {t_python / t_program:.3f}")
    print(f"one grid traced again: first trace {t_first:.3f} s, later traces {t_again:.3f} s (best of 3)")
finally:
    shutil.rmtree(work)
