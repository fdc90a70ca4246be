"""Progress of the long calls (`Grid.trace`, the maps, the Dask series): a callback of the caller's,
a progress bar (tqdm, where it is installed), or nothing.

Every long call takes ``progress=``:

- a callable: called as ``progress(done, total)`` with the work done and the work in all (lines
  traced, probes of the boundary, grids of a series), about every 50 ms while the counts change and
  once at the end; an exception it raises stops the call as Ctrl-C does, and is raised by it;
- True: a progress bar on standard error (tqdm's; in a Jupyter notebook its widget), or a plain
  line of counts where tqdm is not installed;
- False: nothing;
- None (the default): a bar where tqdm is installed and the session is interactive (standard
  error a terminal, or a notebook), shown only for calls that last over two seconds; nothing in
  scripts whose output goes to a file or a pipe, and nothing anywhere with the environment variable
  ``NORVANE_PROGRESS=0``.
"""
import contextlib
import os
import sys

_QUIET = ("0", "off", "no", "false")


def _interactive():
    if "ipykernel" in sys.modules:
        return True
    try:
        return sys.stderr is not None and sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


def _tqdm():
    try:
        if "ipykernel" in sys.modules:
            from tqdm.auto import tqdm
        else:
            from tqdm import tqdm
    except ImportError:
        return None
    return tqdm


class _Bar:
    """A tqdm bar fed with (done, total), made at the first report (when the total is known)."""

    def __init__(self, tqdm, what, unit, delay):
        self._make = lambda total: tqdm(total=total, desc=what, unit=unit, delay=delay, leave=delay == 0.0,
                                        dynamic_ncols=True)
        self._bar = None

    def __call__(self, done, total):
        if self._bar is None:
            self._bar = self._make(total)
        elif total != self._bar.total:
            self._bar.total = total
            self._bar.refresh()
        self._bar.update(done - self._bar.n)

    def close(self):
        if self._bar is not None:
            self._bar.close()


class _Line:
    """Counts on one line of standard error, where tqdm is not installed."""

    def __init__(self, what):
        self._what, self._shown = what, False

    def __call__(self, done, total):
        share = " (%d %%)" % (100 * done // total) if total else ""
        sys.stderr.write("\r%s: %d of %d%s" % (self._what, done, total, share))
        sys.stderr.flush()
        self._shown = True

    def close(self):
        if self._shown:
            sys.stderr.write("\n")
            sys.stderr.flush()


def check(progress):
    """Refuses what `progress` cannot be (before any work starts)."""
    if progress is None or isinstance(progress, bool) or callable(progress):
        return progress
    raise TypeError(f"progress must be a callable (done, total), True, False or None, not {progress!r}")


@contextlib.contextmanager
def reporting(progress, what, unit="lines"):
    """The callable to report to (None: nothing to report) while the block runs; a bar is closed
    after it, however it ends."""
    check(progress)
    if callable(progress) and not isinstance(progress, bool):
        yield progress
        return
    report = None
    if progress is True:
        tqdm = _tqdm()
        report = _Bar(tqdm, what, unit, 0.0) if tqdm else _Line(what)
    elif progress is None and os.environ.get("NORVANE_PROGRESS", "").strip().lower() not in _QUIET and _interactive():
        tqdm = _tqdm()
        report = _Bar(tqdm, what, unit, 2.0) if tqdm else None
    try:
        yield report
    finally:
        if report is not None:
            report.close()


def gather(client, futures, progress, what):
    """The results of Dask futures, in order; `progress` told of each one finished (done, total)."""
    with reporting(progress, what, unit="grids") as report:
        if report is not None:
            from distributed import as_completed

            report(0, len(futures))
            for done, _ in enumerate(as_completed(futures), start=1):
                report(done, len(futures))
        return client.gather(futures)
