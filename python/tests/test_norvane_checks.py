"""What the Python packages refuse instead of converting silently, and Ctrl-C during long work."""
import os
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import norvane
import ruzadedu
from conftest import BUILD_DIR, gen_grid

SHAPE = (4, 4, 4)


def zeros(dtype=np.float32):
    return np.zeros(SHAPE, dtype=dtype)


@pytest.fixture(scope="module")
def south(tmp_path_factory):
    return norvane.Grid.load(gen_grid(tmp_path_factory.mktemp("checks"), "--n", "40", "--field", "0,0,-20",
                                      "--hole-radius", "1.5"))


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(count=np.full(SHAPE, 2**32, dtype=np.uint64)), ValueError, "count holds values beyond 32-bit"),
    (dict(count=np.full(SHAPE, 2**40, dtype=np.int64)), ValueError, "count holds values beyond 32-bit"),
    (dict(count=np.full(SHAPE, -2**31 - 1, dtype=np.int64)), ValueError, "count holds values beyond 32-bit"),
    (dict(count=np.full(SHAPE, "1")), TypeError, "count must be integers"),
    (dict(bx=np.full(SHAPE, None)), TypeError, "bx must hold real numbers"),
    (dict(by=np.full(SHAPE, "1.5")), TypeError, "by must hold real numbers"),
    (dict(bz=np.full(SHAPE, 1 + 2j)), TypeError, "bz must hold real numbers"),
    (dict(bx=np.full(SHAPE, 1e39)), ValueError, "bx holds values beyond the float32 range"),
    (dict(v0=np.full(SHAPE, -1e300)), ValueError, "v0 holds values beyond the float32 range"),
    (dict(extent=(-np.inf, 20.0)), ValueError, "extent must be finite"),
    (dict(extent=(0.0, np.nan)), ValueError, "extent must be finite"),
    (dict(extent=(-1e39, 0.0)), ValueError, "extent must be finite"),
    (dict(extent=(-3e38, 3e38)), ValueError, "axis x .* no finite, positive float32 cell size"),
    (dict(extent=(0.0, 1e-45)), ValueError, "no finite, positive float32 cell size"),
    (dict(extent=(0.0, "20")), TypeError, "extent must hold real numbers"),
    (dict(extent=(0.0, 20.0, 1.0)), ValueError, "extent must be"),
])
def test_from_arrays_refuses_what_the_grid_cannot_hold(kwargs, error, message):
    args = dict(bx=zeros(), by=zeros(), bz=zeros())
    args.update(kwargs)
    with pytest.raises(error, match=message):
        norvane.Grid.from_arrays(**args)


def test_from_arrays_keeps_every_value_it_accepts():
    count = np.arange(64, dtype=np.int64).reshape(SHAPE) - 32
    count[0, 0, 0] = 2**31 - 1
    bx = np.linspace(-3e38, 3e38, 64).reshape(SHAPE)  # float64 within float32's range
    grid = norvane.Grid.from_arrays(bx, zeros(np.int16), zeros(bool), count, extent=(-1e3, 1e3))
    np.testing.assert_array_equal(grid.arrays()["count"], count)
    np.testing.assert_array_equal(grid.arrays()["bx"], bx.astype(np.float32))


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(max_points=1.5), TypeError, "max_points must be an integer"),
    (dict(max_points=100.0), TypeError, "max_points must be an integer"),
    (dict(max_points="999"), TypeError, "max_points must be an integer"),
    (dict(max_points=True), TypeError, "max_points must be an integer"),
    (dict(max_points=2**31), ValueError, "max_points must be from 1"),
    (dict(max_points=10**8, threads=1024), ValueError, "memory available"),
    (dict(threads=0), ValueError, "threads must be from 1 to 1024"),
    (dict(threads=1025), ValueError, "threads must be from 1 to 1024"),
    (dict(threads=100000), ValueError, "threads must be from 1 to 1024"),
    (dict(threads=2.0), TypeError, "threads must be an integer"),
    (dict(seeds=[[5.0, 0.0, np.nan]]), ValueError, "seeds holds 1 points that are not finite .the first, index 0"),
    (dict(seeds=[[5.0, 0.0, 0.0], [1e39, 0.0, 0.0]]), ValueError, "seeds holds values beyond the float32 range"),
    (dict(seeds=[[5.0, 0.0, 0.0], [np.inf, 0.0, 0.0]]), ValueError, "not finite .the first, index 1"),
    (dict(seeds=[["5", "0", "0"]]), TypeError, "seeds must hold real numbers"),
    (dict(seeds=[[5.0, 0.0, 0.0j]]), TypeError, "seeds must hold real numbers"),
    (dict(r0="1"), TypeError, "r0 must be a real number"),
    (dict(rint=1e39), ValueError, "rint must be a finite radius"),
])
def test_trace_refuses_what_it_cannot_represent(south, kwargs, error, message):
    with pytest.raises(error, match=message):
        south.trace(**kwargs)


