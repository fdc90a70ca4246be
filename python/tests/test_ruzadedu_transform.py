"""ruzadedu.transform: the library's routines bit for bit, round trips, instants, dtypes and shapes."""
import datetime as dt
import itertools

import numpy as np
import pytest

import ruzadedu
from conftest import bits

FRAMES = ruzadedu.FRAMES
PAIRS = [(a, b) for a, b in itertools.product(FRAMES, FRAMES) if a != b]

# Instants in no order, repeated, across the dipole table's years and the day boundary.
INSTANTS = np.array(["2005-03-05T20:36:00", "1950-01-02T00:00:00", "2024-12-31T23:59:59",
                     "2005-03-05T20:36:01", "1999-07-01T12:00:00", "2005-03-05T20:36:00"],
                    dtype="datetime64[s]")


def sample(n, seed):
    rng = np.random.default_rng(seed)
    xyz = rng.normal(scale=7.0, size=(n, 3)).astype(np.float32)
    times = INSTANTS[rng.integers(0, INSTANTS.size, size=n)]
    return xyz, times


def reference_transform(reference, names, xyz, times):
    """Element by element: cp_time_param for the instant, then the named routines in turn."""
    out = np.empty_like(xyz)
    for i, (v, t) in enumerate(zip(xyz, times.astype(dt.datetime))):
        reference.cp_time_param(t.year, t.month, t.day, t.hour, t.minute, t.second)
        w = [float(c) for c in v]
        for name in names:
            w = reference.apply(name, *w)
        out[i] = w
    return out


def test_the_direct_pairs_are_the_library_routines(reference):
    direct = {f"t_{a.lower()}_to_{b.lower()}" for a, b in PAIRS} & set(reference.routine_names())
    assert len(direct) == len(reference.routine_names()) == 34
    for a, b in PAIRS:
        name = f"t_{a.lower()}_to_{b.lower()}"
        if name in direct:
            assert ruzadedu.routines(a, b) == [name]
        else:  # MAG or SM with GSE or GSEQ: through GSM
            assert {a, b} & {"MAG", "SM"} and {a, b} & {"GSE", "GSEQ"}
            assert ruzadedu.routines(a, b) == [f"t_{a.lower()}_to_gsm", f"t_gsm_to_{b.lower()}"]
    assert ruzadedu.routines("gsm", "GSM") == []


@pytest.mark.parametrize("src,dst", PAIRS)
def test_every_pair_equals_the_routines_called_one_by_one(reference, src, dst):
    xyz, times = sample(40, seed=PAIRS.index((src, dst)))
    got = ruzadedu.transform(xyz, times, src, dst)
    want = reference_transform(reference, ruzadedu.routines(src, dst), xyz, times)
    np.testing.assert_array_equal(bits(got), bits(want))


@pytest.mark.parametrize("src,dst", PAIRS)
def test_round_trip_returns_the_vectors(src, dst):
    xyz, times = sample(200, seed=7)
    back = ruzadedu.transform(ruzadedu.transform(xyz, times, src, dst), times, dst, src)
    # Two single-precision rotations (up to four for the pairs through GSM): a few ulps of the length.
    scale = np.linalg.norm(xyz, axis=1, keepdims=True)
    assert np.all(np.abs(back - xyz) <= 4e-6 * scale)


def test_one_instant_for_all_equals_the_same_instant_for_each():
    xyz, _ = sample(1000, seed=3)
    t = np.datetime64("2011-08-05T17:00:00")
    one = ruzadedu.transform(xyz, t, "GEO", "GSM")
    each = ruzadedu.transform(xyz, np.full(1000, t), "GEO", "GSM")
    np.testing.assert_array_equal(bits(one), bits(each))


def test_sorted_unsorted_and_shuffled_times_agree():
    xyz, times = sample(3000, seed=11)
    order = np.argsort(times, kind="stable")
    in_order = ruzadedu.transform(xyz[order], times[order], "GSE", "SM")
    shuffled = ruzadedu.transform(xyz, times, "GSE", "SM")
    np.testing.assert_array_equal(bits(shuffled[order]), bits(in_order))


def test_same_frame_copies():
    xyz, times = sample(5, seed=1)
    np.testing.assert_array_equal(ruzadedu.transform(xyz, times, "gse", "GSE"), xyz)


