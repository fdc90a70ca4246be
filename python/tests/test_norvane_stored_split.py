"""Grids stored as their external part (norvane-convert --grid-holds external): Python traces them
with the model their attributes name, the bytes of the total grid traced with that model and of
norvane-trace on the same file; taken as total they are refused."""
import subprocess

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, gen_grid

SEEDS = np.asarray([[4.0, 0.0, 0.2], [-6.0, 1.0, 0.0], [0.0, 8.0, -0.3], [9.0, -2.0, 0.5]], dtype=np.float32)
MODEL = ["--internal", "dipole", "--dipole-b0", "30000", "--dipole-tilt", "20"]


@pytest.fixture(scope="module")
def grids(tmp_path_factory):
    """A 24-node dipole tilted by 20 degrees, no data inside 3 Earth radii, and its external part."""
    d = tmp_path_factory.mktemp("stored_split")
    total = gen_grid(d, "--n", "24", "--tilt", "20", "--hole-radius", "3")
    external = d / "external.nc"
    subprocess.run([str(BUILD_DIR / "norvane-convert"), str(total), "-o", str(external), "--grid-holds", "external",
                    *MODEL], check=True, capture_output=True)
    return total, external


def test_external_part_traces_the_total_grids_lines(grids, tmp_path):
    total, external = grids
    grid = norvane.Grid.open(external)
    assert grid.attributes["grid_holds"] == "external"
    assert grid.attributes["internal_model"] == "dipole"
    stored = grid.trace(SEEDS, threads=2)
    whole = norvane.Grid.load(total).trace(SEEDS, threads=2, internal="dipole", dipole_b0=30000.0, dipole_tilt=20.0)
    norvane.write_field_lines(tmp_path / "stored.txt", stored)
    norvane.write_field_lines(tmp_path / "whole.txt", whole)
    seeds = tmp_path / "seeds.txt"
    seeds.write_text("".join("%.4f %.4f %.4f\n" % tuple(s) for s in SEEDS.astype(np.float64)))
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "-q", "--seeds", str(seeds), str(external), "-o",
                    str(tmp_path / "cli.txt")], check=True, capture_output=True)
    assert (tmp_path / "stored.txt").read_bytes() == (tmp_path / "whole.txt").read_bytes()
    assert (tmp_path / "stored.txt").read_bytes() == (tmp_path / "cli.txt").read_bytes()
    assert list(stored.topology) == ["closed"] * 4


def test_external_part_is_not_taken_as_total(grids):
    _, external = grids
    with pytest.raises(ValueError, match="would take a model away twice"):
        norvane.Grid.open(external).trace(SEEDS, internal="dipole", dipole_b0=30000.0, dipole_tilt=20.0)
