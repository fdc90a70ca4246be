"""Argument checks of the norvane package: what the grid and the tracer cannot represent (values
beyond float32 or int32, objects, strings, complex numbers, non-finite extents or seeds, thread
counts beyond the engine's) is refused with TypeError or ValueError naming the argument, never
converted silently."""

import operator

import numpy as np

#: Engine threads at most (as norvane-trace's --threads).
MAX_THREADS = 1024
#: Points per half line at most (a 32-bit count).
MAX_POINTS = 2**31 - 1
#: Bytes a traced point may take: its line in flight (about 38: the joined line beside the against
#: half) and the result's arrays (25); measured 62.6 on one line of 2,050,000 points
#: (bench/bench_line_memory.sh).
BYTES_PER_LIMIT_POINT = 63

_FLOAT32_MAX = float(np.finfo(np.float32).max)
_INT32 = np.iinfo(np.int32)


def real_array(value, name):
    """`value` as a C-contiguous float32 array; TypeError for objects, strings, complex numbers and
    other non-real dtypes, ValueError for finite values beyond the float32 range."""
    arr = np.asarray(value)
    if arr.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers (float32, or a dtype that converts to it exactly "
                        f"enough), not {arr.dtype}")
    if arr.dtype.kind == "f" and arr.dtype.itemsize > 4 and arr.size:
        finite = arr[np.isfinite(arr)]
        if finite.size and float(np.max(np.abs(finite))) > _FLOAT32_MAX:
            raise ValueError(f"{name} holds values beyond the float32 range (at most {_FLOAT32_MAX:.7g} in size)")
    return np.ascontiguousarray(arr, dtype=np.float32)


def count_array(value, shape):
    """The node counts as int32; integers only (bool included), each within int32."""
    arr = np.asarray(value)
    if arr.dtype.kind not in "biuf":
        raise TypeError(f"count must be integers, not {arr.dtype}")
    if arr.shape != shape or arr.dtype.kind == "f":
        raise ValueError(f"count must be integers of shape {shape}, not {arr.dtype} of shape {arr.shape}")
    if arr.size and arr.dtype.kind in "iu" and (int(arr.min()) < _INT32.min or int(arr.max()) > _INT32.max):
        raise ValueError(f"count holds values beyond 32-bit integers ({_INT32.min} to {_INT32.max}): "
                         "they would not keep their value (2**32 would become 0, a node without data)")
    return np.ascontiguousarray(arr, dtype=np.int32)


def data_count(comps, count):
    """The node counts of the components `comps` (float32, one shape): without `count`, 1 where the
    three are finite and 0 (no data) where one is NaN or infinite; a `count` that claims data (above
    0) where one is not finite is refused naming the first such node."""
    finite = np.isfinite(comps[0]) & np.isfinite(comps[1]) & np.isfinite(comps[2])
    if count is None:
        return finite.astype(np.int32)
    bad = (count > 0) & ~finite
    if bad.any():
        first = tuple(int(i) for i in np.argwhere(bad)[0])
        values = ", ".join(f"{float(c[first]):g}" for c in comps)
        raise ValueError(f"count claims data at {int(np.count_nonzero(bad))} node(s) whose field is not finite, "
                         f"the first at [{first[0]}, {first[1]}, {first[2]}] (count {int(count[first])}, "
                         f"bx, by, bz = {values}): give those nodes count 0, or no count (NaN then means no data)")
    return count


def extent(value, shape):
    """(x1, x2, y1, y2, z1, z2) as float32 values from (lo, hi) or six numbers: finite, lo < hi, and a
    cell size (hi - lo) / n finite and positive in float32."""
    try:
        values = [operator.index(e) if isinstance(e, (int, np.integer)) else e for e in value]
    except TypeError as exc:
        raise TypeError(f"extent must be a sequence of 2 or 6 numbers, not {value!r}") from exc
    if any(isinstance(e, (str, bytes, complex, np.complexfloating)) or not np.isscalar(e) or isinstance(e, bool)
           for e in values):
        raise TypeError(f"extent must hold real numbers, not {value!r}")
    if len(values) == 2:
        values = list(values) * 3
    if len(values) != 6:
        raise ValueError("extent must be (lo, hi) or (x1, x2, y1, y2, z1, z2) with each lo < hi")
    with np.errstate(over="ignore", invalid="ignore"):
        ext = [np.float32(e) for e in values]
        for axis, (lo, hi, n) in enumerate(zip(ext[::2], ext[1::2], shape)):
            if not (np.isfinite(lo) and np.isfinite(hi)):
                raise ValueError(f"extent must be finite in float32, not {value!r}")
            if not lo < hi:
                raise ValueError("extent must be (lo, hi) or (x1, x2, y1, y2, z1, z2) with each lo < hi")
            cell = (hi - lo) / np.float32(n)
            if not (np.isfinite(hi - lo) and np.isfinite(cell) and cell > 0):
                raise ValueError(f"extent along axis {'xyz'[axis]} ({float(lo)}, {float(hi)}) gives no finite, "
                                 f"positive float32 cell size over {n} nodes")
    return [float(e) for e in ext]


