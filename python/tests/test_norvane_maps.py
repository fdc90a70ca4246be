"""Grid.open_closed_boundary and Grid.footprints: the same maps as norvane-trace ocb and footprints,
their arguments and errors."""
import csv
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, gen_grid


@pytest.fixture(scope="module")
def south(tmp_path_factory):
    # A dipole with a southward field on nodes 1 Earth radius apart: lines close at low latitudes.
    path = gen_grid(tmp_path_factory.mktemp("maps"), "--n", "41", "--field", "0,0,-20")
    return path, norvane.Grid.load(path)


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


# The grid's field alone, and the internal dipole in closed form with the grid for the rest and the
# footpoints at an altitude: the command's options and the same keywords.
SPLITS = [
    ([], {}),
    (["--internal", "dipole", "--dipole-b0", "30000", "--dipole-tilt", "0", "--footpoint-altitude", "110"],
     dict(internal="dipole", dipole_b0=30000, dipole_tilt=0, footpoint_altitude=110)),
]


@pytest.mark.parametrize("options,keywords", SPLITS)
def test_boundary_is_the_command_s(south, tmp_path, options, keywords):
    path, grid = south
    out = tmp_path / "b.csv"
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "ocb", "-q", "--sectors", "4", "--lat-step", "5", str(path),
                    "-o", str(out)] + options, check=True)
    b = grid.open_closed_boundary(sectors=4, lat_step=5, threads=2, **keywords)
    table = rows(out)
    assert len(table) == len(b.mlat) >= 8
    for r, sector, hemi, mlat, eq, pole in zip(table, b.sector, b.hemisphere, b.mlat, b.equatorward, b.poleward):
        assert (int(r["sector"]), r["hemisphere"], r["equatorward"], r["poleward"]) == \
            (sector, "north" if hemi > 0 else "south", eq, pole)
        assert r["mlat"] == "%.4f" % mlat
    flux = rows(tmp_path / "b.flux.csv")
    assert len(flux) == 1  # one row per grid
    assert [float(flux[0]["open_flux_north_Wb"]), float(flux[0]["open_flux_south_Wb"])] == \
        pytest.approx(b.open_flux, rel=1e-6)  # printed to 7 digits
    assert b.open_flux[0] < 0 < b.open_flux[1]
    # The coarse scan's classes: the command's --seed-classes table.
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "ocb", "-q", "--sectors", "4", "--lat-step", "5", "--seed-classes",
                    str(path), "-o", str(out)] + options, check=True)
    seeds = rows(tmp_path / "b.seeds.csv")
    assert len(seeds) == len(b.scan_class) == 4 * 2 * 8
    assert [r["class"] for r in seeds] == list(b.scan_class)
    assert [r["mlat"] for r in seeds] == ["%.4f" % v for v in b.scan_mlat]
    assert [int(r["sector"]) for r in seeds] == list(b.scan_sector)
    assert b.rounds >= 2 and b.probes >= 4 * 2 * 8


@pytest.mark.parametrize("options,keywords", SPLITS)
def test_footprints_are_the_command_s(south, tmp_path, options, keywords):
    path, grid = south
    orbit = tmp_path / "orbit.csv"
    orbit.write_text("time,x,y,z\n2005-03-05T20:36:00,5,0,0\n2005-03-05T21:36:00,0,-4,1\n2005-03-05T22:00:00,30,0,0\n")
    out = tmp_path / "fp.csv"
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "footprints", "-q", str(orbit), str(path), "--orbit-frame", "gse",
                    "-o", str(out)] + options, check=True)
    times = np.array(["2005-03-05T20:36", "2005-03-05T21:36", "2005-03-05T22:00"], dtype="datetime64[s]")
    fp = grid.footprints(times, [[5, 0, 0], [0, -4, 1], [30, 0, 0]], "gse", threads=2, **keywords)
    table = rows(out)
    assert fp["type"] == [r["type"] for r in table]
    assert fp["type"][0] == "closed" and fp["type"][2] == "not_traced"
    for i, r in enumerate(table):
        for name in ("north_mlat", "north_mlt", "south_mlat", "south_glon"):
            want = float(r[name]) if r[name] else np.nan
            assert fp[name][i] == pytest.approx(want, abs=5e-5, nan_ok=True)  # printed to 4 decimals
        assert fp["equator_r"][i] == pytest.approx(float(r["eq_r"]) if r["eq_r"] else np.nan, abs=5e-6, nan_ok=True)
    assert np.isnan(fp["north"][2]).all()
    if keywords:
        # The footpoints lie on the sphere of the altitude, found on the integrator's step.
        r0 = np.float32(1.0 + 110 / 6371.2)
        assert np.linalg.norm(fp["north"][0]) == pytest.approx(r0, rel=1e-6)  # float positions


