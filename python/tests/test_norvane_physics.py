"""Line integrals and particle invariants from Python: closed forms of the dipole and the dipole
plus a uniform southward field, and the same values as norvane-trace invariants on the same file."""
import csv
import pickle
import subprocess

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, gen_grid

B0 = 30000.0  # the generator's dipole, nT at 1 Earth radius on its equator


@pytest.fixture(scope="module")
def uniform_grid(tmp_path_factory):
    """40 nodes a side: the dipole plus 20 nT southward, no data inside 1.5 Earth radii."""
    return gen_grid(tmp_path_factory.mktemp("physics"), "--n", "40", "--field", "0,0,-20", "--hole-radius", "1.5")


SPLIT = dict(internal="dipole", dipole_b0=B0, inner_rest="potential", interpolation="trilinear")


def test_lstar_matches_the_closed_form_and_the_command(uniform_grid, tmp_path):
    g = norvane.Grid.load(uniform_grid)
    points = np.array([[4.0, 0.0, 0.0], [0.0, -6.0, 0.0], [-19.0, 0.0, 0.0]])
    pitch = np.array([40.0, 90.0, 60.0])
    inv = g.lstar(points, pitch_angle=pitch, sectors=4, threads=2, **SPLIT)
    re = np.array([4.0, 6.0])
    # Field lines of the axisymmetric field lie on psi = B0 sin^2 / r + Bs r^2 sin^2 / 2: L* = B0 / psi.
    # The goal on a grid is 1e-3.
    np.testing.assert_allclose(inv.lstar[:2], 1.0 / (1.0 / re + 20.0 * re ** 2 / (2.0 * B0)), rtol=1e-3)
    assert list(inv.flags) == [0, 0, norvane.physics.INVARIANT_FLAGS["line_not_closed"]]
    assert np.isnan(inv.lstar[2]) and np.isnan(inv.lm[2])
    assert inv.bm[1] == inv.b_eq[1] and inv.i[1] == 0.0  # 90 degrees mirrors on the equator
    assert inv.bm[0] == pytest.approx(inv.b_eq[0] / np.sin(np.radians(40.0)) ** 2, rel=1e-12)
    assert inv.mirror_points[0, 0, 2] * inv.mirror_points[0, 1, 2] < 0  # one on each side

    # The command on the same file and options: the same numbers (its table prints 9 digits).
    pts = tmp_path / "p.csv"
    pts.write_text("x,y,z\n4,0,0\n0,-6,0\n-19,0,0\n")
    out = tmp_path / "inv.csv"
    for k, a in enumerate(pitch):
        subprocess.run([str(BUILD_DIR / "norvane-trace"), "invariants", "-q", "--internal", "dipole", "--dipole-b0",
                        "30000", "--inner-rest", "potential", "--sectors", "4", "--pitch-angle", repr(float(a)),
                        str(uniform_grid), "--points", str(pts), "-o", str(out)], check=True)
        row = list(csv.DictReader(out.open()))[k]
        for name, got in (("lstar", inv.lstar[k]), ("lm", inv.lm[k]), ("i_re", inv.i[k]), ("bm_nT", inv.bm[k])):
            want = float(row[name]) if row[name] not in ("", "nan") else np.nan
            np.testing.assert_allclose(got, want, rtol=5e-9, atol=1e-12, equal_nan=True, err_msg=name)
        assert int(row["flags"]) == inv.flags[k]


def test_traced_lines_have_length_and_flux_tube_volume(uniform_grid):
    g = norvane.Grid.load(uniform_grid)
    lines = g.trace([[4.0, 0.0, 0.0], [-19.0, 0.0, 0.0]], threads=1, **SPLIT)
    d = g.line_integrals(lines.seeds, **SPLIT)
    np.testing.assert_array_equal(lines.flux_tube_volume, d["flux_tube_volume"])
    np.testing.assert_array_equal(lines.length, d["length"])
    assert np.isnan(lines.flux_tube_volume[1]) and lines.length[1] > 0  # open: no volume
    # Lines travel between processes (Dask) without their grid; the integrals computed travel too.
    back = pickle.loads(pickle.dumps(lines))
    np.testing.assert_array_equal(back.length, lines.length)
    with pytest.raises(AttributeError, match="need the grid"):
        pickle.loads(pickle.dumps(g.trace([[4.0, 0.0, 0.0]], threads=1))).length
    # The dipole's closed form (ds/B = L^4 cos^7(lat) / B0 d(lat)) for the pure dipole.
    L = 4.0
    xf = np.sqrt(1.0 - 1.0 / L)
    vol = 2.0 * L ** 4 / B0 * (xf - xf ** 3 + 0.6 * xf ** 5 - xf ** 7 / 7.0)
    dip = norvane.Grid.from_arrays(*dipole_arrays(40))
    got = dip.line_integrals([[L, 0.0, 0.0]], internal="dipole", dipole_b0=B0, interpolation="trilinear")
    # The goal is 1e-5; the residual of the split is the float rounding of the nodes (measured 2e-8 at most for L 3 to 9).
    assert got["flux_tube_volume"][0] == pytest.approx(vol, rel=1e-5)


