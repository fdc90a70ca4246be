"""Maps made from field lines of a `Grid`: the open-closed boundary on the inner sphere with the open
flux of each hemisphere, and the footprints of a spacecraft's orbit. Reached as the methods
`Grid.open_closed_boundary` and `Grid.footprints`."""

import dataclasses

import numpy as np

import os

from . import _checks, _norvane, _progress

#: The finest bisection tolerance of `open_closed_boundary`, degrees: the seeds are float32, whose
#: spacing near 1 Earth radius is 6.8e-6 degrees of latitude (as ``norvane-trace ocb --tolerance``).
MIN_TOLERANCE = 1e-5

#: The classes of `OpenClosedBoundary.equatorward` and `.poleward`.
LINE_CLASSES = ("closed", "open", "other")


@dataclasses.dataclass
class OpenClosedBoundary:
    """Every change of line class along the meridians of a grid's MLT sectors.

    Attributes
    ----------
    sector, hemisphere : ndarray of int32, shape (M,)
        The sector (from 0) and hemisphere (+1 north, -1 south) of each change.
    mlt, mlat : ndarray of float64, shape (M,)
        The sector's centre (hours) and the change's magnetic latitude (degrees, negative south).
    equatorward, poleward : ndarray of str, shape (M,)
        The class on each side: "closed", "open" or "other".
    open_flux : ndarray of float64, shape (2,)
        Integral of the radial field over the open region, north then south, Wb (signed).
    polar_cap_km2 : ndarray of float64, shape (2,)
        Area of the open region, north then south, km^2.
    probes, rounds : int
        Lines traced, and sweeps that traced them.
    scan_sector, scan_hemisphere, scan_mlt, scan_mlat, scan_class : ndarray, shape (S,)
        Every seed of the coarse scan (by sector, hemisphere, latitude) and the class of its line
        ("closed", "open", "other"): the table of ``norvane-trace ocb --seed-classes``.
    """

    sector: np.ndarray
    hemisphere: np.ndarray
    mlt: np.ndarray
    mlat: np.ndarray
    equatorward: np.ndarray
    poleward: np.ndarray
    open_flux: np.ndarray
    polar_cap_km2: np.ndarray
    probes: int
    rounds: int
    scan_sector: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0, np.int32))
    scan_hemisphere: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0, np.int32))
    scan_mlt: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0))
    scan_mlat: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0))
    scan_class: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0, "<U6"))
    #: The grid's instant (UT, YYYY-MM-DDTHH:MM:SS): `epoch` as given, else the grid file's, else None.
    instant: str = None


def _vector(v, name):
    a = np.asarray(v, dtype=np.float64).reshape(-1)
    if a.shape != (3,) or not np.all(np.isfinite(a)) or not np.any(a):
        raise ValueError(f"{name} must be three finite numbers, not all 0, not {v!r}")
    return [float(x) for x in a]


def _engine_args(r0, max_points, threads, rint):
    """r0, max_points, threads and rint checked as `Grid.trace` checks them (threads 0: every core)."""
    r0 = _checks.radius(r0, "r0")
    rint = _checks.radius(rint, "rint")
    n = _checks.threads(threads, len(os.sched_getaffinity(0)))
    max_points = _checks.max_points(max_points, n)
    return r0, max_points, 0 if threads is None else n, rint


def _internal_args(internal, grid_holds, dipole_b0, dipole_tilt, inner_rest, footpoint_altitude):
    # B0 spelt as Grid.trace spells it, so that the two find the same kept field (see Grid.trace).
    b0 = "" if dipole_b0 is None else dipole_b0 if isinstance(dipole_b0, str) else repr(float(dipole_b0))
    return (str(internal), str(grid_holds), b0,
            None if dipole_tilt is None else float(dipole_tilt), str(inner_rest),
            None if footpoint_altitude is None else float(footpoint_altitude))