@pytest.mark.parametrize("call, message", [
    (lambda g: g.footprints(["2005-03-05T20:36:00"], [[5, 0, 0], [6, 0, 0]], "gse"), "one row per time"),
    (lambda g: g.footprints(["2005-03-05T20:36:00"], [[5, 0, 0]], "gsx"), "unknown frame gsx"),
    (lambda g: g.footprints(["2005-02-30T20:36:00"], [[5, 0, 0]], "gse"), r'times\[0\] "2005-02-30T20:36:00": not an instant'),
    # Years the library's time parameters would stop on.
    (lambda g: g.footprints(["2005-03-05T20:36:00", "2100-01-01T00:00:00"], [[5, 0, 0]] * 2, "gse"),
     r'times\[1\] "2100-01-01T00:00:00": year out of range \(accepted: .*years 1901 to 2099\)'),
    (lambda g: g.open_closed_boundary(frame="gsm", epoch="1900-01-01T00:00:00"), r'epoch "1900-01-01T00:00:00": year out of range'),
    (lambda g: g.footprints(["2005-03-05T20:36:00"], [[5, 0, 0]], "gse", grid_frame="gsm", internal="dipole",
                            epoch="2150-01-01T00:00:00"), r'epoch "2150-01-01T00:00:00": year out of range'),
    (lambda g: g.open_closed_boundary(axis=(0, 0, 0)), "axis must be three finite numbers"),
    (lambda g: g.open_closed_boundary(interpolation="cubic"), "interpolation must be tent or trilinear"),
    (lambda g: g.open_closed_boundary(dipole_tilt=5), "need --internal dipole"),
    (lambda g: g.footprints(["2005-03-05T20:36:00"], [[5, 0, 0]], "gse", internal="dipole", footpoint_altitude=-1),
     "footpoint_altitude must be"),
])
def test_bad_arguments(south, call, message):
    with pytest.raises(ValueError, match=message):
        call(south[1])


def test_settings_the_library_refuses_raise(south):
    with pytest.raises(Exception, match="sectors must be at least 1"):
        south[1].open_closed_boundary(sectors=0)


# Ctrl-C in a child interpreter while a map traces (as for Grid.trace): KeyboardInterrupt within a
# second, raised from the map's method, and the grid still traces and maps afterwards.
_CHILD = textwrap.dedent("""
    import signal, sys, threading, time, traceback
    import numpy as np
    import norvane
    signal.signal(signal.SIGINT, signal.default_int_handler)  # even where the runner ignores SIGINT
    what, path = sys.argv[1], sys.argv[2]
    grid = norvane.Grid.load(path)
    n = 100000
    a = np.linspace(0.0, 2.0 * np.pi, n)
    positions = np.column_stack([6.6 * np.cos(a), 6.6 * np.sin(a), np.zeros(n)])
    times = np.datetime64("2005-03-05T00:00:00") + np.arange(n).astype("timedelta64[s]")
    sent = []
    def interrupt():
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
    threading.Timer(0.5, interrupt).start()
    try:
        if what == "open_closed_boundary":
            grid.open_closed_boundary(sectors=2000, lat_step=0.5, tolerance=1e-5, max_points=20000)
        else:
            grid.footprints(times, positions, "gsm", max_points=20000)
        print("finished")
    except KeyboardInterrupt as e:
        frames = [f.name for f in traceback.extract_tb(e.__traceback__)]
        print("interrupted in", what if what in frames else frames, "after %.3f s" % (time.monotonic() - sent[0]))
    b = grid.open_closed_boundary(sectors=2, lat_step=10, threads=1)
    fp = grid.footprints(times[:1], positions[:1], "gsm", threads=1)
    print("usable", len(b.mlat) > 0, fp["type"][0])
""")


