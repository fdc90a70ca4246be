"""Spherical and curvilinear grids from Python: arrays in (spherical or Cartesian components, degrees
or radians), a linear field reproduced, a VTK structured grid read through VTK's reader, and the
netCDF file of a spherical grid opened by Python and norvane-trace alike."""
import subprocess

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, bits


def linear(p):
    a = np.array([[2.0, -1.5, 0.5], [0.25, 1.0, -2.0], [-0.75, 0.5, 1.25]])
    return p @ a.T + np.array([3.0, -7.0, 11.0])


def sphere(nr=12, nt=15, nph=20):
    r = np.geomspace(2.0, 12.0, nr)
    th = (np.arange(nt) + 0.5) * np.pi / nt
    ph = np.arange(nph) * 2 * np.pi / nph
    R, T, P = np.meshgrid(r, th, ph, indexing="ij")
    xyz = np.stack([R * np.sin(T) * np.cos(P), R * np.sin(T) * np.sin(P), R * np.cos(T)], axis=-1)
    return r, th, ph, T, P, xyz


def test_spherical_components_and_degrees_give_the_same_linear_field():
    r, th, ph, T, P, xyz = sphere()
    b = linear(xyz)
    br = b[..., 0] * np.sin(T) * np.cos(P) + b[..., 1] * np.sin(T) * np.sin(P) + b[..., 2] * np.cos(T)
    bt = b[..., 0] * np.cos(T) * np.cos(P) + b[..., 1] * np.cos(T) * np.sin(P) - b[..., 2] * np.sin(T)
    bp = -b[..., 0] * np.sin(P) + b[..., 1] * np.cos(P)
    cart = norvane.Grid.from_spherical(r, th, ph, b[..., 0], b[..., 1], b[..., 2])
    sph = norvane.Grid.from_spherical(r, np.degrees(th), np.degrees(ph), br, bt, bp,
                                      components="spherical", degrees=True)
    assert cart.geometry == "spherical" and sph.geometry == "spherical"
    rng = np.random.default_rng(1)
    d = rng.normal(size=(400, 3))
    pts = (d / np.linalg.norm(d, axis=1)[:, None] * rng.uniform(2.2, 11.5, size=(400, 1))).astype(np.float32)
    for g in (cart, sph):
        got, mask = g.field(pts)
        assert not mask.any()
        want = linear(pts.astype(np.float64))
        # Exact for a linear field up to float32 values and the cell inversion's rounding.
        assert np.max(np.linalg.norm(got - want, axis=1) / np.linalg.norm(want, axis=1)) < 1e-5


def test_refusals_name_the_axis():
    r, th, ph, T, P, xyz = sphere(3, 3, 4)
    ones = np.ones(xyz.shape[:3])
    with pytest.raises(Exception, match="axis theta"):
        norvane.Grid.from_spherical(r, th + 2.0, ph, ones, ones, ones)
    with pytest.raises(ValueError, match="components"):
        norvane.Grid.from_spherical(r, th, ph, ones, ones, ones, components="polar")
    with pytest.raises(ValueError, match="shape"):
        norvane.Grid.from_spherical(r, th, ph, ones[:2], ones, ones)


def test_vts_through_vtk_reader_equals_the_arrays(tmp_path):
    vtk = pytest.importorskip("vtkmodules.vtkCommonDataModel")
    from vtkmodules.vtkCommonCore import vtkPoints
    from vtkmodules.vtkIOXML import vtkXMLStructuredGridWriter
    from vtkmodules.util.numpy_support import numpy_to_vtk
    ni, nj, nk = 6, 7, 8
    i, j, k = np.meshgrid(np.arange(ni), np.arange(nj), np.arange(nk), indexing="ij")
    x = (i + 0.2 * np.sin(j)).astype(np.float32)
    y = (j + 0.1 * k).astype(np.float32)
    z = (k - 0.15 * i).astype(np.float32)
    b = linear(np.stack([x, y, z], axis=-1).astype(np.float64)).astype(np.float32)
    sg = vtk.vtkStructuredGrid()
    sg.SetDimensions(nk, nj, ni)  # VTK's first index fastest: our k
    pts = vtkPoints()
    pts.SetData(numpy_to_vtk(np.stack([x, y, z], axis=-1).reshape(-1, 3), deep=True))
    sg.SetPoints(pts)
    arr = numpy_to_vtk(b.reshape(-1, 3), deep=True)
    arr.SetName("B")
    sg.GetPointData().AddArray(arr)
    w = vtkXMLStructuredGridWriter()
    path = tmp_path / "mesh.vts"
    w.SetFileName(str(path))
    w.SetInputData(sg)
    assert w.Write() == 1
    from_file = norvane.Grid.from_vts(path)
    from_arrays = norvane.Grid.from_curvilinear(x, y, z, b[..., 0], b[..., 1], b[..., 2])
    assert from_file.geometry == "curvilinear"
    q = np.random.default_rng(2).uniform([0.5, 0.5, 0.5], [4.5, 5.5, 6.0], size=(300, 3)).astype(np.float32)
    f1, m1 = from_file.field(q)
    f2, m2 = from_arrays.field(q)
    assert (m1 == m2).all() and not m1.all()
    assert np.array_equal(bits(f1), bits(f2))
    ok = ~m1
    want = linear(q[ok].astype(np.float64))
    assert np.max(np.abs(f1[ok] - want)) < 1e-4 * np.max(np.abs(want))


def test_spherical_netcdf_same_lines_in_python_and_norvane_trace(tmp_path):
    xr = pytest.importorskip("xarray")
    r, th, ph, T, P, xyz = sphere(20, 24, 32)
    r = np.geomspace(1.0, 12.0, 20)
    R = r[:, None, None] * np.ones(T.shape)
    xyz = np.stack([R * np.sin(T) * np.cos(P), R * np.sin(T) * np.sin(P), R * np.cos(T)], axis=-1)
    rr = np.linalg.norm(xyz, axis=-1)[..., None]
    m = np.array([0.0, 0.0, -30000.0])
    b = (3 * xyz * (xyz @ m)[..., None] / rr**2 - m) / rr**3
    ds = xr.Dataset({c: (("r", "theta", "phi"), b[..., n].astype(np.float32)) for n, c in enumerate(("bx", "by", "bz"))},
                    coords={"r": r, "theta": np.degrees(th), "phi": np.degrees(ph)}, attrs={"geometry": "spherical"})
    path = tmp_path / "sph.nc"
    ds.to_netcdf(path)
    g = norvane.Grid.open(path)
    assert g.geometry == "spherical"
    seeds = np.array([[4.0, 0.0, 0.5], [0.0, -6.0, 0.2], [-3.0, 3.0, -0.4]], dtype=np.float32)
    np.savetxt(tmp_path / "seeds.csv", seeds, delimiter=",", header="x,y,z", comments="")
    lines = g.trace(seeds, interpolation="trilinear", max_points=5000)
    out = tmp_path / "lines.csv"
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "--format", "csv", "--seeds", str(tmp_path / "seeds.csv"),
                    "--interpolation", "trilinear", "--max-points", "5000", "--quiet", str(path), "-o", str(out)],
                   check=True)
    text = out.read_text().splitlines()
    header = text[0].split(",")
    cols = [header.index(c) for c in ("x", "y", "z")]
    pts = np.array([[float(row.split(",")[c]) for c in cols] for row in text[1:]], dtype=np.float32)
    assert len(pts) == len(lines.points)
    assert np.array_equal(bits(pts), bits(lines.points.astype(np.float32)))
