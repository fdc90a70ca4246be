#!/bin/sh
# Peak memory of one long line, per point: a 40-node grid of a field circling the z axis
# (B = (-y, x, 0) * 10 nT), where every line is a circle that never ends, traced from (5, 0, 0) by
# norvane-trace (text and csv) and by Grid.trace to MAX_POINTS a half, against the same to 1000
# points; (peak - peak at 1000) / points.
#
# Usage: bench/bench_line_memory.sh [BUILD_DIR] [MAX_POINTS]   (defaults: build, 1025000)
set -eu
build=$(cd "${1:-build}" && pwd)
mp=${2:-1025000}
work=$(mktemp -d /tmp/norvane_line_memory.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 - <<'PY'
n = 40
with open("grid_Bxyz_040040040_p00_LOP.dat", "w") as f:
    f.write(f"{n} {n} {n} 4\n")
    for i in range(1, n + 1):
        x = -20 + (i - 0.5) * 40 / n
        for j in range(1, n + 1):
            y = -20 + (j - 0.5) * 40 / n
            for k in range(1, n + 1):
                f.write(f"{-y * 10:.6e} {x * 10:.6e} 0 0 1\n")
PY
echo "5 0 0" > seed.txt
peak_kb() {  # peak resident set of norvane-trace, kB
    /usr/bin/time -f "%M" "$build/norvane-trace" -q --threads 1 --format "$1" --seeds seed.txt --max-points "$2" \
        grid_Bxyz_040040040_p00_LOP.dat -o "out.$1" 2>&1 >/dev/null | tail -1
}
for format in text csv; do
    small=$(peak_kb "$format" 1000)
    large=$(peak_kb "$format" "$mp")
    echo "norvane-trace --format $format --max-points $mp: $(( (large - small) * 1024 / (2 * mp) )) bytes a point" \
         "($small kB at 1000, $large kB at $mp)"
done
PYTHONPATH="$build/python" /usr/bin/python3 - "$mp" <<'PY'
import resource, sys
import numpy as np
import norvane
mp = int(sys.argv[1])
c = -20.0 + (np.arange(40) + 0.5)
x, y, z = np.meshgrid(c, c, c, indexing="ij")
grid = norvane.Grid.from_arrays(-10 * y, 10 * x, 0 * z, np.ones(x.shape, dtype=np.int32))
grid.trace(np.array([[5.0, 0, 0]]), max_points=1000, threads=1)
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
lines = grid.trace(np.array([[5.0, 0, 0]]), max_points=mp, threads=1)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
n = len(lines.points)
result = sum(a.nbytes for a in (lines.points, lines.field, lines.has_field))
print(f"Grid.trace max_points={mp}: {(peak - base) * 1024 / n:.1f} bytes a point, of which the result {result / n:.1f}")
PY
