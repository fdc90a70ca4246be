"""Grid.open_closed_boundary and Grid.footprints: the same maps as norvane-trace ocb and footprints,
their arguments and errors."""
import csv
import subprocess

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
    assert [float(r["open_flux_Wb"]) for r in flux] == pytest.approx(b.open_flux, rel=1e-6)  # printed to 7 digits
    assert b.open_flux[0] < 0 < b.open_flux[1]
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
