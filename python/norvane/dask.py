"""Tracing a time series of grids on a Dask cluster (``distributed``).

A series of snapshot grids is the job that outgrows one machine: each grid is loaded and traced on a
worker of the cluster, as a task of its own, and the results come back in the order of the paths.
The maps go the same way: `open_closed_boundary_series` maps every grid's boundary and open flux,
`footprints_series` traces an orbit's samples in the grids of their times.

Example
-------
On one machine::

    from distributed import Client, LocalCluster
    import norvane.dask

    with LocalCluster(n_workers=2, threads_per_worker=1) as cluster, Client(cluster) as client:
        results = norvane.dask.trace_series(paths, client)

On several machines, the same call with a client of a scheduler that the workers joined
(``dask-scheduler`` on one host, ``dask-worker tcp://HOST:8786`` on each of the others; the grid
files must be readable by the workers under the same paths)::

    client = Client("tcp://HOST:8786")
    written = norvane.dask.trace_series(paths, client, output_dir="/shared/Field_Lines")
"""

import os
import uuid

import numpy as np

import norvane
from norvane import _progress

__all__ = ["trace_series", "trace_file", "output_name", "grid_count", "open_closed_boundary_series", "boundary_file",
           "footprints_series", "footprints_file"]


#: The output formats and the extensions norvane-trace gives their files.
FORMATS = {"text": ".txt", "csv": ".csv", "vtk": ".vtp", "netcdf": ".nc"}


def output_name(path, format="text", step=None):
    """The name norvane-trace gives the output of grid file `path` in an output directory: the grid
    file's name with the format's extension in place of its own (``mhd_t00.nc`` gives ``mhd_t00.txt``,
    ``mhd_t00.vtp``...); grid `step` of a series file (a netCDF file of several grids) gets
    ``_tNNNN`` after the name (``day.nc`` gives ``day_t0000.vtp``, ``day_t0001.vtp``...)."""
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    stem, _ = os.path.splitext(os.path.basename(os.fspath(path)))
    return stem + ("" if step is None else f"_t{int(step):04d}") + FORMATS[format]


def grid_count(path):
    """The number of grids in a grid file, as norvane-trace counts them: the steps of a netCDF series
    file, else 1 (the task that finds them on a worker)."""
    return norvane._norvane.grid_count(os.fspath(path))


def _grids(paths, client):
    """Every grid of the files, counted on the workers (which read them): (path, step, in_series) in
    order, each step of a series file after the other, as norvane-trace lists them."""
    counts = client.gather(client.map(grid_count, paths, pure=False, key=_keys("count", paths)))
    return [(p, k, n > 1) for p, n in zip(paths, counts) for k in range(n)]


def trace_file(path, seeds=None, output_dir=None, format="text", time=0, series=False, **trace_options):
    """Load one grid file and trace it: the task that `trace_series` runs on a worker.

    Parameters
    ----------
    path : str or os.PathLike
        The grid file.
    seeds : array_like, shape (N, 3), optional
        Seed points; default: the norvane program's 2190 seeds.
    output_dir : str or os.PathLike, optional
        When given, the lines are written there with norvane-trace's writer of `format`, under the
        name norvane-trace gives them (`output_name`), and the file's path is returned instead of
        the lines.
    format : {"text", "csv", "vtk", "netcdf"}, optional
        The output's format (with `output_dir`): the bytes of ``norvane-trace --format FORMAT``.
    time : int, optional
        The grid of a series file (its step, from 0).
    series : bool, optional
        The file is a series of several grids: the output's name gets the step (`output_name`).
    **trace_options
        Passed to `norvane.Grid.trace` (r0, rint, max_points, direction, threads, frame, ...).

    Returns
    -------
    norvane.TracedLines or str
        The lines, or the path of the file written (csv: the points table; the lines table is beside it).
    """
    name = output_name(path, format, time if series else None)
    grid = norvane.Grid.open(path, time=time)
    lines = grid.trace(seeds, **trace_options)
    if output_dir is None:
        return lines
    os.makedirs(output_dir, exist_ok=True)
    return lines._write(os.path.join(os.fspath(output_dir), name), format)[0]


