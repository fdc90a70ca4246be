"""The grid less an internal model is made once per Grid, model and interpolation and kept: later
traces and maps reuse it (the same lines to the bit as a Grid that makes it anew), threads share it,
and a few of them are kept at most."""
import threading

import numpy as np
import pytest

import norvane
from conftest import bits, gen_grid

DIPOLE = dict(internal="dipole", dipole_b0=30000.0, dipole_tilt=20.0)
SEEDS = np.array([[4.0, 0.0, 0.5], [0.0, 6.0, 0.0], [-8.0, 1.0, -1.0]], dtype=np.float32)


@pytest.fixture(scope="module")
def path(tmp_path_factory):
    """A 24-node dipole tilted by 20 degrees with a southward field, no data inside 3 Earth radii."""
    return gen_grid(tmp_path_factory.mktemp("split"), "--n", "24", "--tilt", "20", "--hole-radius", "3")


def same_lines(a, b):
    assert np.array_equal(a.counts, b.counts)
    assert np.array_equal(bits(a.points), bits(b.points)) and np.array_equal(bits(a.field), bits(b.field))
    assert np.array_equal(bits(a.footpoints), bits(b.footpoints))


@pytest.mark.parametrize("options", [
    DIPOLE,
    dict(DIPOLE, inner_rest="potential"),
    dict(DIPOLE, interpolation="trilinear"),
    dict(internal="dipole", dipole_b0="fit", grid_holds="external"),
    dict(internal="igrf", frame="sm", epoch="1999-08-11T11:00:00"),
])
def test_kept_field_gives_the_lines_of_a_new_one(path, options):
    grid = norvane.Grid.load(path)
    with pytest.warns(norvane.NorvaneWarning) if options["internal"] == "igrf" else _quiet():
        first = grid.trace(SEEDS, threads=2, **options)
    assert grid._g.kept_fields == 1
    again = grid.trace(SEEDS, threads=2, **options)
    assert grid._g.kept_fields == 1
    same_lines(first, again)
    # Another model in between does not disturb the kept one.
    grid.trace(SEEDS, threads=2, internal="dipole", dipole_b0=25000.0, dipole_tilt=20.0)
    assert grid._g.kept_fields == 2
    same_lines(first, grid.trace(SEEDS, threads=2, **options))
    assert grid._g.kept_fields == 2


def test_a_different_request_is_a_different_field(path):
    grid = norvane.Grid.load(path)
    plain = grid.trace(SEEDS, threads=2)
    assert grid._g.kept_fields == 0  # the grid alone needs no copy
    a = grid.trace(SEEDS, threads=2, **DIPOLE)
    with pytest.warns(norvane.NorvaneWarning, match="tilt"):
        b = grid.trace(SEEDS, threads=2, **dict(DIPOLE, dipole_tilt=10.0))
    c = grid.trace(SEEDS, threads=2, rint=1.5, **DIPOLE)
    assert grid._g.kept_fields == 3
    for x, y in ((plain, a), (a, b), (a, c)):
        assert not np.array_equal(bits(x.points), bits(y.points))


def test_a_few_fields_are_kept_at_most(path):
    grid = norvane.Grid.load(path)
    for b0 in (25000.0, 26000.0, 27000.0, 28000.0, 29000.0, 30000.0):
        grid.trace(SEEDS[:1], threads=1, internal="dipole", dipole_b0=b0, dipole_tilt=20.0)
    assert grid._g.kept_fields == 4
    # The first, dropped, is made again, with the same lines.
    fresh = norvane.Grid.load(path).trace(SEEDS, threads=2, internal="dipole", dipole_b0=25000.0, dipole_tilt=20.0)
    same_lines(fresh, grid.trace(SEEDS, threads=2, internal="dipole", dipole_b0=25000.0, dipole_tilt=20.0))


def test_threads_share_one_field(path):
    expected = norvane.Grid.load(path).trace(SEEDS, threads=1, **DIPOLE)
    grid = norvane.Grid.load(path)
    results, errors = [None] * 6, []
    start = threading.Barrier(6)

    def work(i):
        try:
            start.wait()
            results[i] = grid.trace(SEEDS, threads=1, **DIPOLE)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert grid._g.kept_fields == 1
    for r in results:
        same_lines(expected, r)


def test_maps_reuse_the_field_of_trace(path):
    grid = norvane.Grid.load(path)
    grid.trace(SEEDS, threads=2, interpolation="trilinear", **DIPOLE)
    first = grid.open_closed_boundary(sectors=2, lat_step=10, threads=2, **DIPOLE)
    assert grid._g.kept_fields == 1  # the maps' default interpolation is trilinear, as asked above
    again = grid.open_closed_boundary(sectors=2, lat_step=10, threads=2, **DIPOLE)
    fresh = norvane.Grid.load(path).open_closed_boundary(sectors=2, lat_step=10, threads=2, **DIPOLE)
    assert grid._g.kept_fields == 1
    for m in (again, fresh):
        assert np.array_equal(first.mlat, m.mlat) and np.array_equal(first.open_flux, m.open_flux)


class _quiet:
    def __enter__(self):
        import warnings
        self._w = warnings.catch_warnings()
        self._w.__enter__()
        warnings.simplefilter("error", norvane.NorvaneWarning)

    def __exit__(self, *exc):
        return self._w.__exit__(*exc)
