"""netCDF and VTK with the project's own files and those xarray and VTK write: grids both ways, the
lines of norvane-trace --format netcdf, the Python writers of lines, and a series with its times."""
import subprocess
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, bits, gen_grid

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True, **kw)


@pytest.fixture(scope="module")
def text_grid(tmp_path_factory):
    return gen_grid(tmp_path_factory.mktemp("grids"), "--n", "24", "--hole-radius", "2", "--tilt", "10")


def same_grid_arrays(a, b):
    for k, v in a.arrays().items():
        w = b.arrays()[k]
        assert (v is None) == (w is None), k
        if v is not None:
            assert np.array_equal(np.asarray(v).view(np.uint32), np.asarray(w).view(np.uint32)), k


def test_converted_grid_opens_in_xarray_and_loads_as_the_text_grid(text_grid, tmp_path):
    nc = tmp_path / "g.nc"
    run(BUILD_DIR / "norvane-convert", text_grid, "-o", nc, "--frame", "GSM", "--epochs", "2005-03-05T20:36:00",
        "--internal-model", "dipole")
    with xr.open_dataset(nc) as ds:
        assert ds.bx.dims == ("x", "y", "z")
        assert ds.x.attrs["units"] == "R_E"
        assert ds.attrs["frame"] == "GSM" and ds.attrs["instant"] == "2005-03-05T20:36:00"
        assert ds.attrs["internal_model"] == "dipole"
        assert ds.attrs["grid_name"] == text_grid.name and ds.attrs["dta"] == "10" and ds.attrs["kp"] == "p"
        from_xr = norvane.Grid.from_xarray(ds)
    text = norvane.Grid.load(text_grid)
    for g in (norvane.Grid.open(nc), from_xr):
        assert not g.rectilinear and g.extent == text.extent
        same_grid_arrays(text, g)
        pts = np.random.default_rng(1).uniform(-21, 21, (500, 3)).astype(np.float32)
        (b1, m1), (b2, m2) = text.field(pts), g.field(pts)
        assert np.array_equal(bits(b1), bits(b2)) and np.array_equal(m1, m2)
    assert norvane.Grid.open(nc).attributes["frame"] == "GSM"
    # And back to text: the same values.
    back = tmp_path / "back.dat"
    run(BUILD_DIR / "norvane-convert", nc, "-o", back)
    same_grid_arrays(text, norvane.Grid.load(back))


def test_grid_written_by_xarray_is_read_by_both_readers(tmp_path):
    # A stretched grid as a model writes it: doubles, axes (z, y, x), a hole as NaN, no count.
    x = np.array([-60.0, -20.0, -5.0, -1.0, 0.0, 0.5, 2.0, 10.0])
    y = np.array([-10.0, -2.0, 0.0, 3.0, 10.0])
    z = np.array([-8.0, -1.0, 0.0, 1.0, 8.0, 9.0])
    Z, Y, X = np.meshgrid(z, y, x, indexing="ij")
    bz = -3.0 * X + 2.0 * Y + Z
    bz[2, 1, 3] = np.nan
    ds = xr.Dataset({"Bx": (("z", "y", "x"), X * 1.5), "By": (("z", "y", "x"), Y - Z), "Bz": (("z", "y", "x"), bz)},
                    coords={"x": x, "y": y, "z": z}, attrs={"instant": "2010-01-02T03:04:05"})
    path = tmp_path / "model.nc"
    ds.to_netcdf(path)
    a = norvane.Grid.open(path, bx="Bx", by="By", bz="Bz")
    b = norvane.Grid.from_xarray(ds, bx="Bx", by="By", bz="Bz")
    for g in (a, b):
        assert g.rectilinear and g.shape == (8, 5, 6)
        assert np.array_equal(g.node_axes()[0], x.astype(np.float32))
        arr = g.arrays()
        assert arr["count"][3, 1, 2] == 0 and arr["count"].sum() == 8 * 5 * 6 - 1
        assert arr["bx"][7, 0, 0] == np.float32(15.0) and arr["by"][0, 4, 5] == np.float32(1.0)
    assert a.attributes["instant"] == "2010-01-02T03:04:05"
    same_grid_arrays(a, b)
    with pytest.raises(RuntimeError, match=r"model\.nc.*no field variable bx"):
        norvane.Grid.open(path)