def _trace_grid(grid, **options):
    path, step, several = grid
    return trace_file(path, time=step, series=several, **options)


def _check_paths(paths, check_files):
    paths = [os.fspath(p) for p in paths]
    if check_files:
        missing = [p for p in paths if not (os.path.isfile(p) and os.access(p, os.R_OK))]
        if missing:
            raise FileNotFoundError(f"{len(missing)} of the {len(paths)} grid files of the series cannot be read "
                                    f"(missing, not a file or not readable): {', '.join(missing)}")
    return paths


def trace_series(paths, client, seeds=None, output_dir=None, check_files=True, format="text", progress=None,
                 **trace_options):
    """Trace each grid of a series on a worker of a Dask cluster and gather the results in order.

    Parameters
    ----------
    paths : sequence of str or os.PathLike
        Grid files, readable by the workers under these paths. A netCDF file of several grids along
        time gives each of its grids, one after the other (as norvane-trace takes it).
    client : distributed.Client
        A client of the cluster: a ``LocalCluster`` or a scheduler of several machines.
    seeds : array_like, shape (N, 3), optional
        Seed points for every grid; default: the norvane program's 2190 seeds.
    output_dir : str or os.PathLike, optional
        A directory the workers share: each writes its grid's lines there in `format`, named as
        norvane-trace names them (`output_name`: the grid file's name with the format's extension),
        and returns the path, so that only the paths travel back. Without it, the lines travel back
        as arrays. It is created when missing (with its parents), here and on the workers.
    check_files : bool, optional
        True (default): every grid file must be a readable file here, in the calling process, before
        any task starts (the workers read them under the same paths). False for a cluster whose
        workers see files that the caller does not.
    format : {"text", "csv", "vtk", "netcdf"}, optional
        The format of the files written in `output_dir` (norvane-trace's writers).
    progress : callable, bool or None, optional
        As for `norvane.Grid.trace`, in grids finished (the tasks themselves report nothing).
    **trace_options
        Passed to `norvane.Grid.trace` (r0, rint, max_points, direction, threads). By default a task
        traces with one thread: a worker runs as many tasks at once as it has threads (its
        ``nthreads``), so the cluster's cores are used by the tasks side by side.

    Returns
    -------
    list
        Per grid, in the order given (each step of a series file in turn): the `norvane.TracedLines`
        of `norvane.Grid.trace`, or the path of the file written. The results equal tracing each
        grid in one process.

    Raises
    ------
    FileNotFoundError
        Grid files that are missing or not readable files (with `check_files`): one error naming
        every one of them, raised before any task starts.
    ValueError
        With `output_dir`, two grids whose outputs would have the same name (grid files of one name
        in two directories, or ``g.dat`` and ``g.nc``); an unknown `format`.
    Exception
        The first task's error (a refused grid file), as the workers raised it.
    """
    paths = [os.fspath(p) for p in paths]
    if seeds is not None:
        seeds = np.ascontiguousarray(seeds, dtype=np.float32)
    trace_options.setdefault("threads", 1)
    _progress.check(progress)
    trace_options["progress"] = False
    output_dir = None if output_dir is None else os.fspath(output_dir)
    output_name(paths[0] if paths else "", format)  # an unknown format before any task
    paths = _check_paths(paths, check_files)
    grids = _grids(paths, client)
    if output_dir is not None:
        names = [output_name(p, format, k if several else None) for p, k, several in grids]
        clash = sorted({n for n in names if names.count(n) > 1})
        if clash:
            raise ValueError(f"several grids give the same output name in {output_dir}: {', '.join(clash)}")
        os.makedirs(output_dir, exist_ok=True)
    # Keys of this call alone: the scheduler would otherwise hand a later call with other options the
    # results of an earlier one it still holds under the same key.
    call = uuid.uuid4().hex[:12]
    futures = client.map(_trace_grid, grids, seeds=seeds, output_dir=output_dir, format=format, pure=False,
                         key=[f"norvane-trace-{call}-{i}-{os.path.basename(p)}" for i, (p, _, _) in enumerate(grids)],
                         **trace_options)
    return _progress.gather(client, futures, progress, "grids traced")


