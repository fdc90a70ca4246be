"""norvane.Grid.trace with the internal field split off: the bytes of norvane-trace's file for the
same options, the model alone below the data, argument checks and warnings."""
import subprocess

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, gen_grid


@pytest.fixture(scope="module")
def tilted(tmp_path_factory):
    """A 24-node dipole tilted by 20 degrees with a southward field, no data inside 3 Earth radii."""
    d = tmp_path_factory.mktemp("internal")
    return gen_grid(d, "--n", "24", "--tilt", "20", "--hole-radius", "3")


# Seeds at 3 to 12 Earth radii around the dipole, as text and as the array Python is given.
SEEDS = [[r * np.cos(a), r * np.sin(a), z] for r, z in ((3.5, 0.5), (6.0, 0.0), (12.0, -1.0))
         for a in np.radians([0.0, 100.0, 200.0, 300.0])]
SEEDS = np.round(np.asarray(SEEDS), 4).astype(np.float32)


def cli_file(grid, out, *options):
    seeds = out.parent / "seeds.txt"
    seeds.write_text("".join("%.4f %.4f %.4f\n" % tuple(s) for s in SEEDS.astype(np.float64)))
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "-q", "--threads", "2", "--seeds", str(seeds), *options,
                    str(grid), "-o", str(out)], check=True, capture_output=True)
    return out.read_bytes()


@pytest.mark.parametrize("python_options, cli_options", [
    (dict(internal="dipole", dipole_b0=30000.0, dipole_tilt=20.0),
     ["--internal", "dipole", "--dipole-b0", "30000", "--dipole-tilt", "20"]),
    (dict(internal="dipole", dipole_b0="fit", grid_holds="external"),
     ["--internal", "dipole", "--dipole-b0", "fit", "--grid-holds", "external"]),
    (dict(internal="dipole", dipole_b0=30000.0, dipole_tilt=20.0, inner_rest="potential"),
     ["--internal", "dipole", "--dipole-b0", "30000", "--dipole-tilt", "20", "--inner-rest", "potential"]),
    (dict(internal="igrf", frame="sm", epoch="1999-08-11T11:00:00"),
     ["--internal", "igrf", "--frame", "sm", "--epoch", "1999-08-11T11:00:00"]),
])
def test_same_bytes_as_the_command_line(tilted, tmp_path, python_options, cli_options):
    grid = norvane.Grid.load(tilted)
    with pytest.warns(norvane.NorvaneWarning) if python_options.get("internal") == "igrf" else _no_warning():
        lines = grid.trace(SEEDS, threads=2, **python_options)
    assert norvane.write_field_lines(tmp_path / "py.txt", lines) == len(SEEDS)
    assert (tmp_path / "py.txt").read_bytes() == cli_file(tilted, tmp_path / "cli.txt", *cli_options)


class _no_warning:
    def __enter__(self):
        import warnings
        self._w = warnings.catch_warnings()
        self._w.__enter__()
        warnings.simplefilter("error", norvane.NorvaneWarning)

    def __exit__(self, *exc):
        return self._w.__exit__(*exc)


def test_split_lines_reach_the_earth_through_the_hole(tilted):
    grid = norvane.Grid.load(tilted)
    seeds = [[4.0, 0.0, 0.2], [-6.0, 1.0, 0.0], [0.0, 8.0, -0.3]]
    split = grid.trace(seeds, internal="dipole", dipole_b0=30000.0, dipole_tilt=20.0)
    assert list(split.topology) == ["closed"] * 3
    assert list(grid.trace(seeds).topology) != ["closed"] * 3


@pytest.mark.parametrize("options, message", [
    (dict(internal="quadrupole"), "--internal"),
    (dict(dipole_b0=30000.0), "need --internal dipole"),
    (dict(internal="igrf"), "give --frame"),
    (dict(internal="dipole", dipole_b0="fit", dipole_tilt=3.0), "fit finds the tilt"),
    (dict(internal="dipole", frame="xyz"), "frame must be"),
    (dict(internal="dipole", frame="gsm", epoch="2005-02-30"), "epoch .*no such date"),
])
def test_refused_arguments(tilted, options, message):
    grid = norvane.Grid.load(tilted)
    with pytest.raises(ValueError, match=message):
        grid.trace([[5.0, 0.0, 0.0]], **options)


def test_tilt_against_the_name_is_a_warning(tilted):
    grid = norvane.Grid.load(tilted)
    with pytest.warns(norvane.NorvaneWarning, match="differs from the grid name's dta, 20"):
        grid.trace([[5.0, 0.0, 0.0]], internal="dipole", dipole_b0=30000.0)