def test_lines_as_netcdf_open_in_one_call_and_hold_the_csv_lines(text_grid, tmp_path):
    seeds = tmp_path / "seeds.csv"
    seeds.write_text("x,y,z\n3,0,0\n0,-5,0.5\n-7,2,0\n19,19,19\n")
    run(BUILD_DIR / "norvane-trace", "-q", "--format", "netcdf", "--r0", "3", "--seeds", seeds, text_grid, "-o", tmp_path / "l.nc",
        "--epochs", "2005-03-05T20:36:00")
    run(BUILD_DIR / "norvane-trace", "-q", "--format", "csv", "--r0", "3", "--seeds", seeds, text_grid, "-o", tmp_path / "l.csv")
    csv = np.genfromtxt(tmp_path / "l.csv", delimiter=",", names=True, dtype=None, encoding=None)
    table = np.genfromtxt(tmp_path / "l.lines.csv", delimiter=",", names=True, dtype=None, encoding=None)
    with xr.open_dataset(tmp_path / "l.nc") as ds:
        assert ds.attrs["featureType"] == "trajectory" and ds.rowSize.attrs["sample_dimension"] == "obs"
        assert ds.attrs["instant"] == "2005-03-05T20:36:00" and ds.attrs["interpolation"] == "tent"
        assert ds.sizes["trajectory"] == len(table) and int(ds.rowSize.sum()) == ds.sizes["obs"] == len(csv)
        for c in "xyz":
            assert np.array_equal(bits(ds[c].values), bits(csv[c].astype(np.float32)))
        assert np.array_equal(bits(ds.bz.values), bits(csv["bz"].astype(np.float32)))
        assert list(ds.seed.values) == list(table["seed"])
        names = ds.type.attrs["flag_meanings"].split()
        assert [names[t] for t in ds.type.values] == list(table["type"])
        foot = table["foot_along_lat"].astype(np.float32)
        assert np.isfinite(foot).any()
        assert np.array_equal(ds.foot_along_lat.values, foot, equal_nan=True)
        for end in ("along", "against"):  # why each half ended, by the names of the CSV
            reasons = ds[f"reason_{end}"].attrs["flag_meanings"].split()
            assert [reasons[r] for r in ds[f"reason_{end}"].values] == list(table[f"reason_{end}"])
        for c in ("eq_x", "eq_y", "eq_z", "eq_b", "eq_r"):  # the equatorial crossing, to the bit
            assert np.array_equal(bits(ds[c].values), bits(table[c].astype(np.float32)))


def test_python_lines_to_xarray_netcdf_and_vtk(text_grid, tmp_path):
    vtk = pytest.importorskip("vtk")
    from vtk.util.numpy_support import vtk_to_numpy
    lines = norvane.Grid.load(text_grid).trace([[3, 0, 0], [0, 6, 0], [-8, 0, 1]], threads=1)
    ds = lines.to_xarray({"frame": "GSM"})
    assert int(ds.rowSize.sum()) == len(lines.points) and ds.attrs["frame"] == "GSM"
    path = lines.to_netcdf(tmp_path / "p.nc", {"instant": "2005-03-05T20:36:00"})
    with xr.open_dataset(path) as back:
        assert np.array_equal(bits(back.x.values), bits(lines.points[:, 0]))
        assert list(back.type.values) == [norvane.TOPOLOGIES.index(t) for t in lines.topology]
        assert back.attrs["instant"] == "2005-03-05T20:36:00"
    lines.to_vtk(tmp_path / "p.vtp", {"instant": "2005-03-05T20:36:00"})
    r = vtk.vtkXMLPolyDataReader()
    r.SetFileName(str(tmp_path / "p.vtp"))
    r.Update()
    out = r.GetOutput()
    assert out.GetNumberOfLines() == len(lines)
    assert np.array_equal(bits(vtk_to_numpy(out.GetPoints().GetData())), bits(lines.points))
    assert out.GetFieldData().GetAbstractArray("instant").GetValue(0) == "2005-03-05T20:36:00"


