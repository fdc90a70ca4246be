"""Footpoint latitude error on the stretched rectilinear grid against the even 160-node cube.

Lines from the equator at L = 2, 3, 4, 5, 6, 8, 10 (four azimuths each) through gen_grid's dipole
without data inside 1 Earth radius, traced by norvane-trace with trilinear interpolation, the grid
alone and with the dipole split off (--internal dipole --dipole-b0 30000); the error of each
footpoint's latitude against the dipole's acos(sqrt(1/L)), mean and max.

    /usr/bin/python3 bench/bench_stretched_accuracy.py build
"""
import csv
import math
import pathlib
import subprocess
import sys
import tempfile

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
with tempfile.TemporaryDirectory() as tmp:
    tmp = pathlib.Path(tmp)
    seeds = tmp / "equator.csv"
    seeds.write_text("".join(f"{L * math.cos(math.radians(a))},{L * math.sin(math.radians(a))},0\n"
                             for L in (2, 3, 4, 5, 6, 8, 10) for a in (0, 90, 180, 270)))
    grids = {"stretched (142 x 129 x 129 nodes)": [build / "gen_grid", "--axes", "stretched", "--hole-radius", "1",
                                                  "-o", tmp / "stretched.nc"],
             "even cube -20..20 (160^3 nodes)": [build / "gen_grid", "--n", "160", "--hole-radius", "1",
                                                 "-o", tmp / "even.dat"]}
    modes = {"grid alone": [], "dipole split off": ["--internal", "dipole", "--dipole-b0", "30000"]}
    for (name, gen), (mode, options) in ((g, m) for g in grids.items() for m in modes.items()):
        if not pathlib.Path(gen[-1]).exists():
            subprocess.run([str(a) for a in gen], check=True, capture_output=True)
        out = tmp / "lines.csv"
        subprocess.run([str(build / "norvane-trace"), "-q", "--format", "csv", "--interpolation", "trilinear",
                        *options, "--seeds", str(seeds), str(gen[-1]), "-o", str(out)], check=True)
        points = [tuple(map(float, line.split(","))) for line in seeds.read_text().splitlines()]
        errors = []
        for row in csv.DictReader(open(tmp / "lines.lines.csv")):
            x, y, _ = points[int(row["seed"])]
            ref = math.degrees(math.acos(math.sqrt(1.0 / math.hypot(x, y))))
            errors += [abs(abs(float(row[f"foot_{e}_lat"])) - ref) for e in ("along", "against") if row[f"foot_{e}_lat"]]
        print(f"{name}, {mode}: mean {sum(errors) / len(errors):.4f} deg, max {max(errors):.4f} deg "
              f"over {len(errors)} footpoints")
