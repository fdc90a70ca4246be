#!/usr/bin/env python3
"""Times ruzadedu.transform against the same loop in C++ (bench_transformations, series_*).

Usage: /usr/bin/python3 bench/bench_python_transform.py [BUILD_DIR]   (default: build)

Prints the best CPU time of each case over several runs, and its ratio to the best of the C++ loop:
- 1,000,000 vectors at one instant (float32 in, a new float32 array out; with out=; float64 in);
- 10,000 distinct instants, one vector each (the time parameters dominate).
"""
import json
import pathlib
import subprocess
import sys
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(build / "python"))

import numpy as np  # noqa: E402
import ruzadedu  # noqa: E402


def cpp_times():
    """Best CPU time (ms) of each C++ series benchmark over ten repetitions, as Python's is taken."""
    run = subprocess.run([str(build / "bench" / "bench_transformations"), "--benchmark_filter=series",
                          "--benchmark_format=json", "--benchmark_repetitions=10"],
                         check=True, capture_output=True, text=True)
    result = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            result[b["run_name"]] = min(result.get(b["run_name"], float("inf")), b["cpu_time"])
    return result


def series(n):
    f = np.arange(n, dtype=np.float32)
    return np.column_stack([np.sin(f) * np.float32(7), np.cos(np.float32(1.3) * f) * np.float32(5),
                            np.sin(np.float32(0.7) * f + np.float32(1)) * np.float32(9)]).astype(np.float32)


def best_ms(fn, repeat):
    fn()
    best = float("inf")
    for _ in range(repeat):
        t0 = time.process_time()
        fn()
        best = min(best, time.process_time() - t0)
    return best * 1e3


cpp = cpp_times()
one = cpp["series_1000000_vectors_one_instant/t_gse_to_gsm"]
many = cpp["series_10000_instants/t_gse_to_gsm"]

xyz = series(1_000_000)
xyz64 = xyz.astype(np.float64)
out = np.empty_like(xyz)
t = np.datetime64("2005-03-05T20:36:00")
cases = [
    ("1,000,000 vectors, one instant, float32", one, lambda: ruzadedu.transform(xyz, t, "GSE", "GSM")),
    ("1,000,000 vectors, one instant, out=", one, lambda: ruzadedu.transform(xyz, t, "GSE", "GSM", out=out)),
    ("1,000,000 vectors, one instant, float64", one, lambda: ruzadedu.transform(xyz64, t, "GSE", "GSM")),
]
small = series(10_000)
times = np.datetime64("2005-03-05T00:00:00") + np.arange(10_000) * np.timedelta64(37, "s")
shuffled = np.random.default_rng(0).permutation(10_000)
small_shuffled, times_shuffled = small[shuffled], times[shuffled]
cases += [
    ("10,000 vectors, 10,000 instants (sorted)", many, lambda: ruzadedu.transform(small, times, "GSE", "GSM")),
    ("10,000 vectors, 10,000 instants (shuffled)", many,
     lambda: ruzadedu.transform(small_shuffled, times_shuffled, "GSE", "GSM")),
]
print(f"{'case':46s} {'python ms':>10s} {'C++ ms':>8s} {'ratio':>6s}")
for name, ref, fn in cases:
    ms = best_ms(fn, repeat=20)
    print(f"{name:46s} {ms:10.2f} {ref:8.2f} {ms / ref:6.2f}")
