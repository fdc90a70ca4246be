"""Progress of the long calls: the counts a `progress=` callback receives (trace, boundary, footprints,
a Dask series), the results unchanged by it, a callback that raises, the bar and the plain line, and
quiet where asked."""
import numpy as np
import pytest

import norvane
from norvane import _progress
from conftest import gen_grid

FIELDS = ("points", "field", "has_field", "counts", "seed_index", "topology", "footpoints")


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    d = tmp_path_factory.mktemp("progress")
    return norvane.Grid.load(gen_grid(d, "--n", "20", "--field", "0,0,-10", "--hole-radius", "1.5"))


def recorded():
    calls = []
    return calls, lambda done, total: calls.append((done, total))


def assert_counts(calls, total):
    """Reports that only grow and end with all the work done."""
    assert calls, "no report"
    assert calls[-1] == (total, total)
    done = [d for d, _ in calls]
    assert done == sorted(done) and all(d <= t for d, t in calls)
    assert len(set(calls)) == len(calls)  # a report only where the counts changed


def test_trace_reports_every_seed_and_traces_the_same_lines(grid):
    seeds = np.array(norvane.run_seeds(), dtype=np.float32)
    seeds[::7] = 0.0  # seeds at the origin are not traced, and counted as done all the same
    calls, report = recorded()
    with_progress = grid.trace(seeds, threads=2, progress=report)
    assert_counts(calls, len(seeds))
    plain = grid.trace(seeds, threads=2, progress=False)
    for name in FIELDS:
        np.testing.assert_array_equal(getattr(with_progress, name), getattr(plain, name))
    assert len(plain.not_traced_seeds) > 0


def test_maps_report_their_probes_and_samples(grid):
    calls, report = recorded()
    b = grid.open_closed_boundary(sectors=6, internal="dipole", dipole_b0=30000.0, progress=report)
    # The total grows once, when the coarse scan has found the changes to bisect: every probe counted.
    assert_counts(calls, b.probes)
    assert len({t for _, t in calls}) == 2 and calls[0][1] < b.probes
    n = 40
    calls, report = recorded()
    times = ["2005-03-05T20:36:00"] * n
    positions = [[4.0 + 0.1 * k, 0.0, 0.0] for k in range(n)]
    fp = grid.footprints(times, positions, "sm", grid_frame="sm", progress=report)
    assert_counts(calls, n)
    plain = grid.footprints(times, positions, "sm", grid_frame="sm", progress=False)
    np.testing.assert_array_equal(fp["north_mlat"], plain["north_mlat"])


def test_a_callback_that_raises_stops_the_call(grid):
    def stop(done, total):
        raise RuntimeError(f"stopped at {done} of {total}")

    before = grid.trace(threads=2)
    with pytest.raises(RuntimeError, match="stopped at"):
        grid.trace(threads=2, progress=stop)
    with pytest.raises(RuntimeError, match="stopped at"):
        grid.open_closed_boundary(sectors=4, progress=stop)
    after = grid.trace(threads=2)  # the grid left usable
    np.testing.assert_array_equal(after.points, before.points)


@pytest.mark.parametrize("value", [3, "yes", [1]])
def test_refused_values(grid, value):
    with pytest.raises(TypeError, match="progress must be a callable"):
        grid.trace([[5.0, 0.0, 0.0]], progress=value)


def test_bar_line_and_quiet(grid, capsys, monkeypatch):
    seeds = [[4.0, 0.0, 0.0], [6.0, 0.0, 0.0], [8.0, 1.0, 0.0]]
    # Not a terminal (pytest captures): the default is quiet.
    grid.trace(seeds, progress=None)
    assert capsys.readouterr().err == ""
    if _progress._tqdm() is not None:
        grid.trace(seeds, progress=True)
        assert "tracing: 100%" in capsys.readouterr().err
    monkeypatch.setattr(_progress, "_tqdm", lambda: None)  # tqdm not installed: counts on a line
    grid.trace(seeds, progress=True)
    assert capsys.readouterr().err.endswith("tracing: 3 of 3 (100 %)\n")
    # An interactive session gets a bar by default, unless NORVANE_PROGRESS turns it off.
    monkeypatch.setattr(_progress, "_interactive", lambda: True)
    monkeypatch.setattr(_progress, "_tqdm", lambda: object)
    with _progress.reporting(None, "x") as report:
        assert isinstance(report, _progress._Bar)
    monkeypatch.setenv("NORVANE_PROGRESS", "0")
    with _progress.reporting(None, "x") as report:
        assert report is None


def test_dask_series_reports_grids(tmp_path):
    distributed = pytest.importorskip("distributed")
    import norvane.dask

    paths = [gen_grid(tmp_path, "--n", "16", "--field", f"0,0,-{bz}", "--hole-radius", "1.5",
                      name=f"g{bz}.dat") for bz in (5, 10, 20)]
    seeds = [[5.0, 0.0, 0.0], [9.0, 0.0, 0.0]]
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        calls, report = recorded()
        lines = norvane.dask.trace_series(paths, client, seeds=seeds, progress=report)
        assert calls[0] == (0, 3)
        assert_counts(calls, 3)
        local = norvane.Grid.load(paths[2]).trace(seeds)
        np.testing.assert_array_equal(lines[2].points, local.points)
        calls, report = recorded()
        norvane.dask.open_closed_boundary_series(paths, client, sectors=4, progress=report)
        assert_counts(calls, 3)
