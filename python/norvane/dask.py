"""Tracing a time series of grids on a Dask cluster (``distributed``).

A series of snapshot grids is the job that outgrows one machine: each grid is loaded and traced on a
worker of the cluster, as a task of its own, and the results come back in the order of the paths.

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

__all__ = ["trace_series", "trace_file"]


def trace_file(path, seeds=None, output_dir=None, **trace_options):
    """Load one grid file and trace it: the task that `trace_series` runs on a worker.

    Parameters
    ----------
    path : str or os.PathLike
        The grid file.
    seeds : array_like, shape (N, 3), optional
        Seed points; default: the norvane program's 2190 seeds.
    output_dir : str or os.PathLike, optional
        When given, the lines are written there as a field-line file named as the program names it,
        and the file's path is returned instead of the lines.
    **trace_options
        Passed to `norvane.Grid.trace` (r0, rint, max_points, direction, threads).

    Returns
    -------
    norvane.TracedLines or str
        The lines, or the path of the field-line file written.
    """
    grid = norvane.Grid.open(path)
    lines = grid.trace(seeds, **trace_options)
    if output_dir is None:
        return lines
    os.makedirs(output_dir, exist_ok=True)
    out = os.path.join(os.fspath(output_dir), norvane.field_line_file_name(os.fspath(path)))
    norvane.write_field_lines(out, lines)
    return out


def trace_series(paths, client, seeds=None, output_dir=None, check_files=True, **trace_options):
    """Trace each grid of a series on a worker of a Dask cluster and gather the results in order.

    Parameters
    ----------
    paths : sequence of str or os.PathLike
        Grid files, readable by the workers under these paths.
    client : distributed.Client
        A client of the cluster: a ``LocalCluster`` or a scheduler of several machines.
    seeds : array_like, shape (N, 3), optional
        Seed points for every grid; default: the norvane program's 2190 seeds.
    output_dir : str or os.PathLike, optional
        A directory the workers share: each writes its grid's field-line file there and returns its
        path, so that only the paths travel back. Without it, the lines travel back as arrays. It is
        created when missing (with its parents), here and on the workers.
    check_files : bool, optional
        True (default): every grid file must be a readable file here, in the calling process, before
        any task starts (the workers read them under the same paths). False for a cluster whose
        workers see files that the caller does not.
    **trace_options
        Passed to `norvane.Grid.trace` (r0, rint, max_points, direction, threads). By default a task
        traces with one thread: a worker runs as many tasks at once as it has threads (its
        ``nthreads``), so the cluster's cores are used by the tasks side by side.

    Returns
    -------
    list
        Per path, in the order given: the `norvane.TracedLines` of `norvane.Grid.trace`, or the path
        of the field-line file written. The results equal tracing each grid in one process.

    Raises
    ------
    FileNotFoundError
        Grid files that are missing or not readable files (with `check_files`): one error naming
        every one of them, raised before any task starts.
    ValueError
        With `output_dir`, two grids whose field-line files would have the same name.
    Exception
        The first task's error (a refused grid file), as the workers raised it.
    """
    paths = [os.fspath(p) for p in paths]
    if seeds is not None:
        seeds = np.ascontiguousarray(seeds, dtype=np.float32)
    trace_options.setdefault("threads", 1)
    output_dir = None if output_dir is None else os.fspath(output_dir)
    if output_dir is not None:
        names = [norvane.field_line_file_name(p) for p in paths]
        clash = sorted({n for n in names if names.count(n) > 1})
        if clash:
            raise ValueError(f"several grids give the same field-line file name: {', '.join(clash)}")
    if check_files:
        missing = [p for p in paths if not (os.path.isfile(p) and os.access(p, os.R_OK))]
        if missing:
            raise FileNotFoundError(f"{len(missing)} of the {len(paths)} grid files of the series cannot be read "
                                    f"(missing, not a file or not readable): {', '.join(missing)}")
    if output_dir is not None:
        os.makedirs(output_dir, exist_ok=True)
    # Keys of this call alone: the scheduler would otherwise hand a later call with other options the
    # results of an earlier one it still holds under the same key.
    call = uuid.uuid4().hex[:12]
    futures = client.map(trace_file, paths, seeds=seeds, output_dir=output_dir, pure=False,
                         key=[f"norvane-trace-{call}-{i}-{os.path.basename(p)}" for i, p in enumerate(paths)],
                         **trace_options)
    return client.gather(futures)