@pytest.mark.parametrize("what", ["open_closed_boundary", "footprints"])
def test_ctrl_c_stops_a_map_and_leaves_the_grid_usable(south, what):
    env = dict(os.environ, PYTHONPATH=str(BUILD_DIR / "python"))
    r = subprocess.run([sys.executable, "-c", _CHILD, what, str(south[0])], capture_output=True, text=True, env=env,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0].startswith(f"interrupted in {what} after"), r.stdout
    assert float(lines[0].split()[-2]) < 1.0, r.stdout
    assert lines[1] == "usable True closed", r.stdout


def _run(*args):
    subprocess.run([str(BUILD_DIR / "norvane-trace"), *map(str, args)], check=True)


def test_netcdf_tables_read_by_xarray_equal_the_csv(south, tmp_path):
    """ocb and footprints as netCDF (by the extension, or --format netcdf): the CSV's columns as
    variables, times decoded by xarray, absent values NaN."""
    xr = pytest.importorskip("xarray")
    path = south[0]
    grids = [path, path]
    times = ["--grid-time", "2005-03-05T20:00:00", "--grid-time", "2005-03-05T21:00:00"]
    common = ["ocb", "-q", "--sectors", "3", "--lat-step", "5", "--seed-classes", *grids, *times]
    _run(*common, "-o", tmp_path / "b.csv")
    _run(*common, "-o", tmp_path / "b.nc")
    _run(*common, "--format", "netcdf", "-o", tmp_path / "b.data")
    assert (tmp_path / "b.nc").read_bytes()[:4] == (tmp_path / "b.data").read_bytes()[:4] == b"\x89HDF"
    with xr.open_dataset(tmp_path / "b.nc") as ds:
        assert ds.attrs["Conventions"] == "CF-1.8"
        table = rows(tmp_path / "b.csv")
        assert ds.sizes["crossing"] == len(table)
        assert list(ds["crossing_grid"].values) == [r["grid"] for r in table]  # names unique in the file
        for name in ("hemisphere", "equatorward", "poleward"):
            assert list(ds[name].values) == [r[name] for r in table]
        assert ["%.4f" % v for v in ds["mlat"].values] == [r["mlat"] for r in table]
        assert ds["mlat"].attrs["units"] == "degrees_north"
        flux = rows(tmp_path / "b.flux.csv")
        assert ds.sizes["grid"] == len(flux) == 2
        assert list(ds["grid"].values) == [r["grid"] for r in flux]
        assert list(ds["time"].values) == [np.datetime64("2005-03-05T20:00:00"), np.datetime64("2005-03-05T21:00:00")]
        assert ["%.6e" % v for v in ds["open_flux_north_Wb"].values] == [r["open_flux_north_Wb"] for r in flux]
        assert list(ds["probes"].values) == [int(r["probes"]) for r in flux]
        seeds = rows(tmp_path / "b.seeds.csv")
        assert list(ds["seed_class"].values) == [r["class"] for r in seeds]

    orbit = tmp_path / "orbit.csv"
    orbit.write_text("2005-03-05T20:15:00,5,0,0\n2005-03-05T20:45:00.5,0,4,1\n2005-03-05T20:50:00,30,0,0\n")
    common = ["footprints", "-q", orbit, *grids, *times, "--orbit-frame", "gsm", "--frame", "gsm",
              "--time-interpolation", "linear"]
    _run(*common, "-o", tmp_path / "fp.csv")
    _run(*common, "-o", tmp_path / "fp.nc")
    table = rows(tmp_path / "fp.csv")
    with xr.open_dataset(tmp_path / "fp.nc") as ds:
        assert ds.attrs["time_interpolation"] == "linear" and ds.attrs["orbit_frame"] == "GSM"
        assert ds.sizes["sample"] == 3
        assert ds["time"].values[1] == np.datetime64("2005-03-05T20:45:00.500")
        for name in ("grid", "type", "reasons", "grid_b", "type_b"):
            assert list(ds[name].values) == [r[name] for r in table], name
        for name in ("north_mlat", "south_mlt", "north_glon", "eq_r"):
            for v, r in zip(ds[name].values, table):
                assert ("" if np.isnan(v) else "%.4f" % v) == ("" if r[name] == "" else "%.4f" % float(r[name])), name
        assert list(ds["types_differ"].values) == [0, 0, 0]
        assert "units" not in ds["north_mlt"].attrs and ds["north_mlt"].attrs["long_name"].endswith("hours")
        assert np.isnan(ds["north_mlat"].values[2])  # outside the grid: not traced