def radius(value, name):
    """A radius in Earth radii: a real number, finite and > 0 in float32."""
    if isinstance(value, (str, bytes, bool, complex, np.complexfloating)) or not np.isscalar(value) and \
            np.ndim(value) != 0:
        raise TypeError(f"{name} must be a real number, not {value!r}")
    with np.errstate(over="ignore"):
        r = np.float32(value)
    if not np.isfinite(r) or r <= 0:
        raise ValueError(f"{name} must be a finite radius greater than 0, not {value!r}")
    return float(r)


def integer(value, name):
    """An integer argument: int or numpy integer (not bool, not float)."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {value!r}") from None


def available_memory():
    """MemAvailable of /proc/meminfo in bytes, or None where unknown."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def max_points(value, threads):
    """max_points: an integer from 1 to 2**31 - 1 whose lines (one a thread, both halves) fit memory."""
    n = integer(value, "max_points")
    if not 1 <= n <= MAX_POINTS:
        raise ValueError(f"max_points must be from 1 to {MAX_POINTS}, not {n}")
    available = available_memory()
    need = 2 * n * BYTES_PER_LIMIT_POINT * threads
    if available is not None and need > available:
        raise ValueError(f"max_points={n}: {threads} line(s) at this limit (one a thread, both halves, about "
                         f"{BYTES_PER_LIMIT_POINT} bytes a point) take up to {need / 1e9:.1f} GB, more than the "
                         f"{available / 1e9:.1f} GB of memory available (at most "
                         f"{available // (2 * BYTES_PER_LIMIT_POINT * threads)} here)")
    return n


def threads(value, cores):
    """threads: None for every core, else an integer from 1 to MAX_THREADS. Returns the count."""
    if value is None:
        return max(1, min(cores, MAX_THREADS))
    n = integer(value, "threads")
    if not 1 <= n <= MAX_THREADS:
        raise ValueError(f"threads must be from 1 to {MAX_THREADS} (or None for every core), not {n}")
    return n


def seeds(value):
    """Seeds as (N, 3) float32, each finite."""
    arr = real_array(value, "seeds")
    if arr.ndim not in (1, 2) or arr.shape[-1] != 3:
        raise ValueError(f"seeds must have shape (N, 3) or (3,), not {arr.shape}")
    arr = arr.reshape(-1, 3)
    bad = ~np.isfinite(arr).all(axis=1)
    if bad.any():
        first = int(np.argmax(bad))
        raise ValueError(f"seeds holds {int(bad.sum())} points that are not finite (the first, index {first}: "
                         f"{arr[first].tolist()})")
    return arr


def number(value, name, lo, hi, lo_open=False, unit=""):
    """A real argument: a finite number from `lo` to `hi` (`lo` itself excluded when `lo_open`), as
    the programs' number options accept; TypeError for what is not a real number."""
    if isinstance(value, (str, bytes, bool, np.bool_, complex, np.complexfloating)) or np.ndim(value) != 0:
        raise TypeError(f"{name} must be a real number, not {value!r}")
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a real number, not {value!r}") from None
    accepted = f"{'greater than' if lo_open else 'at least'} {lo:g} and at most {hi:g}{' ' + unit if unit else ''}"
    if not np.isfinite(v):
        raise ValueError(f"{name} must be a finite number ({accepted}), not {value!r}")
    if v > hi or v < lo or (lo_open and v == lo):
        raise ValueError(f"{name} must be {accepted}, not {value!r}")
    return v


def bounded_integer(value, name, lo, hi):
    """An integer argument from `lo` to `hi` (not bool, not float)."""
    n = integer(value, name)
    if not lo <= n <= hi:
        raise ValueError(f"{name} must be at least {lo} and at most {hi}, not {n}")
    return n


def positions(value, name="positions"):
    """Positions as (N, 3) float64, each finite; TypeError for non-real dtypes."""
    arr = np.asarray(value)
    if arr.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, not {arr.dtype}")
    arr = np.ascontiguousarray(arr, dtype=np.float64)
    if arr.ndim not in (1, 2) or arr.shape[-1] != 3:
        raise ValueError(f"{name} must have shape (N, 3) or (3,), not {arr.shape}")
    arr = arr.reshape(-1, 3)
    bad = ~np.isfinite(arr).all(axis=1)
    if bad.any():
        first = int(np.argmax(bad))
        raise ValueError(f"{name} holds {int(bad.sum())} rows that are not finite (the first, index {first}: "
                         f"{arr[first].tolist()})")
    return arr
