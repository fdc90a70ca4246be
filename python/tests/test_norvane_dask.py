"""norvane.dask.trace_series on a LocalCluster of two worker processes equals tracing in one process."""
import os
import subprocess

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, gen_grid

distributed = pytest.importorskip("distributed")
import norvane.dask  # noqa: E402

# The event loop of Debian's distributed 2022.12 on its tornado: not this package's concern.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def series(tmp_path_factory):
    d = tmp_path_factory.mktemp("series")
    return [gen_grid(d, "--n", "16", "--field", f"0,{by},-20", "--hole-radius", "1.5",
                     name=f"grid_Bxyz_016016016_p00_T{k:02d}.dat") for k, by in enumerate((-4, 0, 4))]


FIELDS = ("points", "field", "has_field", "counts", "seed_index", "along_counts", "topology", "at_limit")


def test_series_on_two_workers_equals_one_process(client, series):
    gathered = norvane.dask.trace_series(series, client)
    assert len(gathered) == 3
    workers = client.run(os.getpid)
    assert len(set(workers.values())) == 2 and os.getpid() not in workers.values()
    for path, remote in zip(series, gathered):
        local = norvane.Grid.load(path).trace()
        for name in FIELDS:
            np.testing.assert_array_equal(getattr(remote, name), getattr(local, name))
        np.testing.assert_array_equal(remote.footpoints, local.footpoints)
    assert not np.array_equal(gathered[0].points[:100], gathered[2].points[:100])  # three different grids


def test_series_written_to_a_shared_directory(client, series, tmp_path):
    seeds = np.array([[5.0, 0.0, 0.0], [8.0, 2.0, 0.5]], dtype=np.float32)
    written = norvane.dask.trace_series(series, client, seeds=seeds, output_dir=tmp_path, max_points=50)
    assert [os.path.basename(w) for w in written] == [norvane.dask.output_name(p) for p in series]
    for path, out in zip(series, written):
        norvane.write_field_lines(tmp_path / "local.dat", norvane.Grid.load(path).trace(seeds, max_points=50))
        assert (tmp_path / "local.dat").read_bytes() == open(out, "rb").read()


def test_calls_in_a_row_give_their_own_results(client, series, tmp_path):
    """The same grids traced again with other options: the results of the new call, not those the
    scheduler still holds from the first."""
    first = norvane.dask.trace_series(series[:2], client)
    again = norvane.dask.trace_series(series[:2], client, max_points=20)
    written = norvane.dask.trace_series(series[:2], client, output_dir=tmp_path)
    assert max(t.counts.max() for t in first) > 40
    assert all(t.counts.max() <= 40 and len(t) > 100 for t in again)
    assert [os.path.basename(w) for w in written] == [norvane.dask.output_name(p) for p in series[:2]]


def test_series_creates_its_output_directory(client, series, tmp_path):
    out = tmp_path / "new" / "Field_Lines"
    written = norvane.dask.trace_series(series[:2], client, seeds=[[5.0, 0.0, 0.0]], output_dir=out)
    assert sorted(os.listdir(out)) == sorted(os.path.basename(w) for w in written)


class NoTasks:
    """A client that fails the test when a task is submitted."""

    def map(self, *args, **kwargs):
        raise AssertionError("a task was started")


def test_unreadable_grids_are_one_error_before_any_task(series, tmp_path):
    missing = [str(tmp_path / "missing1.dat"), str(tmp_path)]  # a name that is not there, a directory
    with pytest.raises(FileNotFoundError) as error:
        norvane.dask.trace_series([series[0], missing[0], series[1], missing[1]], NoTasks())
    assert str(error.value) == ("2 of the 4 grid files of the series cannot be read (missing, not a file or not "
                                f"readable): {missing[0]}, {missing[1]}")


def test_a_failing_grid_raises_its_error_from_the_worker(client, series, tmp_path):
    with pytest.raises(FileNotFoundError):
        norvane.dask.trace_series([series[0], tmp_path / "missing.dat"], client, check_files=False)


def test_output_names_must_differ(client, series, tmp_path):
    with pytest.raises(ValueError, match="same output name"):
        norvane.dask.trace_series([series[0], series[0]], client, output_dir=tmp_path)


HOURS = ["2005-03-05T20:00:00", "2005-03-05T21:00:00", "2005-03-05T22:00:00"]


