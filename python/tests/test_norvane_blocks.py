"""Block-adaptive grids from Python: a linear field reproduced across a level change, one level of
blocks trilinear among the cell centres across block faces, the netCDF form (written by
norvane-convert, opened by xarray and by Grid.open), and refusals of unusable arrays."""
import subprocess

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR


def linear(p):
    a = np.array([[2.0, -1.5, 0.5], [0.25, 1.0, -2.0], [-0.75, 0.5, 1.25]])
    return p @ a.T + np.array([3.0, -7.0, 11.0])


def centres(boxes, n):
    """Cell centres of each block, shape (nblocks, n, n, n, 3)."""
    out = []
    for x1, x2, y1, y2, z1, z2 in boxes:
        u = (np.arange(n) + 0.5) / n
        X, Y, Z = np.meshgrid(x1 + u * (x2 - x1), y1 + u * (y2 - y1), z1 + u * (z2 - z1), indexing="ij")
        out.append(np.stack([X, Y, Z], axis=-1))
    return np.array(out)


def refined_cube():
    """[-4, 4]^3 as 8 blocks of side 4, the one at [0, 4]^3 split into 8 of side 2."""
    boxes = []
    for c in range(8):
        x, y, z = [0.0 if c & m else -4.0 for m in (4, 2, 1)]
        if c == 7:
            for f in range(8):
                fx, fy, fz = [2.0 if f & m else 0.0 for m in (4, 2, 1)]
                boxes.append([fx, fx + 2, fy, fy + 2, fz, fz + 2])
        else:
            boxes.append([x, x + 4, y, y + 4, z, z + 4])
    return np.array(boxes)


def test_linear_field_exact_across_a_level_change():
    boxes = refined_cube()
    b = linear(centres(boxes, 4))
    g = norvane.Grid.from_blocks(boxes, b[..., 0], b[..., 1], b[..., 2])
    assert g.geometry == "blocks"
    pts = np.random.default_rng(4).uniform(-3.4, 3.4, size=(2000, 3)).astype(np.float32)
    got, mask = g.field(pts)
    assert not mask.any()
    want = linear(pts.astype(np.float64))
    # Exact for a linear field up to float32 values and rounding.
    assert np.max(np.linalg.norm(got - want, axis=1) / np.linalg.norm(want, axis=1)) < 1e-5
    # Beyond the outermost cell centres there is no field.
    _, mask = g.field(np.array([[3.9, 1.0, 1.0], [5.0, 0.0, 0.0]], dtype=np.float32))
    assert mask.all()


def test_one_level_is_trilinear_among_the_centres_across_blocks():
    boxes = np.array([[x, x + 2, y, y + 2, -1, 1] for x in (-2, 0) for y in (-2, 0)], dtype=float)
    c = centres(boxes, 4)
    f = np.sin(c[..., 0]) * np.cos(0.5 * c[..., 1]) + 0.1 * c[..., 2] ** 2
    g = norvane.Grid.from_blocks(boxes, f, 2 * f, -f)
    ax = (np.arange(8) + 0.5) * 0.5 - 2.0
    az = (np.arange(4) + 0.5) * 0.5 - 1.0
    X, Y, Z = np.meshgrid(ax, ax, az, indexing="ij")
    fr = np.sin(X) * np.cos(0.5 * Y) + 0.1 * Z ** 2
    pts = np.random.default_rng(2).uniform([-1.7, -1.7, -0.7], [1.7, 1.7, 0.7], size=(300, 3)).astype(np.float32)
    got, mask = g.field(pts)
    assert not mask.any()
    # Trilinear among the centres by hand (one level: the dual cell is a box of centres).
    u = (pts.astype(np.float64) - [-2.0, -2.0, -1.0]) / 0.5 - 0.5
    i0 = np.floor(u).astype(int)
    t = u - i0
    want = np.zeros(len(pts))
    for c in range(8):
        d = [(c >> 2) & 1, (c >> 1) & 1, c & 1]
        w = np.prod([t[:, a] if d[a] else 1 - t[:, a] for a in range(3)], axis=0)
        want += w * fr[i0[:, 0] + d[0], i0[:, 1] + d[1], i0[:, 2] + d[2]]
    np.testing.assert_allclose(got[:, 0], want, atol=2e-6)
    np.testing.assert_allclose(got[:, 2], -want, atol=2e-6)


@pytest.mark.parametrize("boxes, shape, err, text", [
    (np.zeros((2, 5)), (2, 2, 2, 2), ValueError, "boxes must have shape (2, 6)"),
    (np.zeros((1, 6)), (1, 2, 2), ValueError, "(nblocks, nx, ny, nz)"),
    (np.array([[0, 1, 0, 1, 1, 0]]), (1, 2, 2, 2), RuntimeError, "block 0: z from 1 to 0"),
])
def test_refusals_name_what_is_wrong(boxes, shape, err, text):
    v = np.ones(shape, dtype=np.float32)
    with pytest.raises(err) as e:
        norvane.Grid.from_blocks(boxes, v, v, v)
    assert text in str(e.value)


def test_netcdf_layout_by_hand_opened_by_xarray_and_written_back(tmp_path):
    """A file in the documented layout, written as another program would, opens as the grid from
    the arrays; norvane-convert writes it back in the same layout, which xarray reads."""
    xr = pytest.importorskip("xarray")
    boxes = refined_cube()
    b = linear(centres(boxes, 4)).astype(np.float32)
    ds = xr.Dataset({"block_box": (("block", "six"), boxes),
                     "bx": (("block", "i", "j", "k"), b[..., 0]),
                     "by": (("block", "i", "j", "k"), b[..., 1]),
                     "bz": (("block", "i", "j", "k"), b[..., 2])},
                    attrs={"geometry": "blocks", "frame": "GSM"})
    src = tmp_path / "blocks.nc"
    ds.to_netcdf(src, engine="netcdf4", format="NETCDF4")
    g = norvane.Grid.open(str(src))
    assert g.geometry == "blocks"
    ref = norvane.Grid.from_blocks(boxes, b[..., 0], b[..., 1], b[..., 2])
    pts = np.random.default_rng(6).uniform(-3.4, 3.4, size=(300, 3)).astype(np.float32)
    assert np.array_equal(g.field(pts)[0], ref.field(pts)[0])
    out = tmp_path / "again.nc"
    r = subprocess.run([str(BUILD_DIR / "norvane-convert"), str(src), "-o", str(out), "--to", "netcdf"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    again = xr.open_dataset(out)
    assert again.attrs["geometry"] == "blocks"
    np.testing.assert_array_equal(again["block_box"].values, boxes)
    np.testing.assert_array_equal(again["bx"].values, b[..., 0])
    assert np.array_equal(norvane.Grid.open(str(out)).field(pts)[0], ref.field(pts)[0])
