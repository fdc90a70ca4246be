"""What is computed from the field lines of a `Grid`: the integrals of a line (length, flux-tube
volume, least field strength) and the adiabatic invariants of particles (mirror field Bm, second
invariant I, McIlwain's Lm, Roederer's L*). Reached as `Grid.line_integrals` and `Grid.lstar`, and
as `TracedLines.length` and `TracedLines.flux_tube_volume`.

Lines are traced again, tightly, in double precision (Dormand-Prince 5(4), `tolerance` Earth radii a
step) in the field of the grid's interpolation (and internal model), the same field `Grid.trace`
follows; see norvane-trace invariants and the README's accuracy table."""

import dataclasses

import numpy as np

from . import _norvane

#: Bits of `Invariants.flags`.
INVARIANT_FLAGS = {
    "line_not_closed": 1,   # the line through the point does not reach r0 at both ends: nothing computed
    "shell_open": 2,        # the drift shell reaches lines that are not closed in some sector
    "shell_not_found": 4,   # no line of some sector carries (I, Bm): the shell splits or ends
    "mirror_not_found": 8,  # Bm is not reached on both sides of the line (the loss cone)
}


@dataclasses.dataclass
class Invariants:
    """The invariants of particles, one entry per point (NaN where not computed, see `flags`).

    Attributes
    ----------
    lstar : ndarray of float64, shape (N,)
        Roederer's L*: 2 pi B0 / flux, the flux through the drift shell's northern polar cap.
    lm : ndarray of float64, shape (N,)
        McIlwain's L from I and Bm by Hilton's relation, with the dipole's B0.
    bm : ndarray of float64, shape (N,)
        Mirror field, nT: the least |B| of the line through the point / sin^2(pitch angle).
    i : ndarray of float64, shape (N,)
        Second invariant, the integral of sqrt(1 - B/Bm) ds between the mirror points, Earth radii.
    b_eq : ndarray of float64, shape (N,)
        Least |B| of the line through the point, nT.
    flux : ndarray of float64, shape (N,)
        Magnetic flux through the drift shell, nT Earth radii^2.
    mirror_points : ndarray of float64, shape (N, 2, 3)
        The mirror points, Earth radii (first: towards the end of the line against the field).
    flags : ndarray of uint32, shape (N,)
        Bits of `INVARIANT_FLAGS`; 0 where everything was computed.
    dipole_b0 : float
        The dipole's equatorial field used for Lm and L*, nT (the model's, or fitted to the grid).
    dipole_axis : ndarray, shape (3,)
        Its northern axis, the grid's axes.
    """

    lstar: np.ndarray
    lm: np.ndarray
    bm: np.ndarray
    i: np.ndarray
    b_eq: np.ndarray
    flux: np.ndarray
    mirror_points: np.ndarray
    flags: np.ndarray
    dipole_b0: float
    dipole_axis: np.ndarray


def _points(points):
    p = np.ascontiguousarray(np.asarray(points, dtype=np.float64))
    if p.ndim == 1 and p.shape == (3,):
        p = p.reshape(1, 3)
    if p.ndim != 2 or p.shape[1] != 3:
        raise ValueError(f"points must have shape (N, 3), not {p.shape}")
    if not np.all(np.isfinite(p)):
        raise ValueError("points must be finite")
    return p


def _b0(dipole_b0):
    if dipole_b0 is None:
        return ""
    return dipole_b0 if isinstance(dipole_b0, str) else repr(float(dipole_b0))


def _threads(threads):
    if threads is None:
        return 0
    if int(threads) != threads or not 1 <= threads <= 1024:
        raise ValueError(f"threads must be an integer from 1 to 1024, not {threads!r}")
    return int(threads)


def line_integrals(self, points, r0=1.0, rint=1.0, interpolation="tent", internal="none", grid_holds="total",
                   dipole_b0=None, dipole_tilt=None, inner_rest="none", threads=None, tolerance=1e-10, values=()):
    """The integrals of the field lines through points, traced tightly in double precision.

    Parameters
    ----------
    points : array_like, shape (N, 3)
        Points in Earth radii, the grid's axes.
    r0 : float, optional
        Inner sphere, Earth radii: the lines end there.
    rint, interpolation, internal, grid_holds, dipole_b0, dipole_tilt, inner_rest
        The field, as `Grid.trace` takes it (``internal`` "none" or "dipole").
    threads : int, optional
        Engine threads (default: every core).
    tolerance : float, optional
        Error allowed per step, Earth radii.
    values : sequence of str, optional
        Grid variables carried along the lines ("v0"; "div", "dsc", "abj" of a grid of 7 values a
        node), interpolated trilinearly.

    Returns
    -------
    dict of ndarray
        ``length`` (N,) Earth radii between the line's ends; ``flux_tube_volume`` (N,) the integral
        of ds/B between the footpoints, Earth radii per nT (NaN for a line not closed; times 6371.2
        for km/nT); ``b_min`` (N,) nT and ``equator`` (N, 3) the least |B| and where; ``closed`` (N,)
        1 where both ends reach r0; ``values`` a dict by variable name of ``equator`` (N,) its value
        where |B| is least and ``integral`` (N,) its integral along the line (unit times Earth radii).

    Raises
    ------
    ValueError
        Points not of shape (N, 3) or not finite; a bad radius, interpolation or model.

    Examples
    --------
    >>> d = grid.line_integrals([[6.6, 0, 0]], internal="dipole", dipole_b0=30000)  # doctest: +SKIP
    >>> d["flux_tube_volume"]                                                      # doctest: +SKIP
    """
    return _norvane.line_integrals(self._g, _points(points), float(rint), float(r0), str(interpolation),
                                   str(internal), str(grid_holds), _b0(dipole_b0),
                                   None if dipole_tilt is None else float(dipole_tilt), str(inner_rest),
                                   _threads(threads), float(tolerance), [str(v) for v in values])