def test_grids_from_files_that_vtk_writes(tmp_path):
    vtk = pytest.importorskip("vtk")
    from vtk.util.numpy_support import numpy_to_vtk
    nx, ny, nz = 5, 4, 3
    xs = np.array([-9.0, -3.0, 0.0, 0.5, 7.0], dtype=np.float32)
    ys = np.array([-2.0, -1.0, 1.0, 4.0], dtype=np.float32)
    zs = np.array([-1.0, 0.0, 2.5], dtype=np.float32)
    X, Y, Z = np.meshgrid(xs, ys, zs, indexing="ij")
    b = np.stack([X + 10 * Y, Y - Z, 100 * Z], axis=-1).astype(np.float32)
    flat = np.ascontiguousarray(b.transpose(2, 1, 0, 3).reshape(-1, 3))  # VTK: x fastest
    arr = numpy_to_vtk(flat, deep=True)
    arr.SetName("B")
    image = vtk.vtkImageData()
    image.SetDimensions(nx, ny, nz)
    image.SetOrigin(-4.0, -3.0, -2.0)
    image.SetSpacing(0.5, 2.0, 1.0)
    image.GetPointData().AddArray(arr)
    rect = vtk.vtkRectilinearGrid()
    rect.SetDimensions(nx, ny, nz)
    for setter, c in ((rect.SetXCoordinates, xs), (rect.SetYCoordinates, ys), (rect.SetZCoordinates, zs)):
        setter(numpy_to_vtk(c, deep=True))
    rect.GetPointData().AddArray(arr)
    cases = [("i.vti", vtk.vtkXMLImageDataWriter, image), ("r.vtr", vtk.vtkXMLRectilinearGridWriter, rect),
             ("l.vtk", vtk.vtkDataSetWriter, rect)]
    for name, writer, data in cases:
        w = writer()
        w.SetFileName(str(tmp_path / name))
        w.SetInputData(data)
        assert w.Write() == 1
        g = norvane.Grid.from_vtk(tmp_path / name)
        assert g.shape == (nx, ny, nz) and g.rectilinear, name
        axes = g.node_axes()
        if name.endswith(".vti"):
            assert np.array_equal(axes[1], np.array([-3.0, -1.0, 1.0, 3.0], dtype=np.float32))
        else:
            assert np.array_equal(axes[0], xs) and np.array_equal(axes[2], zs), name
        a = g.arrays()
        assert np.array_equal(a["bx"], b[..., 0]) and np.array_equal(a["bz"], b[..., 2]), name
    with pytest.raises(ValueError, match="no point array"):
        norvane.Grid.from_vtk(tmp_path / "i.vti", field="E")


