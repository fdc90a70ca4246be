"""TracedLines.to_text and to_csv write the bytes of norvane-trace for the same trace; short reprs."""
import subprocess

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, gen_grid

SEEDS = np.array([[4.0, 0.0, 0.0], [-6.0, 0.0, 0.5], [0.0, 9.0, 0.0], [15.0, 3.0, -0.5], [30.0, 0.0, 0.0]],
                 dtype=np.float32)  # closed, open and detached lines; the last seed has no field


@pytest.fixture(scope="module")
def grid_path(tmp_path_factory):
    return gen_grid(tmp_path_factory.mktemp("writers"), "--n", "20", "--field", "0,0,-20", "--hole-radius", "1.5")


# (trace options, the same options of norvane-trace); seeds None: the run's seeds.
CASES = [
    ({}, []),
    ({"seeds": SEEDS, "r0": 2.0, "max_points": 40}, ["--r0", "2", "--max-points", "40"]),  # halves at the limit
    ({"seeds": SEEDS, "direction": "along", "rint": 1.5}, ["--direction", "along", "--rint", "1.5"]),
]

@pytest.mark.parametrize("fmt", ["text", "csv"])
@pytest.mark.parametrize("options,cli", CASES)
def test_writers_give_the_bytes_of_norvane_trace(grid_path, tmp_path, fmt, options, cli):
    command = [str(BUILD_DIR / "norvane-trace"), "--quiet", "--format", fmt, *cli, str(grid_path)]
    if "seeds" in options:
        np.savetxt(tmp_path / "seeds.txt", options["seeds"], fmt="%.9g")
        command += ["--seeds", str(tmp_path / "seeds.txt")]
    ext = ".txt" if fmt == "text" else ".csv"
    subprocess.run(command + ["-o", str(tmp_path / ("cli" + ext))], check=True, capture_output=True)
    lines = norvane.Grid.load(grid_path).trace(**options)
    if fmt == "text":
        assert lines.to_text(tmp_path / "py.txt") == str(tmp_path / "py.txt")
        written = [("py.txt", "cli.txt")]
    else:
        assert lines.to_csv(tmp_path / "py.csv") == (str(tmp_path / "py.csv"), str(tmp_path / "py.lines.csv"))
        written = [("py.csv", "cli.csv"), ("py.lines.csv", "cli.lines.csv")]
    for mine, theirs in written:
        assert (tmp_path / mine).read_bytes() == (tmp_path / theirs).read_bytes(), mine
    if "max_points" in options:
        assert b",1," in (tmp_path / written[-1][0]).read_bytes() or fmt == "text"


def test_writer_errors_name_the_file(grid_path, tmp_path):
    lines = norvane.Grid.load(grid_path).trace(SEEDS)
    target = tmp_path / "missing" / "lines.csv"
    with pytest.raises(RuntimeError, match=f'cannot create the output file "{target}": No such file'):
        lines.to_csv(target)
    assert not (tmp_path / "missing").exists()


def test_reprs_are_short(grid_path):
    grid = norvane.Grid.load(grid_path)
    lines = grid.trace(SEEDS, r0=2.0)
    assert repr(grid) == f"<norvane.Grid 20x20x20 from {str(grid_path)!r}>"
    kinds = dict(zip(*np.unique(lines.topology, return_counts=True)))
    counted = ", ".join(f"{kinds.get(t, 0)} {t}" for t in norvane.TOPOLOGIES)
    assert repr(lines) == (f"<norvane.TracedLines: {len(lines)} lines, {len(lines.points)} points; {counted}; "
                           "r0 2, max_points 999>")
    assert repr(norvane.read_field_lines(lines.to_text(grid_path.parent / "l.txt"))) == \
        "<norvane.FieldLines: %d lines, %d points>" % (len(lines), len(lines.points))