def values_at(self, points, name):
    """A grid variable ("v0"; "div", "dsc", "abj" of a grid of 7 values a node) at points, trilinear.

    Parameters
    ----------
    points : array_like, shape (N, 3)
        Points in Earth radii, the grid's axes.
    name : str
        The variable.

    Returns
    -------
    ndarray of float32, shape (N,)
        Its values (NaN where the grid has no data around a point).
    """
    p = np.ascontiguousarray(np.asarray(points, dtype=np.float32).reshape(-1, 3))
    return _norvane.values_at(self._g, p, str(name))


def lstar(self, points, pitch_angle=90.0, sectors=24, r0=1.0, rint=1.0, interpolation="trilinear", internal="none",
          grid_holds="total", dipole_b0=None, dipole_tilt=None, inner_rest="none", threads=None, tolerance=1e-10,
          with_lstar=True):
    """Bm, I, McIlwain's Lm and Roederer's L* of particles at points with equatorial pitch angles.

    For each point: the field line through it, its least |B| (Beq), Bm = Beq / sin^2(pitch angle),
    the mirror points where |B| = Bm on both sides, I between them, Lm from I and Bm by Hilton's
    relation; then the drift shell: in each of `sectors` magnetic local times the line through the
    dipole's equatorial plane with the same I for the same Bm, its northern footpoint on the sphere
    `r0`, and L* = 2 pi B0 / (flux of the field through the sphere inside those footpoints). Where
    the shell reaches open field or no line of a sector carries (I, Bm), `flags` says so and L* is NaN.

    Parameters
    ----------
    points : array_like, shape (N, 3)
        Particle positions, Earth radii, the grid's axes.
    pitch_angle : float or array_like, shape (N,)
        Equatorial pitch angles, degrees, above 0 to 90.
    sectors : int, optional
        Magnetic local times of the drift shell (24).
    r0, rint, interpolation, internal, grid_holds, dipole_b0, dipole_tilt, inner_rest
        The field, as `Grid.trace` takes it (``internal`` "none" or "dipole"; with "none" the
        dipole of Lm and L* is fitted to the grid's nodes between 2 and 5 Earth radii). With a
        dipole split off, ``inner_rest="potential"`` keeps the rest's flux below the data.
    threads : int, optional
        Engine threads (default: every core); particles are computed in parallel.
    tolerance : float, optional
        Error allowed per step of the tight traces, Earth radii.
    with_lstar : bool, optional
        False: Bm, I and Lm only (no drift shell), much faster.

    Returns
    -------
    Invariants

    Raises
    ------
    ValueError
        Points not of shape (N, 3) or not finite, a pitch angle outside (0, 90], a bad option.
    KeyboardInterrupt
        Ctrl-C: the work stops and the grid stays usable.

    Examples
    --------
    >>> inv = grid.lstar([[5, 0, 0], [0, -6, 0]], pitch_angle=[45, 90], internal="dipole",
    ...                  dipole_b0=30000)  # doctest: +SKIP
    >>> inv.lstar, inv.lm, inv.flags      # doctest: +SKIP
    """
    p = _points(points)
    a = np.ascontiguousarray(np.broadcast_to(np.asarray(pitch_angle, dtype=np.float64), (len(p),)))
    if int(sectors) != sectors:
        raise ValueError(f"sectors must be an integer, not {sectors!r}")
    d = _norvane.invariants(self._g, p, a, float(rint), float(r0), int(sectors), bool(with_lstar),
                            str(interpolation), str(internal), str(grid_holds), _b0(dipole_b0),
                            None if dipole_tilt is None else float(dipole_tilt), str(inner_rest),
                            _threads(threads), float(tolerance))
    d["dipole_axis"] = np.asarray(d["dipole_axis"])
    return Invariants(**d)