@pytest.mark.parametrize("times", [
    np.datetime64("2005-03-05T20:36:00.999"),                       # fraction dropped
    dt.datetime(2005, 3, 5, 20, 36),                                # naive: UT
    dt.datetime(2005, 3, 5, 21, 36, tzinfo=dt.timezone(dt.timedelta(hours=1))),
    "2005-03-05T20:36:00",
    [np.datetime64("2005-03-05T20:36:00.5")] * 2,
])
def test_forms_of_instants(times):
    xyz = np.array([[1.0, 2.0, 3.0], [-4.0, 0.5, 2.0]], dtype=np.float32)
    want = ruzadedu.transform(xyz, np.datetime64("2005-03-05T20:36:00"), "GEI", "GSE")
    np.testing.assert_array_equal(bits(ruzadedu.transform(xyz, times, "GEI", "GSE")), bits(want))


def test_pandas_timestamps():
    pd = pytest.importorskip("pandas")
    xyz = np.ones((3, 3), dtype=np.float32)
    idx = pd.date_range("2005-03-05T20:36", periods=3, freq="h")
    want = ruzadedu.transform(xyz, idx.values, "GEI", "GSM")
    np.testing.assert_array_equal(ruzadedu.transform(xyz, idx, "GEI", "GSM"), want)
    np.testing.assert_array_equal(ruzadedu.transform(xyz, idx.tz_localize("UTC"), "GEI", "GSM"), want)


def test_dtypes_and_shapes():
    xyz32, times = sample(10, seed=5)
    want = ruzadedu.transform(xyz32, times, "GSM", "GEO")
    assert want.dtype == np.float32
    wide = ruzadedu.transform(xyz32.astype(np.float64), times, "GSM", "GEO")
    assert wide.dtype == np.float64 and np.array_equal(wide, want.astype(np.float64))
    # float64 input is rounded to float32 before the computation
    fine = xyz32.astype(np.float64) + 1e-12
    np.testing.assert_array_equal(ruzadedu.transform(fine, times, "GSM", "GEO"), wide)
    one = ruzadedu.transform(xyz32[0], times[0], "GSM", "GEO")
    assert one.shape == (3,) and np.array_equal(one, want[0])
    ints = ruzadedu.transform(np.array([[1, 2, 3]]), times[0], "GSM", "GEO")
    assert ints.dtype == np.float32
    strided = np.asfortranarray(np.repeat(xyz32, 2, axis=0)[::2])
    np.testing.assert_array_equal(ruzadedu.transform(strided, times, "GSM", "GEO"), want)


def test_out_and_in_place():
    xyz, times = sample(50, seed=9)
    want = ruzadedu.transform(xyz, times, "GEI", "GSEQ")
    out = np.full_like(xyz, np.nan)
    assert ruzadedu.transform(xyz, times, "GEI", "GSEQ", out=out) is out
    np.testing.assert_array_equal(bits(out), bits(want))
    same = xyz.copy()
    ruzadedu.transform(same, times, "GEI", "GSEQ", out=same)
    np.testing.assert_array_equal(bits(same), bits(want))
    with pytest.raises(ValueError, match="out must be"):
        ruzadedu.transform(xyz, times, "GEI", "GSEQ", out=np.empty((50, 3)))


@pytest.mark.parametrize("args,message", [
    (([[1, 2, 3]], "2005-01-01", "GSE", "XYZ"), "unknown frame 'XYZ'"),
    (([[1, 2]], "2005-01-01", "GSE", "GSM"), r"shape \(N, 3\)"),
    ((np.zeros((3, 3)), np.array(["2005-01-01"] * 2, dtype="datetime64[s]"), "GSE", "GSM"), "2 instants for 3"),
    (([1, 2, 3], np.datetime64("NaT"), "GSE", "GSM"), "NaT"),
])
def test_bad_arguments(args, message):
    with pytest.raises(ValueError, match=message):
        ruzadedu.transform(*args)


def test_empty_series():
    out = ruzadedu.transform(np.zeros((0, 3), dtype=np.float32), np.array([], dtype="datetime64[s]"), "GSE", "GSM")
    assert out.shape == (0, 3)