def test_series_in_one_file_traced_with_its_times_and_a_pvd(text_grid, tmp_path):
    other = gen_grid(tmp_path, "--n", "24", "--hole-radius", "2")
    nc = tmp_path / "series.nc"
    run(BUILD_DIR / "norvane-convert", "--series", text_grid, other, "-o", nc,
        "--epochs", "2005-03-05T20:36:00,2005-03-05T20:41:00")
    with xr.open_dataset(nc) as ds:
        assert ds.bx.dims == ("time", "x", "y", "z") and str(ds.time.values[1]).startswith("2005-03-05T20:41")
    out = tmp_path / "out"
    seeds = tmp_path / "seeds.csv"
    seeds.write_text("3,0,0\n0,-5,0.5\n-7,2,0\n")
    run(BUILD_DIR / "norvane-trace", "-q", "--format", "vtk", "--seeds", seeds, nc, "-o", out)
    pvd = ET.parse(out / "out.pvd")
    sets = pvd.getroot().find("Collection").findall("DataSet")
    assert [d.get("file") for d in sets] == ["series_t0000.vtp", "series_t0001.vtp"]
    assert [float(d.get("timestep")) for d in sets] == [1110054960.0, 1110055260.0]
    # Each .vtp says which grid and instant it was traced for.
    vtk = pytest.importorskip("vtk")
    r = vtk.vtkXMLPolyDataReader()
    r.SetFileName(str(out / "series_t0001.vtp"))
    r.Update()
    fd = r.GetOutput().GetFieldData()
    meta = {fd.GetAbstractArray(i).GetName(): fd.GetAbstractArray(i).GetValue(0) for i in range(fd.GetNumberOfArrays())}
    assert meta["instant"] == "2005-03-05T20:41:00" and meta["interpolation"] == "tent"
    assert meta["grid_name"] == "series.nc"
    # The second grid traced from the series file gives the lines of its text file.
    run(BUILD_DIR / "norvane-trace", "-q", "--seeds", seeds, nc, "-o", out / "text")
    run(BUILD_DIR / "norvane-trace", "-q", "--seeds", seeds, other, "-o", out / "other.txt")
    assert (out / "text" / "series_t0001.txt").read_bytes() == (out / "other.txt").read_bytes()


def test_gen_grid_stretched_axes(tmp_path):
    path = tmp_path / "stretched.nc"
    run(BUILD_DIR / "gen_grid", "--axes", "stretched", "--growth", "1.5", "--hole-radius", "1", "-o", path)
    g = norvane.Grid.open(path)
    assert g.rectilinear
    for axis, (lo, hi) in zip(g.node_axes(), ((-100, 30), (-40, 40), (-40, 40))):
        cells = np.diff(axis.astype(np.float64))
        assert axis[0] == lo and axis[-1] == hi and 0.0 in axis
        # Coordinates are float32: a cell's width is off by up to a unit of the last place of
        # coordinates up to 100 (7.6e-6).
        assert cells.max() <= 4.0 + 1e-5 and abs(cells.min() - 0.1) < 1e-5
        assert np.all(cells[np.abs(axis[:-1]) < 1.9] < 0.1 + 1e-5)  # 0.1 near the Earth
    # The dipole of the model at a node far out, where the interpolation is the node's value.
    x = np.float64(g.node_axes()[0][3])
    b, no_field = g.field([[x, 0.0, 0.0]], rint=0.01)
    assert not no_field[0] and abs(b[0][2] - 30000.0 / abs(x) ** 3) < 1e-3 * 30000.0 / abs(x) ** 3


def test_each_grid_is_traced_at_its_own_instant(text_grid, tmp_path):
    # The same grid at two instants: the footpoints' magnetic local time follows each grid's
    # instant, and a grid of a series gets what --epoch gives a grid alone.
    a, b = tmp_path / "a.dat", tmp_path / "b.dat"
    a.write_bytes(text_grid.read_bytes())
    b.write_bytes(text_grid.read_bytes())
    seeds = tmp_path / "seeds.csv"
    seeds.write_text("4,0,0\n0,5,0\n")
    common = ["-q", "--format", "csv", "--frame", "gsm", "--seeds", seeds, "--r0", "3"]
    run(BUILD_DIR / "norvane-trace", *common, "--epochs", "2005-03-05T00:00:00,2005-06-21T12:00:00", a, b,
        "-o", tmp_path / "out")
    run(BUILD_DIR / "norvane-trace", *common, "--epoch", "2005-06-21T12:00:00", b, "-o", tmp_path / "alone.csv")
    first = (tmp_path / "out" / "a.lines.csv").read_text()
    second = (tmp_path / "out" / "b.lines.csv").read_text()
    assert first != second
    assert second == (tmp_path / "alone.lines.csv").read_text()
    with pytest.raises(subprocess.CalledProcessError):
        run(BUILD_DIR / "norvane-trace", *common, "--epochs", "2005-03-05T00:00:00", a, b, "-o", tmp_path / "bad")