def _instants(times, what):
    t = np.asarray(times)
    if not np.issubdtype(t.dtype, np.datetime64):
        try:
            t = np.array([np.datetime64(str(x).rstrip("Zz").replace(" ", "T")) for x in np.atleast_1d(t)])
        except ValueError as e:
            raise ValueError(f"{what}: not instants YYYY-MM-DDTHH:MM:SS ({e})") from None
    return np.atleast_1d(t).astype("datetime64[ms]")


def _keys(client_call, paths):
    return [f"norvane-{client_call}-{uuid.uuid4().hex[:12]}-{i}-{os.path.basename(p)}" for i, p in enumerate(paths)]


def boundary_file(path, epoch=None, time=0, **options):
    """Load one grid file (grid `time` of a series file) and map its open-closed boundary: the task of
    `open_closed_boundary_series`.

    Returns the `norvane.maps.OpenClosedBoundary` of `norvane.Grid.open_closed_boundary(**options)`.
    """
    grid = norvane.Grid.open(path, time=time)
    if epoch is not None:
        options["epoch"] = epoch
    return grid.open_closed_boundary(**options)


def open_closed_boundary_series(paths, client, grid_times=None, check_files=True, progress=None, **options):
    """The open-closed boundary of each grid of a series, each on a worker of a Dask cluster.

    Parameters
    ----------
    paths : sequence of str or os.PathLike
        Grid files, readable by the workers under these paths (each grid of a series file in turn).
    client : distributed.Client
    grid_times : array_like of datetime64 or str, optional
        The instant of each grid: the `time` of the flux table, and, with `frame`, the instant of the
        grid's dipole, sun and internal model (in place of `epoch`).
    check_files, progress : optional
        As for `trace_series`.
    **options
        Passed to `norvane.Grid.open_closed_boundary` (sectors, tolerance, internal, frame...). A task
        maps with one thread by default.

    Returns
    -------
    dict
        ``boundaries``: the `OpenClosedBoundary` of each grid, in the order of the paths (the same as
        mapping each grid in one process); the open flux against time, one entry per grid:
        ``time`` (datetime64: `grid_times`, else each grid file's own instant, NaT for a grid that
        has none), ``open_flux`` (G, 2) Wb north and south, ``polar_cap_km2`` (G, 2).
    """
    paths = _check_paths(paths, check_files)
    options.setdefault("threads", 1)
    _progress.check(progress)
    options["progress"] = False
    times = None
    if grid_times is not None:
        times = _instants(grid_times, "grid_times")
    grids = _grids(paths, client)
    if times is not None and len(times) != len(grids):
        raise ValueError(f"{len(grids)} grids need as many grid_times, not {len(times)}")
    epochs = [None] * len(grids) if times is None or options.get("frame") is None or "epoch" in options else \
        [str(t.astype("datetime64[s]")) for t in times]
    futures = [client.submit(boundary_file, p, epoch=e, time=k, pure=False, key=key, **options)
               for (p, k, _), e, key in zip(grids, epochs, _keys("boundary", [g[0] for g in grids]))]
    boundaries = _progress.gather(client, futures, progress, "grids mapped")
    return {
        "boundaries": boundaries,
        "time": times if times is not None else np.array(
            [np.datetime64(b.instant) if b.instant else np.datetime64("NaT") for b in boundaries], dtype="datetime64[ms]")
        if boundaries else np.zeros(0, dtype="datetime64[ms]"),
        "open_flux": np.array([b.open_flux for b in boundaries]).reshape(-1, 2),
        "polar_cap_km2": np.array([b.polar_cap_km2 for b in boundaries]).reshape(-1, 2),
    }