def test_more_threads_than_seeds_use_give_the_same_lines(south):
    seeds = [[5.0, 0.0, 0.0], [-6.0, 1.0, 0.5], [3.0, 3.0, 0.0]]
    one = south.trace(seeds, threads=1)
    assert len(one) == 3
    many = south.trace(seeds, threads=1024)
    for name in ("points", "field", "counts", "topology"):
        np.testing.assert_array_equal(getattr(one, name), getattr(many, name))


def test_the_result_arrays_own_their_data(south):
    lines = south.trace([[5.0, 0.0, 0.0], [-6.0, 1.0, 0.5]])
    assert len(lines) == 2
    for name in ("points", "field", "has_field", "counts", "footpoints"):
        a = getattr(lines, name)
        assert a.flags.c_contiguous and a.base is not None and not isinstance(a.base, np.ndarray), name
    assert lines.has_field.dtype == bool and set(np.unique(lines.has_field.view(np.uint8))) <= {0, 1}


@pytest.mark.parametrize("times,error,message", [
    (1.5, TypeError, "not numbers of float64"),
    (np.array([0.0, 1.0]), TypeError, "instants"),
    (1109975760, TypeError, "not numbers of int64"),
    ("2005-02-30", ValueError, "not an instant"),
    ("2005-13-01T00:00", ValueError, "not an instant"),
    ("tomorrow", ValueError, "not an instant"),
    (object(), TypeError, "datetime64 values"),
])
def test_transform_takes_instants_only(times, error, message):
    xyz = np.ones((2, 3), dtype=np.float32)
    with pytest.raises(error, match=message):
        ruzadedu.transform(xyz, times, "GSE", "GSM")


def test_transform_into_an_overlapping_out_equals_a_fresh_result():
    t = np.datetime64("2005-03-05T20:36")
    base = np.arange(30, dtype=np.float32).reshape(10, 3) + 1.0
    want = ruzadedu.transform(base[1:], t, "GEI", "GSM")
    buf = np.concatenate([base, np.zeros((1, 3), np.float32)])
    ruzadedu.transform(buf[1:10], t, "GEI", "GSM", out=buf[2:11])  # out is the input shifted by one vector
    np.testing.assert_array_equal(buf[2:11], want)
    same = base.copy()
    ruzadedu.transform(same, t, "GEI", "GSM", out=same)  # in place, as before
    np.testing.assert_array_equal(same, ruzadedu.transform(base, t, "GEI", "GSM"))


# Ctrl-C in a child interpreter, from a timer thread that runs while the work holds no GIL: the
# child prints where KeyboardInterrupt came from and whether the grid still traces.
_CHILD = textwrap.dedent("""
    import signal, sys, threading, time, traceback
    import numpy as np
    import norvane
    signal.signal(signal.SIGINT, signal.default_int_handler)  # even where the runner ignores SIGINT
    what, path = sys.argv[1], sys.argv[2]
    grid = norvane.Grid.load(path)
    rng = np.random.default_rng(3)
    seeds = np.column_stack([rng.uniform(2, 12, 400000), rng.uniform(-3, 3, 400000), np.zeros(400000)])
    sent = []
    def interrupt():
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
    threading.Timer(0.3, interrupt).start()
    try:
        if what == "trace":
            grid.trace(seeds, max_points=20000)
        else:
            while True:
                norvane.Grid.load(path)
        print("finished")
    except KeyboardInterrupt as e:
        frames = [f.name for f in traceback.extract_tb(e.__traceback__)]
        print("interrupted in", what if what in frames else frames, "after %.3f s" % (time.monotonic() - sent[0]))
    again = grid.trace([[5.0, 0.0, 0.0]], threads=1)
    print("usable", len(again))
""")


@pytest.mark.parametrize("what", ["trace", "load"])
def test_ctrl_c_stops_long_work_and_leaves_the_grid_usable(tmp_path, what):
    grid = gen_grid(tmp_path, "--n", "60" if what == "load" else "40", "--field", "0,0,-20", "--hole-radius", "1.5")
    env = dict(os.environ, PYTHONPATH=str(BUILD_DIR / "python"))
    r = subprocess.run([sys.executable, "-c", _CHILD, what, str(grid)], capture_output=True, text=True, env=env,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0].startswith(f"interrupted in {what} after"), r.stdout
    assert lines[1] == "usable 1", r.stdout