def test_boundary_series_equals_each_grid_mapped_alone(client, series):
    got = norvane.dask.open_closed_boundary_series(series, client, grid_times=HOURS, sectors=3, lat_step=5)
    assert list(got["time"]) == [np.datetime64(h) for h in HOURS]
    assert got["open_flux"].shape == got["polar_cap_km2"].shape == (3, 2)
    for k, path in enumerate(series):
        alone = norvane.Grid.load(path).open_closed_boundary(sectors=3, lat_step=5)
        remote = got["boundaries"][k]
        for name in ("sector", "hemisphere", "mlat", "equatorward", "poleward", "open_flux"):
            np.testing.assert_array_equal(getattr(remote, name), getattr(alone, name))
        np.testing.assert_array_equal(got["open_flux"][k], alone.open_flux)


def _orbit(n=7):
    times = np.datetime64("2005-03-05T19:50:00") + np.arange(n) * np.timedelta64(25, "m")  # 19:50 to 22:20
    a = np.linspace(0.0, 2.0 * np.pi, n, endpoint=False)
    return times, np.column_stack([5.5 * np.cos(a), 5.5 * np.sin(a), np.full(n, 0.4)])


def test_footprints_series_nearest_is_each_sample_in_its_grid(client, series):
    times, pos = _orbit()
    got = norvane.dask.footprints_series(series, HOURS, times, pos, "gsm", client)
    hours = np.array(HOURS, dtype="datetime64[s]")
    want_grid = [int(np.argmin(np.abs(hours - t.astype("datetime64[s]")))) for t in times]
    assert list(got["grid"]) == want_grid and (got["grid_b"] == -1).all()
    for i, g in enumerate(want_grid):
        alone = norvane.Grid.load(series[g]).footprints(times[i:i + 1], pos[i:i + 1], "gsm")
        for k in ("north", "north_mlat", "south_mlt", "north_glon", "equator_b"):
            np.testing.assert_array_equal(got[k][i], alone[k][0], err_msg=k)
        assert got["type"][i] == alone["type"][0]


def test_footprints_series_linear_is_the_command_s(client, series, tmp_path):
    """Linear in time: the same rows as norvane-trace footprints --time-interpolation linear (the
    table's decimals), and between two copies of one grid the footprints of that grid."""
    from conftest import BUILD_DIR
    import csv
    import subprocess
    times, pos = _orbit()
    got = norvane.dask.footprints_series(series, HOURS, times, pos, "gsm", client, time_interpolation="linear")
    orbit = tmp_path / "orbit.csv"
    orbit.write_text("".join(f"{np.datetime_as_string(t, unit='s')},{p[0]!r},{p[1]!r},{p[2]!r}\n"
                             for t, p in zip(times, pos)))
    grid_times = [a for h in HOURS for a in ("--grid-time", h)]
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "footprints", "-q", str(orbit), *series, *grid_times,
                    "--orbit-frame", "gsm", "--frame", "gsm", "--time-interpolation", "linear",
                    "-o", str(tmp_path / "fp.csv")], check=True)
    with open(tmp_path / "fp.csv", newline="") as f:
        table = list(csv.DictReader(f))
    assert [r["type"] for r in table] == got["type"]
    assert [r["type_b"] for r in table] == got["type_b"]
    assert [r["types_differ"] == "1" for r in table] == list(got["types_differ"])
    assert [r["weight_b"] for r in table] == ["" if np.isnan(w) else "%.6f" % w for w in got["weight_b"]]
    for k in ("north_mlat", "north_mlt", "south_mlat", "south_glon"):
        assert [r[k] for r in table] == ["" if np.isnan(v) else "%.4f" % v for v in got[k]], k
    assert got["grid_b"][1] == 1 and got["weight_b"][1] == pytest.approx(15 / 60)  # 20:15
    same = norvane.dask.footprints_series([series[0]] * 2, HOURS[:2], times, pos, "gsm", client,
                                          time_interpolation="linear")
    alone = norvane.Grid.load(series[0]).footprints(times, pos, "gsm")
    for k in ("north_mlat", "south_mlat", "north_mlt", "equator_r"):
        np.testing.assert_allclose(same[k], alone[k], rtol=0, atol=1e-12, err_msg=k)  # u + w (u - u): u


@pytest.fixture(scope="module")
def netcdf_series(series, tmp_path_factory):
    """The series as netCDF files named as a simulation names its steps (mhd_t00.nc ...), each with
    its frame and instant."""
    d = tmp_path_factory.mktemp("mhd")
    out = []
    for k, (path, hour) in enumerate(zip(series, HOURS)):
        out.append(d / f"mhd_t{k:02d}.nc")
        subprocess.run([str(BUILD_DIR / "norvane-convert"), "--frame", "gsm", "--epochs", hour, "-o", str(out[-1]),
                        str(path)], check=True, capture_output=True)
    return out