def footprints_file(path, times, positions, frame, time=0, **options):
    """Load one grid file (grid `time` of a series file) and trace the footprints of the samples
    given: the task of `footprints_series`. Returns the dict of `norvane.Grid.footprints`."""
    return norvane.Grid.open(path, time=time).footprints(times, positions, frame, **options)


def _grids_of(t, gt, linear):
    """The grid of each sample (a) and with `linear` the later one (b) with its weight, by the rules
    of norvane-trace footprints (ties to the earlier grid, outside the series its end)."""
    t = t.astype(np.float64)[:, None]
    g = gt.astype(np.float64)[None, :]
    if not linear:
        d = np.abs(t - g)
        best = np.where(d == d.min(axis=1, keepdims=True), g, np.inf)
        a = np.argmin(best, axis=1)
        return a, a.copy(), np.zeros(len(a))
    le, ge = g <= t, g >= t
    a = np.argmax(np.where(le, g, -np.inf), axis=1)
    b = np.argmin(np.where(ge, g, np.inf), axis=1)
    a = np.where(le.any(axis=1), a, b)
    b = np.where(ge.any(axis=1), b, a)
    ta, tb = gt.astype(np.float64)[a], gt.astype(np.float64)[b]
    one = ta == tb
    b = np.where(one, a, b)
    with np.errstate(invalid="ignore", divide="ignore"):
        w = np.where(one, 0.0, (t[:, 0] - ta) / np.where(one, 1.0, tb - ta))
    return a, b, w


def _round(u, v, w, period, lo):
    """Between u and v (weight w of v) the short way round a circle of `period`, in [lo, lo + period)."""
    d = np.fmod(v - u, period)
    d = np.where(d >= 0.5 * period, d - period, d)
    d = np.where(d < -0.5 * period, d + period, d)
    r = np.fmod(u + w * d - lo, period)
    return np.where(r < 0.0, r + period, r) + lo


