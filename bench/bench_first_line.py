#!/usr/bin/env python3
"""Time to the first line: whole programs as users run them, against `cat` of the same file.

Usage: /usr/bin/python3 bench/bench_first_line.py [BUILD_DIR] [REPEATS] [--large]

Makes its grids once in /tmp/norvane_bench_first_line/ with gen_grid: the 160-node dipole cube as
text and as netCDF, and the stretched rectilinear grid (gen_grid --axes stretched) as netCDF; with
--large also a stretched grid of 10.3 million nodes, 206 MB (--growth 1.03: 231 x 211 x 211). Then
runs, each REPEATS times (default 3), every command as a separate process with a warm page cache, and prints a
Markdown table of the best wall time, its ratio to `cat` of the file, the least CPU time (user plus
system: steadier than the wall time on a shared machine) and the peak resident memory (the child's
maximum RSS):

- `cat FILE > /dev/null`
- `norvane-trace` with one seed (5, 0, 0), text output; from the text grid also in MB/s
- Python `norvane.Grid.open(FILE)` (the call alone, timed inside the interpreter)
- the accurate mode's first line: `--internal dipole --interpolation trilinear`, one seed
- on the stretched grids, the accurate mode on 39 seeds (x from -19 to 19)
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

args = [a for a in sys.argv[1:] if not a.startswith("--")]
large = "--large" in sys.argv
build = pathlib.Path(args[0] if args else "build").resolve()
repeats = int(args[1]) if len(args) > 1 else 3
work = pathlib.Path("/tmp/norvane_bench_first_line")
work.mkdir(exist_ok=True)

grids = {"160-node cube, text": ("g160.dat", ["--n", "160"]),
         "160-node cube, netCDF": ("g160.nc", ["--n", "160"]),
         "stretched, netCDF": ("stretched.nc", ["--axes", "stretched"])}
if large:
    grids["stretched 10 M nodes, netCDF"] = ("stretched10m.nc", ["--axes", "stretched", "--growth", "1.03"])
for name, gen in grids.values():
    if not (work / name).exists():
        subprocess.run([str(build / "gen_grid"), *gen, "-o", str(work / name)], check=True, stdout=subprocess.DEVNULL)

one = work / "one.csv"
one.write_text("5 0 0\n")
many = work / "many.csv"
many.write_text("".join(f"{x} 0.5 0\n" for x in range(-19, 20)))
out = pathlib.Path(tempfile.mkdtemp(prefix="bench_first_line_"))


def run(cmd, stdout=subprocess.DEVNULL):
    """Best wall time (s), peak RSS (MB) and least CPU time (s, user + system) of REPEATS runs of cmd."""
    best, rss, cpu = float("inf"), 0.0, float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        elapsed = time.perf_counter() - start
        err = p.stderr.read().decode()
        p.stderr.close()
        if status != 0:
            sys.exit(f"failed ({status}): {' '.join(cmd)}\n{err}")
        best = min(best, elapsed)
        rss = max(rss, usage.ru_maxrss / 1024.0)
        cpu = min(cpu, usage.ru_utime + usage.ru_stime)
    return best, rss, cpu


def python_open(path):
    """Best time (s) of norvane.Grid.open(path) inside the interpreter, and the process's peak RSS."""
    code = ("import sys, time; sys.path.insert(0, sys.argv[1]); import norvane\n"
            "t = time.perf_counter(); g = norvane.Grid.open(sys.argv[2]); print(time.perf_counter() - t)\n")
    best, rss = float("inf"), 0.0
    for _ in range(repeats):
        p = subprocess.Popen(["/usr/bin/python3", "-c", code, str(build / "python"), str(path)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        text = p.stdout.read().decode()
        p.stdout.close(), p.stderr.close()
        if status != 0:
            sys.exit(f"Python Grid.open failed on {path}")
        best = min(best, float(text))
        rss = max(rss, usage.ru_maxrss / 1024.0)
    return best, rss, float("nan")


trace = str(build / "norvane-trace")
rows = []
for label, (name, _) in grids.items():
    path = work / name
    size_mb = path.stat().st_size / 1e6
    cat, cat_rss, cat_cpu = run(["cat", str(path)])
    rows.append((label, f"`cat` ({size_mb:.0f} MB)", cat, cat, cat_rss, size_mb, cat_cpu))
    interp = ["--interpolation", "trilinear"] if "stretched" in label else []
    t = run([trace, "-q", *interp, "--seeds", str(one), str(path), "-o", str(out / "one.txt")])
    rows.append((label, "norvane-trace, one seed", t[0], cat, t[1], size_mb, t[2]))
    t = python_open(path)
    rows.append((label, "Python Grid.open", t[0], cat, t[1], size_mb, t[2]))
    accurate = [trace, "-q", "--interpolation", "trilinear", "--internal", "dipole", "--dipole-b0", "30000"]
    t = run([*accurate, "--seeds", str(one), str(path), "-o", str(out / "acc.txt")])
    rows.append((label, "accurate mode (dipole), one seed", t[0], cat, t[1], size_mb, t[2]))
    if "stretched" in label:
        t = run([*accurate, "--seeds", str(many), str(path), "-o", str(out / "acc39.txt")])
        rows.append((label, "accurate mode (dipole), 39 seeds", t[0], cat, t[1], size_mb, t[2]))

print(f"best of {repeats}, page cache warm; ratio: to `cat` of the same file; CPU: user + system of the whole "
      f"process (the call alone has none: -)\n")
print("| grid | command | wall time | ratio | CPU time | peak memory | rate |")
print("|---|---|---:|---:|---:|---:|---:|")
for label, what, t, cat, rss, size_mb, cpu in rows:
    cpu_text = "-" if cpu != cpu else f"{cpu * 1000:.0f} ms"
    print(f"| {label} | {what} | {t * 1000:.0f} ms | {t / cat:.1f}x | {cpu_text} | {rss:.0f} MB | {size_mb / t:.0f} MB/s |")
