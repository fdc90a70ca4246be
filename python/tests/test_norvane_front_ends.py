"""The command line and Python on the same grid files: Grid.open takes the file's frame and instant
as norvane-trace does, and the lines written by Python's to_netcdf and to_vtk are the command's
files (the same writers): every netCDF variable and attribute equal to the bit, the VTK bytes equal."""
import subprocess

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, bits, gen_grid

xr = pytest.importorskip("xarray")

SEEDS = np.array([[3.0, 0.0, 0.0], [0.0, 6.0, 1.0], [-8.0, 1.0, -0.5], [5.0, -5.0, 2.0], [0.3, 0.2, 0.1]],
                 dtype=np.float32)
INSTANT = "2015-03-17T12:00:00"


@pytest.fixture(scope="module")
def grids(tmp_path_factory):
    """A 40-node tilted dipole as a text grid file and as netCDF with a frame and an instant."""
    d = tmp_path_factory.mktemp("front_ends")
    text = gen_grid(d, "--n", "40", "--tilt", "20")
    nc = d / "mhd_t00.nc"
    subprocess.run([str(BUILD_DIR / "norvane-convert"), "--frame", "gsm", "--epochs", INSTANT, "-o", str(nc),
                    str(text)], check=True, capture_output=True)
    seeds = d / "seeds.txt"
    seeds.write_text("".join("%.4f %.4f %.4f\n" % tuple(s) for s in SEEDS.astype(np.float64)))
    return {"text": text, "netcdf": nc, "seeds": seeds}


def command(grids, grid, out, *options):
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "-q", "--threads", "2", "--seeds", str(grids["seeds"]),
                    *options, str(grids[grid]), "-o", str(out)], check=True, capture_output=True)
    return out


def same_netcdf(a, b):
    with xr.open_dataset(a, decode_cf=False) as x, xr.open_dataset(b, decode_cf=False) as y:
        assert sorted(x.variables) == sorted(y.variables)
        for v in x.variables:
            assert x[v].dtype == y[v].dtype and x[v].dims == y[v].dims, v
            assert np.array_equal(x[v].values.view(np.uint8), y[v].values.view(np.uint8)), v
            assert x[v].attrs.keys() == y[v].attrs.keys(), v
        assert x.attrs == y.attrs
        return dict(x.attrs), list(x.variables)


def test_open_takes_the_file_frame_and_instant(grids):
    g = norvane.Grid.open(grids["netcdf"])
    assert g.attributes["frame"] == "gsm" and g.attributes["instant"] == INSTANT
    lines = g.trace(SEEDS, threads=2)
    assert lines.frame == "gsm" and lines.instant == INSTANT
    assert np.isfinite(lines.footpoint_coords[..., 2]).any()  # MLAT from the frame
    # The same as giving them; another epoch gives other MLTs.
    given = norvane.Grid.open(grids["text"]).trace(SEEDS, threads=2, frame="gsm", epoch=INSTANT)
    assert np.array_equal(bits(lines.footpoint_coords), bits(given.footpoint_coords))
    other = g.trace(SEEDS, threads=2, epoch="2015-03-17T18:00:00")
    assert other.instant == "2015-03-17T18:00:00"
    assert not np.array_equal(bits(lines.footpoint_coords), bits(other.footpoint_coords))


@pytest.mark.parametrize("grid", ["text", "netcdf"])
@pytest.mark.parametrize("python_options, cli_options", [
    ({}, []),
    (dict(interpolation="trilinear", internal="dipole", dipole_b0=30000.0, dipole_tilt=20.0),
     ["--interpolation", "trilinear", "--internal", "dipole", "--dipole-b0", "30000", "--dipole-tilt", "20"]),
])
def test_python_writes_the_command_files(grids, tmp_path, grid, python_options, cli_options):
    lines = norvane.Grid.open(grids[grid]).trace(SEEDS, threads=2, **python_options)
    attrs, variables = same_netcdf(lines.to_netcdf(tmp_path / "py.nc"),
                                   command(grids, grid, tmp_path / "cli.nc", "--format", "netcdf", *cli_options))
    assert {"eq_x", "eq_b", "eq_r", "reason_along", "limit_against", "foot_along_lat"} <= set(variables)
    if grid == "netcdf":  # the file's frame: the geomagnetic footpoint coordinates too
        assert {"foot_along_mlat", "foot_against_mlt", "foot_along_glon"} <= set(variables)
        assert attrs["frame"] == "gsm" and attrs["instant"] == INSTANT and attrs["grid_name"]
    py_vtp = lines.to_vtk(tmp_path / "py.vtp")
    cli_vtp = command(grids, grid, tmp_path / "cli.vtp", "--format", "vtk", *cli_options)
    assert open(py_vtp, "rb").read() == cli_vtp.read_bytes()


def test_attrs_add_to_what_the_file_says(grids, tmp_path):
    lines = norvane.Grid.open(grids["netcdf"]).trace(SEEDS[:2], threads=1)
    with xr.open_dataset(lines.to_netcdf(tmp_path / "a.nc", {"run": "t00", "frame": "GSM"})) as ds:
        assert ds.attrs["run"] == "t00" and ds.attrs["frame"] == "GSM" and ds.attrs["instant"] == INSTANT


def test_from_xarray_reads_what_open_reads(grids, tmp_path):
    with xr.open_dataset(grids["netcdf"]) as ds:
        g = norvane.Grid.from_xarray(ds)
    assert g.attributes["frame"] == "gsm" and g.attributes["instant"] == INSTANT
    opened = norvane.Grid.open(grids["netcdf"])
    for name, a in g.arrays().items():
        if a is not None:
            assert np.array_equal(np.asarray(a).view(np.uint8), np.asarray(opened.arrays()[name]).view(np.uint8)), name
    same_netcdf(g.trace(SEEDS, threads=2).to_netcdf(tmp_path / "xr.nc"),
                command(grids, "netcdf", tmp_path / "cli.nc", "--format", "netcdf"))


def test_from_xarray_takes_each_step_instant_of_a_series(tmp_path):
    """A series written by xarray with its default time encoding (a unit since the first time)."""
    n = 8
    c = (-20.0 + (np.arange(n) + 0.5) * 40.0 / n).astype(np.float32)
    times = np.array(["2015-03-17T12:00", "2015-03-17T12:05", "2015-03-17T12:10"], dtype="datetime64[ns]")
    b = np.ones((3, n, n, n), dtype=np.float32)
    ds = xr.Dataset({k: (("time", "x", "y", "z"), b * (i + 1)) for i, k in enumerate(("bx", "by", "bz"))},
                    coords={"time": times, **{a: (a, c) for a in "xyz"}}, attrs={"frame": "gse"})
    ds.to_netcdf(tmp_path / "series.nc")
    with xr.open_dataset(tmp_path / "series.nc") as back:
        assert "since" in back.time.encoding["units"]
        for k, t in enumerate(times):
            g = norvane.Grid.from_xarray(back, time=k)
            assert g.attributes == {"frame": "gse", "instant": str(t.astype("datetime64[s]"))}
            assert g.trace([[5.0, 0.0, 0.0]], threads=1).instant == str(t.astype("datetime64[s]"))