def dipole_arrays(n):
    ax = -20.0 + (np.arange(n) + 0.5) * 40.0 / n
    x, y, z = np.meshgrid(ax, ax, ax, indexing="ij")
    r2 = x * x + y * y + z * z
    r5 = r2 ** 2.5
    return -3 * B0 * x * z / r5, -3 * B0 * y * z / r5, B0 * (r2 - 3 * z * z) / r5


def test_refusals(uniform_grid):
    g = norvane.Grid.load(uniform_grid)
    with pytest.raises(ValueError, match="pitch_angle"):
        g.lstar([[4, 0, 0]], pitch_angle=0.0)
    with pytest.raises(ValueError, match="points"):
        g.lstar([[4, 0]])
    with pytest.raises(ValueError, match="points must be finite"):
        g.line_integrals([[np.nan, 0, 0]])
    with pytest.raises(ValueError, match="igrf"):
        g.lstar([[4, 0, 0]], internal="igrf")


def test_values_carried_along_lines():
    bx, by, bz = dipole_arrays(40)
    ax = -20.0 + (np.arange(40) + 0.5)
    x = ax[:, None, None] + 0 * bz
    y = ax[None, :, None] + 0 * bz
    v0 = (2.0 + 0.25 * x - 0.125 * y).astype(np.float32)  # linear: trilinear holds it exactly
    g = norvane.Grid.from_arrays(bx, by, bz, v0=v0)
    pts = np.array([[4.3, 1.7, -0.6], [-7.25, 3.5, 2.0]], dtype=np.float32)
    np.testing.assert_allclose(g.values_at(pts, "v0"), 2.0 + 0.25 * pts[:, 0] - 0.125 * pts[:, 1], rtol=1e-6)
    lines = g.trace([[4.0, 0.0, 0.0], [0.0, 6.0, 0.0]], threads=1, internal="dipole", dipole_b0=B0,
                    interpolation="trilinear")
    v = lines.values["v0"]
    assert v.shape == (len(lines.points),)
    np.testing.assert_array_equal(v, g.values_at(lines.points, "v0"))
    d = g.line_integrals(lines.seeds, internal="dipole", dipole_b0=B0, interpolation="trilinear", values=["v0"])
    # A dipole line stays in its meridian: v0 = 2 + 0.25 x - 0.125 y is 2 + 0.25 r cos(phi) ... along it;
    # on the x axis's line (phi 0) the integral is 2 L + 0.25 * integral of x ds; at the equator 2 + 0.25 * 4.
    assert d["values"]["v0"]["equator"][0] == pytest.approx(3.0, rel=1e-6)
    assert d["values"]["v0"]["equator"][1] == pytest.approx(2.0 - 0.75, rel=1e-6)
    # Line 1 lies in the y-z plane (x = 0): the integral is (2 - 0.125 y) ds, y = 6 cos^3(lat), ds =
    # 6 sqrt(1 + 3 sin^2) cos(lat) d(lat), by quadrature in closed form of the dipole line.
    lat = np.linspace(-np.arccos(np.sqrt(1 / 6.0)), np.arccos(np.sqrt(1 / 6.0)), 200001)
    f = (2.0 - 0.125 * 6.0 * np.cos(lat) ** 3) * 6.0 * np.sqrt(1 + 3 * np.sin(lat) ** 2) * np.cos(lat)
    want = np.sum((f[1:] + f[:-1]) * np.diff(lat)) / 2
    assert d["values"]["v0"]["integral"][1] == pytest.approx(want, rel=1e-6)
    with pytest.raises(ValueError, match="div"):
        g.line_integrals(lines.seeds, values=["div"])