def open_closed_boundary(self, sectors=24, r0=1.0, tolerance=0.01, lat_min=50.0, lat_step=2.0, axis=None,
                         sun=(1.0, 0.0, 0.0), interpolation="trilinear", max_points=999, threads=None, rint=1.0,
                         internal="none", grid_holds="total", dipole_b0=None, dipole_tilt=None, inner_rest="none",
                         footpoint_altitude=None, frame=None, epoch=None, progress=None):
    """The open-closed boundary of every MLT sector in both hemispheres, by bisection.

    Seeds just above the sphere `r0` along each sector's central meridian are traced at every
    `lat_step` from `lat_min` towards the pole; every change of class between neighbours is bisected
    to `tolerance`, the probes of all sectors of a round traced in one sweep on the engine's threads
    (the GIL released).

    Parameters
    ----------
    sectors : int, optional
        Number of MLT sectors (24).
    r0 : float, optional
        Radius of the inner sphere, Earth radii.
    tolerance, lat_min, lat_step : float, optional
        Bisection tolerance and the coarse scan, degrees of magnetic latitude.
    axis, sun : array_like of 3 floats, optional
        The northern dipole axis and the sun's direction in the grid's axes (MLT 12 towards the sun).
        Without `axis`: the internal model's dipole where one is in use, else +z.
    interpolation : {"trilinear", "tent"}, optional
    max_points, threads, rint : optional
        As for `Grid.trace`; threads None uses every core.
    internal, grid_holds, dipole_b0, dipole_tilt, inner_rest : optional
        The internal field in closed form and the grid for the rest, as for `Grid.trace` and
        ``norvane-trace ocb --internal``; the open flux integrates the total field.
    footpoint_altitude : float, optional
        Footpoints at this altitude, km: r0 = 1 + km / 6371.2 (in place of `r0`).
    frame, epoch : str, optional
        The grid's frame and instant: the axis and the sun from the library's dipole and sun (in place
        of `axis` and `sun`), and the instant of the internal model. With `frame`, `epoch` defaults
        to the grid file's instant (`Grid.attributes`).
    progress : callable, bool or None, optional
        As for `Grid.trace`, in probes traced: the coarse scan's, then those of the bisection too
        once the scan has found the changes.

    Returns
    -------
    OpenClosedBoundary

    Raises
    ------
    TypeError
        An argument that is not a real number, or not an integer where one is meant (`sectors`,
        `max_points`, `threads`).
    ValueError
        Settings out of range or not finite, as ``norvane-trace ocb`` refuses them (`tolerance` below
        `MIN_TOLERANCE` degrees, which float32 seeds cannot resolve); norvane's stop exceptions for
        errors of the engine.

    Examples
    --------
    >>> b = grid.open_closed_boundary(sectors=8)  # doctest: +SKIP
    >>> b.mlat[b.hemisphere > 0], b.open_flux      # doctest: +SKIP
    """
    file_instant = self.attributes.get("instant") or None
    if frame is not None and epoch is None:
        epoch = file_instant
    sectors = _checks.bounded_integer(sectors, "sectors", 1, 100000)
    tolerance = _checks.number(tolerance, "tolerance", MIN_TOLERANCE, 90.0, unit="degrees")
    lat_min = _checks.number(lat_min, "lat_min", 0.0, 89.0, unit="degrees")
    lat_step = _checks.number(lat_step, "lat_step", 0.001, 45.0, unit="degrees")
    r0, max_points, threads, rint = _engine_args(r0, max_points, threads, rint)
    _progress.check(progress)
    with _progress.reporting(progress, "boundary", unit="probes") as report:
        d = _norvane.open_closed_boundary(self._g, sectors, r0, tolerance, lat_min,
                                          lat_step, None if axis is None else _vector(axis, "axis"),
                                          _vector(sun, "sun"), str(interpolation), max_points, threads, rint,
                                          *_internal_args(internal, grid_holds, dipole_b0, dipole_tilt, inner_rest,
                                                          footpoint_altitude),
                                          "" if frame is None else str(frame), "" if epoch is None else str(epoch),
                                          report)
    names = np.asarray(LINE_CLASSES)
    if len(d["scan_class"]) and not np.any(d["scan_class"] != LINE_CLASSES.index("other")):
        import warnings
        from . import NorvaneWarning
        hint = ("the grid has no data down to it: internal=\"dipole\" (or \"igrf\") takes the model alone below "
                "the data" if internal == "none" else "check r0 and the grid's data near the Earth")
        warnings.warn(f"no line of the scan reached the sphere r0 = {float(d['r0']):g} at both ends or at one: "
                      f"no boundary, and 0 Wb of open flux; {hint}", NorvaneWarning, stacklevel=2)
    return OpenClosedBoundary(sector=d["sector"], hemisphere=d["hemisphere"], mlt=d["mlt"], mlat=d["mlat"],
                              equatorward=names[d["equatorward"]], poleward=names[d["poleward"]],
                              open_flux=d["open_flux"], polar_cap_km2=d["polar_cap_km2"], probes=int(d["probes"]),
                              rounds=int(d["rounds"]), scan_sector=d["scan_sector"],
                              scan_hemisphere=d["scan_hemisphere"], scan_mlt=d["scan_mlt"], scan_mlat=d["scan_mlat"],
                              scan_class=names[d["scan_class"]],
                              instant=str(epoch) if epoch is not None else file_instant)


