"""NaN in the arrays of Grid.from_arrays means no data, as in a netCDF file opened with Grid.open:
the same lines to the bit; a count that claims data at a NaN node is refused naming the node; a map
over a hole in the data, with the internal model below it, finds its boundary, and without the model
says why it finds none."""
import numpy as np
import pytest

import norvane

N = 40
C = -20.0 + (np.arange(N) + 0.5) * 40.0 / N


def dipole_arrays(hole):
    """A 30000 nT dipole plus 10 nT southward on 40 nodes over the cube, NaN inside `hole` Earth radii."""
    x, y, z = np.meshgrid(C, C, C, indexing="ij")
    r = np.sqrt(x**2 + y**2 + z**2)
    m = 30000.0
    b = [-3 * m * x * z / r**5, -3 * m * y * z / r**5, m * (r**2 - 3 * z**2) / r**5 - 10.0]
    return [np.where(r < hole, np.nan, c).astype(np.float32) for c in b]


SEEDS = np.array([[3.0, 0.0, 0.0], [0.0, -6.0, 1.0], [-9.0, 2.0, 0.0]], dtype=np.float32)


def test_nan_is_no_data_as_in_a_netcdf_file(tmp_path):
    xr = pytest.importorskip("xarray")
    bx, by, bz = dipole_arrays(2.5)
    grid = norvane.Grid.from_arrays(bx, by, bz)
    expected = np.isfinite(bx).astype(np.int32)
    assert np.array_equal(grid.arrays()["count"], expected) and expected.min() == 0
    faces = {"cell_faces": np.array([-20.0, 20.0], dtype=np.float32)}
    ds = xr.Dataset({k: (("x", "y", "z"), v) for k, v in (("bx", bx), ("by", by), ("bz", bz))},
                    coords={a: (a, C.astype(np.float32), faces) for a in "xyz"})
    ds.to_netcdf(tmp_path / "g.nc")
    from_file = norvane.Grid.open(tmp_path / "g.nc")
    assert np.array_equal(from_file.arrays()["count"], expected)
    for g in (grid, from_file):
        assert g.extent == (-20.0, 20.0, -20.0, 20.0, -20.0, 20.0)
    a = grid.trace(SEEDS, threads=2, internal="dipole", dipole_b0=30000.0)
    b = from_file.trace(SEEDS, threads=2, internal="dipole", dipole_b0=30000.0)
    assert np.array_equal(a.points.view(np.uint32), b.points.view(np.uint32))
    assert np.array_equal(a.field.view(np.uint32), b.field.view(np.uint32))
    assert set(a.topology) == {"closed"}


@pytest.mark.parametrize("axes", [False, True])
def test_a_count_that_claims_data_at_nan_is_refused(axes):
    bx, by, bz = dipole_arrays(0.0)
    bz[3, 4, 5] = np.nan
    by[30, 1, 2] = np.inf
    count = np.ones(bx.shape, dtype=np.int32)
    extra = dict(x=C, y=C, z=C) if axes else {}
    with pytest.raises(ValueError, match=r"2 node\(s\) whose field is not finite, the first at \[3, 4, 5\]"):
        norvane.Grid.from_arrays(bx, by, bz, count=count, **extra)
    count[3, 4, 5] = count[30, 1, 2] = 0  # the same nodes without data: accepted
    g = norvane.Grid.from_arrays(bx, by, bz, count=count, **extra)
    assert g.arrays()["count"][3, 4, 5] == 0


def test_a_map_over_a_hole_finds_its_boundary_with_the_model():
    grid = norvane.Grid.from_arrays(*dipole_arrays(2.5))
    with pytest.warns(norvane.NorvaneWarning, match="no line of the scan reached the sphere.*internal="):
        plain = grid.open_closed_boundary(sectors=4, lat_step=5, threads=2)
    assert len(plain.mlat) == 0 and not plain.open_flux.any()
    split = grid.open_closed_boundary(sectors=4, lat_step=5, threads=2, internal="dipole", dipole_b0=30000.0)
    assert len(split.mlat) == 8  # one change a sector in each hemisphere
    assert np.all(np.abs(split.mlat) > 60.0)
    assert split.open_flux[0] < -1e8 and split.open_flux[1] > 1e8  # into the Earth in the north