def footprints_series(paths, grid_times, times, positions, frame, client, time_interpolation="nearest",
                      check_files=True, progress=None, **options):
    """Footprints of an orbit over a series of grids, each grid's samples traced on a worker.

    Each sample is traced in the grid nearest in time (`time_interpolation` "nearest", as
    ``norvane-trace footprints``), or in the two grids around its time with the footprints weighted by
    time ("linear": MLAT, latitude, positions and the equatorial crossing linear; MLT the short way
    round 24 hours, longitude round 360 degrees; where the two lines' types differ, the nearer line's
    type and the footprints only it has, marked in ``types_differ``).

    Parameters
    ----------
    paths : sequence of str or os.PathLike
        Grid files, readable by the workers (each grid of a series file in turn).
    grid_times : array_like of datetime64 or str
        The instant of each grid (with an internal model, also the model's epoch).
    times, positions, frame
        The samples, as for `norvane.Grid.footprints`.
    client : distributed.Client
    time_interpolation : {"nearest", "linear"}, optional
    check_files, progress : optional
        As for `trace_series`.
    **options
        Passed to `norvane.Grid.footprints` (grid_frame, internal, footpoint_altitude...). A task
        traces with one thread by default.

    Returns
    -------
    dict of ndarray
        The keys of `norvane.Grid.footprints` for every sample, in order, and ``grid`` (the grid's
        index; linear: the earlier), ``grid_b`` (the later, -1 for one grid), ``weight_b``,
        ``type_b`` (the farther line's type) and ``types_differ``.
    """
    if time_interpolation not in ("nearest", "linear"):
        raise ValueError(f"time_interpolation must be nearest or linear, not {time_interpolation!r}")
    paths = _check_paths(paths, check_files)
    gt = _instants(grid_times, "grid_times")
    grids = _grids(paths, client)
    if len(gt) != len(grids):
        raise ValueError(f"{len(grids)} grids need as many grid_times, not {len(gt)}")
    t = _instants(times, "times")
    pos = np.ascontiguousarray(np.asarray(positions, dtype=np.float64).reshape(-1, 3))
    if pos.shape[0] != len(t):
        raise ValueError(f"positions must have one row per time: {pos.shape[0]} rows for {len(t)} times")
    options.setdefault("threads", 1)
    _progress.check(progress)
    options["progress"] = False
    a, b, w = _grids_of(t, gt, time_interpolation == "linear")
    text = np.datetime_as_string(t, unit="ms")
    internal = options.get("internal", "none") != "none"
    jobs = []
    for g, (p, step, _) in enumerate(grids):
        mine = np.flatnonzero((a == g) | (b == g))
        if len(mine) == 0:
            continue
        extra = {"epoch": str(gt[g].astype("datetime64[s]"))} if internal and "epoch" not in options else {}
        jobs.append((g, mine, client.submit(footprints_file, p, list(text[mine]), pos[mine], frame, time=step,
                                            pure=False, key=_keys("footprints", [p])[0], **extra, **options)))
    results = _progress.gather(client, [j[2] for j in jobs], progress, "grids traced")
    per_grid = {g: (mine, res) for (g, mine, _), res in zip(jobs, results)}

    def pick(grid_of):
        out = {}
        for g, (mine, res) in per_grid.items():
            rows = np.flatnonzero(grid_of == g)
            at = np.searchsorted(mine, rows)
            for k, v in res.items():
                v = np.asarray(v, dtype=object if k == "type" else None)
                if k not in out:
                    out[k] = np.empty((len(t),) + v.shape[1:], dtype=v.dtype)
                out[k][rows] = v[at]
        return out

    first = pick(a)
    result = {k: v for k, v in first.items()}
    n = len(t)
    two = a != b
    result["grid"] = a.astype(np.int32)
    result["grid_b"] = np.where(two, b, -1).astype(np.int32)
    result["weight_b"] = np.where(two, w, np.nan)
    result["type_b"] = np.full(n, "", dtype=object)
    result["types_differ"] = np.zeros(n, dtype=bool)
    if two.any():
        second = pick(np.where(two, b, -1))
        nearer_b = two & (w > 0.5)  # a tie goes to the earlier grid
        rows = np.flatnonzero(two)
        wb = w[rows]
        result["types_differ"][rows] = first["type"][rows] != second["type"][rows]
        result["type_b"][rows] = np.where(nearer_b[rows], first["type"][rows], second["type"][rows])
        result["type"][rows] = np.where(nearer_b[rows], second["type"][rows], first["type"][rows])
        result["grid_positions"][rows] = first["grid_positions"][rows]
        for h in ("north", "south"):
            pa, pb = ~np.isnan(first[h + "_mlat"][rows]), ~np.isnan(second[h + "_mlat"][rows])
            both, take_b = pa & pb, ~(pa & pb) & nearer_b[rows]
            for k in (h, h + "_mlat", h + "_glat", h + "_mlt", h + "_glon"):
                u, v = first[k][rows], second[k][rows]
                ww = wb.reshape((-1,) + (1,) * (u.ndim - 1))
                if k.endswith("_mlt"):
                    mixed = _round(u, v, ww, 24.0, 0.0)
                elif k.endswith("_glon"):
                    mixed = _round(u, v, ww, 360.0, -180.0)
                    mixed = np.where(mixed == -180.0, 180.0, mixed)
                else:
                    mixed = u + ww * (v - u)
                sel = lambda m: m.reshape((-1,) + (1,) * (u.ndim - 1))  # noqa: E731
                result[k][rows] = np.where(sel(both), mixed, np.where(sel(take_b), v, u))
        qa, qb = ~np.isnan(first["equator_b"][rows]), ~np.isnan(second["equator_b"][rows])
        for k in ("equator", "equator_b", "equator_r"):
            u, v = first[k][rows], second[k][rows]
            ww = wb.reshape((-1,) + (1,) * (u.ndim - 1))
            both = (qa & qb).reshape(ww.shape)
            take_b = nearer_b[rows].reshape(ww.shape)
            result[k][rows] = np.where(both, u + ww * (v - u), np.where(take_b, v, u))
    result["type"] = list(result["type"])
    result["type_b"] = list(result["type_b"])
    return result
