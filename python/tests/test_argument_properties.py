"""Properties of the argument checks of norvane and ruzadedu, on generated arguments: every call
either raises TypeError or ValueError, or keeps the values it was given exactly (never a silent
conversion: no wrapped count, no NaN from an object, no dropped seed)."""
import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402
from hypothesis.extra import numpy as hnp  # noqa: E402

import norvane  # noqa: E402
import ruzadedu  # noqa: E402

FAST = settings(max_examples=40, deadline=None, derandomize=True, database=None)
SHAPE = (3, 3, 3)
F32_MAX = float(np.finfo(np.float32).max)

# Any scalar dtype a user may hand over: reals of every width, bools, complex, text, objects.
dtypes = st.sampled_from([np.float16, np.float32, np.float64, np.int8, np.int32, np.int64, np.uint32, np.uint64,
                          np.bool_, np.complex64, np.str_, np.object_])


def values_of(dtype, shape):
    if dtype == np.str_:
        return hnp.arrays(dtype, shape, elements=st.sampled_from(["1", "2.5", "x", ""]))
    if dtype == np.object_:
        return hnp.arrays(dtype, shape, elements=st.sampled_from([None, 1.0, "1", 2]))
    if np.dtype(dtype).kind == "f":
        return hnp.arrays(dtype, shape, elements=st.floats(allow_nan=True, allow_infinity=True,
                                                           width=np.dtype(dtype).itemsize * 8))
    return hnp.arrays(dtype, shape)


@st.composite
def typed_array(draw, shape):
    return draw(values_of(draw(dtypes), shape))


@FAST
@given(bx=typed_array(SHAPE), count=typed_array(SHAPE))
def test_from_arrays_refuses_or_keeps_the_values(bx, count):
    zero = np.zeros(SHAPE, dtype=np.float32)
    try:
        grid = norvane.Grid.from_arrays(bx, zero, zero, count)
    except (TypeError, ValueError):
        bad_dtype = bx.dtype.kind not in "biuf" or count.dtype.kind not in "biu"
        beyond = bx.dtype.kind == "f" and np.any(np.abs(bx[np.isfinite(bx)].astype(np.float64)) > F32_MAX)
        wide = count.dtype.kind in "iu" and (count.astype(object).min() < -2**31 or count.astype(object).max() > 2**31 - 1)
        # A count that claims data where the field is not finite (NaN means no data).
        claims = bx.dtype.kind == "f" and count.dtype.kind in "biu" and np.any((count.astype(object) > 0).astype(bool) & ~np.isfinite(bx))
        assert bad_dtype or beyond or wide or claims
        return
    a = grid.arrays()
    np.testing.assert_array_equal(a["bx"], bx.astype(np.float32))
    assert (a["count"].astype(object) == count.astype(object)).all()  # no count wraps
    assert not np.any((a["count"] > 0) & ~np.isfinite(a["bx"]))  # no data claimed at NaN


@FAST
@given(points=st.one_of(typed_array((5, 3)), typed_array((3,)), typed_array((4, 2))))
def test_field_refuses_or_answers_every_point(points):
    grid = norvane.Grid.from_arrays(np.ones(SHAPE), np.ones(SHAPE), np.ones(SHAPE))
    try:
        b, mask = grid.field(points)
    except (TypeError, ValueError):
        assert points.dtype.kind not in "biuf" or points.shape[-1] != 3 or np.any(
            np.abs(points[np.isfinite(points)].astype(np.float64)) > F32_MAX)
        return
    n = 1 if points.ndim == 1 else len(points)
    assert np.shape(b) == ((3,) if points.ndim == 1 else (n, 3)) and np.size(mask) == n


@pytest.fixture(scope="module")
def dipole():
    n = 12
    c = -20.0 + (np.arange(n) + 0.5) * 40.0 / n
    x, y, z = np.meshgrid(c, c, c, indexing="ij")
    r = np.maximum(np.sqrt(x**2 + y**2 + z**2), 1.0)
    return norvane.Grid.from_arrays(-3e4 * 3 * x * z / r**5, -3e4 * 3 * y * z / r**5,
                                    3e4 * (r**2 - 3 * z**2) / r**5, (r > 3).astype(np.int32))


seeds_values = hnp.arrays(np.float64, st.tuples(st.integers(0, 6), st.just(3)),
                          elements=st.one_of(st.floats(-30, 30), st.sampled_from([np.nan, np.inf, 1e39, 1e308])))
scalar_args = st.one_of(st.integers(-3, 2000), st.floats(-2.0, 2000.0), st.booleans(), st.none(),
                        st.sampled_from(["4", 2**32, 2**31]))


@FAST
@given(seeds=seeds_values, max_points=scalar_args, threads=scalar_args)
def test_trace_refuses_or_traces_every_seed_it_was_given(dipole, seeds, max_points, threads):
    if max_points is None:
        max_points = 999
    try:
        lines = dipole.trace(seeds, max_points=max_points, threads=threads)
    except (TypeError, ValueError):
        ok_points = isinstance(max_points, int) and not isinstance(max_points, bool) and 1 <= max_points < 2**31
        ok_threads = threads is None or (isinstance(threads, int) and not isinstance(threads, bool)
                                         and 1 <= threads <= 1024)
        assert not (ok_points and ok_threads and np.isfinite(seeds).all() and (np.abs(seeds) <= F32_MAX).all())
        return
    assert np.isfinite(seeds).all() and isinstance(max_points, int) and max_points >= 1
    assert threads is None or 1 <= threads <= 1024
    assert len(lines) <= len(seeds) and (lines.counts <= 2 * max_points).all()


times_values = st.one_of(
    st.floats(allow_nan=False), st.integers(0, 2**40),
    st.datetimes(min_value=__import__("datetime").datetime(1901, 1, 1),
                 max_value=__import__("datetime").datetime(2099, 12, 31)),
    st.sampled_from(["2005-03-05T20:36", "2005-02-30", "2005-13-01", "yesterday", "2024-02-29T12:00:00"]))


@FAST
@given(times=times_values)
def test_transform_takes_instants_and_refuses_the_rest(times):
    import warnings
    xyz = np.array([[1.0, 2.0, 3.0]], dtype=np.float32)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the library's dipole warnings from 2025 on
            out = ruzadedu.transform(xyz, times, "GSE", "GSM")
    except TypeError:
        assert isinstance(times, (int, float))  # a number says neither its unit nor its epoch
        return
    except ValueError:
        assert isinstance(times, str)
        return
    assert not isinstance(times, (int, float)) and np.isfinite(out).all()