def footprints(self, times, positions, frame, grid_frame="gsm", r0=1.0, interpolation="trilinear", max_points=999,
               threads=None, rint=1.0, axis=None, sun=(1.0, 0.0, 0.0), internal="none", grid_holds="total",
               dipole_b0=None, dipole_tilt=None, inner_rest="none", footpoint_altitude=None, epoch=None,
               progress=None):
    """The field line through each position of an orbit: footprints, equatorial crossing, type.

    Parameters
    ----------
    times : array_like of datetime64 or str, shape (N,)
        UT instants (ISO 8601 strings or numpy datetime64).
    positions : array_like, shape (N, 3)
        Positions in `frame`, Earth radii.
    frame, grid_frame : str
        Frames of the positions and of this grid: gei, geo, mag, sm, gsm, gse, gseq. Positions are
        converted at each sample's instant with the library (on the calling thread).
    axis, sun : array_like of 3 floats, optional
        With `axis`, MLAT and MLT about this dipole axis (grid axes); else, with an internal model,
        about its dipole and the sun at each sample; else the library's MAG and SM.
    internal, grid_holds, dipole_b0, dipole_tilt, inner_rest, footpoint_altitude : optional
        As for `open_closed_boundary` (``norvane-trace footprints --internal``).
    epoch : str, optional
        The instant of the internal model in `grid_frame` (default 2005-03-05T20:36:00).
    progress : callable, bool or None, optional
        As for `Grid.trace`, in samples traced.

    Returns
    -------
    dict of ndarray
        grid_positions (N, 3); type (list of str); north and south (N, 3), NaN where absent;
        north_mlat, north_mlt, north_glat, north_glon and the same for south (N,); equator (N, 3),
        equator_b (nT) and equator_r (Earth radii) of the point of least field strength.

    Raises
    ------
    TypeError, ValueError
        Positions that are not finite real numbers, and `r0`, `max_points`, `threads` and `rint` as
        `Grid.trace` refuses them.

    Examples
    --------
    >>> fp = grid.footprints(["2005-03-05T20:36:00"], [[6.6, 0, 0]], "gsm")  # doctest: +SKIP
    """
    t = np.asarray(times)
    if np.issubdtype(t.dtype, np.datetime64):
        t = np.datetime_as_string(t, unit="ms")
    t = [str(x) for x in np.atleast_1d(t)]
    pos = _checks.positions(positions)
    if pos.shape[0] != len(t):
        raise ValueError(f"positions must have one row per time: {pos.shape[0]} rows for {len(t)} times")
    r0, max_points, threads, rint = _engine_args(r0, max_points, threads, rint)
    _progress.check(progress)
    with _progress.reporting(progress, "footprints", unit="samples") as report:
        return _norvane.footprints(self._g, t, pos, str(frame), str(grid_frame), r0, str(interpolation),
                                   max_points, threads, rint,
                                   None if axis is None else _vector(axis, "axis"), _vector(sun, "sun"),
                                   *_internal_args(internal, grid_holds, dipole_b0, dipole_tilt, inner_rest,
                                                   footpoint_altitude),
                                   "" if epoch is None else str(epoch), report)
