"""What the command line refuses, Python refuses: the maps' arguments as Grid.trace's (finite, in
range, integers where integers are meant), Grid.from_xarray's values as Grid.from_arrays's, and a
dataset without coordinates."""
import numpy as np
import pytest

import norvane
from conftest import gen_grid


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    return norvane.Grid.load(gen_grid(tmp_path_factory.mktemp("refusals"), "--n", "20"))


T = ["2005-03-05T20:36:00"]


@pytest.mark.parametrize("call, error, message", [
    # A tolerance float32 seeds cannot resolve would bisect for ever (ocb --tolerance refuses it too).
    (lambda g: g.open_closed_boundary(tolerance=1e-300), ValueError, "tolerance must be at least 1e-05"),
    (lambda g: g.open_closed_boundary(tolerance=np.inf), ValueError, "tolerance must be a finite number"),
    (lambda g: g.open_closed_boundary(tolerance=np.nan), ValueError, "tolerance must be a finite number"),
    (lambda g: g.open_closed_boundary(lat_step=0), ValueError, "lat_step must be at least 0.001"),
    (lambda g: g.open_closed_boundary(lat_min=95), ValueError, "lat_min must be at least 0 and at most 89"),
    (lambda g: g.open_closed_boundary(sectors=2.5), TypeError, "sectors must be an integer"),
    (lambda g: g.open_closed_boundary(max_points=1.5), TypeError, "max_points must be an integer"),
    (lambda g: g.open_closed_boundary(threads=0), ValueError, "threads must be from 1 to 1024"),
    (lambda g: g.open_closed_boundary(r0=np.nan), ValueError, "r0 must be a finite radius"),
    (lambda g: g.open_closed_boundary(tolerance="0.1"), TypeError, "tolerance must be a real number"),
    (lambda g: g.footprints(T, [[np.nan, 0, 0]], "gsm"), ValueError, "positions holds 1 rows that are not finite"),
    (lambda g: g.footprints(T, [[1e400, 0, 0]], "gsm"), ValueError, "positions holds 1 rows that are not finite"),
    (lambda g: g.footprints(T, [[1j, 0, 0]], "gsm"), TypeError, "positions must hold real numbers"),
    (lambda g: g.footprints(T, [[5, 0, 0]], "gsm", max_points=1.5), TypeError, "max_points must be an integer"),
    (lambda g: g.footprints(T, [[5, 0, 0]], "gsm", max_points=0), ValueError, "max_points must be from 1"),
    (lambda g: g.footprints(T, [[5, 0, 0]], "gsm", rint=np.inf), ValueError, "rint must be a finite radius"),
])
def test_map_arguments_refused_as_the_commands_refuse_them(grid, call, error, message):
    with pytest.raises(error, match=message):
        call(grid)


def test_the_finest_tolerance_ends(grid):
    b = grid.open_closed_boundary(sectors=2, tolerance=norvane.maps.MIN_TOLERANCE)
    assert b.rounds < 40


def _dataset(n=4, **changes):
    xr = pytest.importorskip("xarray")
    x = np.linspace(-15.0, 15.0, n)
    variables = {c: (("x", "y", "z"), np.ones((n, n, n))) for c in ("bx", "by", "bz")}
    for name, value in changes.items():
        variables[name] = (("x", "y", "z"), np.broadcast_to(value, (n, n, n)))
    return xr.Dataset(variables, coords=dict(x=x, y=x, z=x))


@pytest.mark.parametrize("changes, error, message", [
    (dict(count=np.int64(2**32)), ValueError, "count holds values beyond 32-bit integers"),
    (dict(count=0.5), ValueError, "count holds values that are not 32-bit integers"),
    (dict(count=np.nan), ValueError, "count holds values that are not 32-bit integers"),
    (dict(bx=1e39), ValueError, "bx holds values beyond the float32 range"),
    (dict(by=1 + 1j), TypeError, "by must hold real numbers"),
    (dict(v0=np.array("a")), TypeError, "v0 must hold real numbers"),
])
def test_from_xarray_refuses_what_from_arrays_refuses(changes, error, message):
    ds = _dataset(**changes)
    with pytest.raises(error, match=message):
        norvane.Grid.from_xarray(ds)
    # The same values through from_arrays: the same refusal.
    arrays = {k: ds[k].values for k in ("bx", "by", "bz")}
    extra = {k: ds[k].values for k in ("count", "v0") if k in ds}
    with pytest.raises(error):
        norvane.Grid.from_arrays(**arrays, **extra, x=ds.x.values, y=ds.y.values, z=ds.z.values)


def test_from_xarray_needs_coordinates_and_keeps_whole_float_counts():
    xr = pytest.importorskip("xarray")
    ds = _dataset()
    bare = xr.Dataset({k: ds[k].variable for k in ("bx", "by", "bz")})
    with pytest.raises(ValueError, match="no coordinate variable 'x'"):
        norvane.Grid.from_xarray(bare)
    # A count xarray decoded as floats (an integer variable with a fill value): whole values kept.
    count = np.ones((4, 4, 4))
    count[0, 0, 0] = 0
    g = norvane.Grid.from_xarray(_dataset(count=count))
    assert g.arrays()["count"][0, 0, 0] == 0 and g.arrays()["count"][1, 1, 1] == 1


def test_a_netcdf_file_the_library_crashes_on_raises_and_the_interpreter_goes_on():
    # A netCDF-4 file with one bit flipped: the HDF5 library dies of SIGSEGV reading it. It is read
    # in the helper process: an error naming the file, and this interpreter goes on.
    from conftest import SOURCE_DIR
    path = SOURCE_DIR / "fuzz" / "corpus" / "netcdf4_isolated" / "netcdf4_hdf5_segv_b.nc"
    for _ in range(2):
        with pytest.raises(RuntimeError, match=r"netCDF grid .*netcdf4_hdf5_segv_b.nc: the netCDF library crashed on it"):
            norvane.Grid.open(path)
    # A classic file whose variable has type code 12 (on which the library divides by zero) never
    # reaches the library: its header walk refuses it, naming the file and the variable.
    type12 = SOURCE_DIR / "tests" / "fixtures" / "netcdf_type_code_12.nc"
    with pytest.raises(RuntimeError, match=r"netcdf_type_code_12.nc: not a whole netCDF file: variable bx has type 12"):
        norvane.Grid.open(type12)