def test_netcdf_orbit_gives_the_csv_orbit_s_rows(south, tmp_path):
    """An orbit as netCDF (time in CF units, x, y, z), written by xarray: the same rows as the CSV
    orbit; its faults named with the file, the variable and the record."""
    xr = pytest.importorskip("xarray")
    path = south[0]
    times = np.array(["2005-03-05T20:15:00", "2005-03-05T20:45:00.250", "2005-03-05T21:00:00"], dtype="datetime64[ms]")
    pos = np.array([[5.0, 0.0, 0.0], [0.0, 4.0, 1.0], [30.0, 0.0, 0.0]])
    (tmp_path / "orbit.csv").write_text("".join(f"{np.datetime_as_string(t)},{p[0]},{p[1]},{p[2]}\n"
                                                for t, p in zip(times, pos)))
    ds = xr.Dataset({"x": ("sample", pos[:, 0]), "y": ("sample", pos[:, 1]), "z": ("sample", pos[:, 2])},
                    coords={"time": ("sample", times)})
    ds.to_netcdf(tmp_path / "orbit.nc", encoding={"time": {"units": "seconds since 2005-03-05 00:00:00",
                                                           "dtype": "float64"}})
    ds.to_netcdf(tmp_path / "hours.nc", encoding={"time": {"units": "hours since 2005-03-05", "dtype": "float64"}})
    common = ["footprints", "-q", "--orbit-frame", "gsm", "--frame", "gsm", path]
    for name in ("orbit.csv", "orbit.nc", "hours.nc"):
        _run(*common[:-1], tmp_path / name, path, "-o", tmp_path / (name + ".out.csv"))
    want = (tmp_path / "orbit.csv.out.csv").read_text()
    assert (tmp_path / "orbit.nc.out.csv").read_text() == want
    assert (tmp_path / "hours.nc.out.csv").read_text() == want
    assert want.splitlines()[2].startswith("2005-03-05T20:45:00.250,")

    bad = [
        (xr.Dataset({"x": ("s", [1.0]), "y": ("s", [0.0])}, coords={"time": ("s", times[:1])}), {},
         'no variable "z"'),
        (ds.assign_coords(time=("sample", [0.0, 1.0, 2.0], {"units": "fortnights since 2005-03-05"})), {},
         'variable "time": units "fortnights since 2005-03-05" are not UNIT since'),
        (ds.assign(y=("sample", [0.0, np.nan, 1.0])), {}, 'variable "y", record 2: no value'),
        (ds.assign_coords(time=("sample", np.array(["2005-03-05", "2100-01-01", "2005-03-06"], dtype="datetime64[s]"))),
         {"time": {"units": "days since 2005-03-05", "dtype": "float64"}},
         'variable "time", record 2: 2100-01-01T00:00:00: year out of range'),
    ]
    for k, (d, encoding, message) in enumerate(bad):
        f = tmp_path / f"bad{k}.nc"
        d.to_netcdf(f, encoding=encoding)
        r = subprocess.run([str(BUILD_DIR / "norvane-trace"), *map(str, common[:-1]), str(f), str(path), "-o",
                            str(tmp_path / "x.csv")], capture_output=True, text=True)
        assert r.returncode == 2, (message, r.stderr)
        assert f"orbit file {f}: " in r.stderr and message in r.stderr, r.stderr
        assert not (tmp_path / "x.csv").exists()