@pytest.mark.parametrize("fmt", ["text", "csv", "vtk", "netcdf"])
def test_outputs_are_named_and_written_as_the_command_writes_them(client, netcdf_series, tmp_path, fmt):
    seeds = np.array([[5.0, 0.0, 0.0], [8.0, 2.0, 0.5], [0.0, -6.0, 1.0]], dtype=np.float32)
    seeds_file = tmp_path / "seeds.txt"
    seeds_file.write_text("".join("%.4f %.4f %.4f\n" % tuple(s) for s in seeds.astype(np.float64)))
    written = norvane.dask.trace_series(netcdf_series, client, seeds=seeds, output_dir=tmp_path / "py", format=fmt)
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "-q", "--threads", "1", "--seeds", str(seeds_file),
                    "--format", fmt, *map(str, netcdf_series), "-o", str(tmp_path / "cli")],
                   check=True, capture_output=True)
    ext = norvane.dask.FORMATS[fmt]
    assert [os.path.basename(w) for w in written] == [f"mhd_t{k:02d}{ext}" for k in range(3)]
    cli = sorted(f for f in os.listdir(tmp_path / "cli") if not f.endswith(".pvd"))
    assert sorted(os.listdir(tmp_path / "py")) == cli  # csv: the lines tables beside the points tables
    for name in cli:
        a, b = (tmp_path / "py" / name).read_bytes(), (tmp_path / "cli" / name).read_bytes()
        if fmt != "netcdf":
            assert a == b, name
            continue
        import xarray as xr
        with xr.open_dataset(tmp_path / "py" / name, decode_cf=False) as x, \
                xr.open_dataset(tmp_path / "cli" / name, decode_cf=False) as y:
            assert sorted(x.variables) == sorted(y.variables) and x.attrs == y.attrs
            assert x.attrs["instant"] == HOURS[int(name[5:7])]
            for v in x.variables:
                assert np.array_equal(x[v].values.view(np.uint8), y[v].values.view(np.uint8)), (name, v)


def test_boundary_series_takes_each_file_instant(client, netcdf_series):
    got = norvane.dask.open_closed_boundary_series(netcdf_series, client, sectors=2, lat_step=10)
    assert list(got["time"]) == [np.datetime64(h) for h in HOURS]
    assert [b.instant for b in got["boundaries"]] == HOURS
    with_frame = norvane.dask.open_closed_boundary_series(netcdf_series[:1], client, sectors=2, lat_step=10,
                                                          frame="gsm")
    alone = norvane.Grid.open(netcdf_series[0]).open_closed_boundary(sectors=2, lat_step=10, frame="gsm",
                                                                   epoch=HOURS[0])
    np.testing.assert_array_equal(with_frame["boundaries"][0].mlt, alone.mlt)
    np.testing.assert_array_equal(with_frame["boundaries"][0].mlat, alone.mlat)


def test_a_series_file_gives_each_of_its_grids(client, series, tmp_path):
    """One netCDF file of three grids along time: three results, outputs numbered as norvane-trace
    numbers them, each grid's instant."""
    day = tmp_path / "day.nc"
    subprocess.run([str(BUILD_DIR / "norvane-convert"), "--series", "--frame", "gsm", "--epochs", ",".join(HOURS),
                    "-o", str(day), *map(str, series)], check=True, capture_output=True)
    seeds = np.array([[5.0, 0.0, 0.0], [8.0, 2.0, 0.5]], dtype=np.float32)
    seeds_file = tmp_path / "seeds.txt"
    seeds_file.write_text("".join("%.4f %.4f %.4f\n" % tuple(s) for s in seeds.astype(np.float64)))
    written = norvane.dask.trace_series([day], client, seeds=seeds, output_dir=tmp_path / "py", format="vtk")
    assert [os.path.basename(w) for w in written] == [f"day_t{k:04d}.vtp" for k in range(3)]
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "-q", "--threads", "1", "--seeds", str(seeds_file),
                    "--format", "vtk", str(day), "-o", str(tmp_path / "cli")], check=True, capture_output=True)
    for w in written:
        assert open(w, "rb").read() == (tmp_path / "cli" / os.path.basename(w)).read_bytes()
    lines = norvane.dask.trace_series([day], client, seeds=seeds)
    assert [t.instant for t in lines] == HOURS
    for k, path in enumerate(series):  # the grids of the text files, to the bit
        np.testing.assert_array_equal(lines[k].points, norvane.Grid.load(path).trace(seeds, threads=1).points)
    maps = norvane.dask.open_closed_boundary_series([day], client, sectors=2, lat_step=10)
    assert list(maps["time"]) == [np.datetime64(h) for h in HOURS]
