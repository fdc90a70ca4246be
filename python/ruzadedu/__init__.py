"""Ruzadedu 3.3 from Python: geocentric frames, sun and epoch state, solar events, calendar, MVA.

Vectorised front end over the C++ library. Arrays go in and out; every loop runs in C++, and every
number is the library's own (single precision, the same bits as calling the C++ routines one by one).

Conventions
-----------
* Instants are UT: ``numpy.datetime64`` values or arrays, ``datetime.datetime`` (naive = UT; an aware
  one is converted to UT), ISO strings, or anything ``numpy.asarray`` turns into ``datetime64``
  (pandas timestamps included). The library resolves whole seconds: an instant is taken at the start
  of its second (fractions are dropped, towards the past).
* Dates are ``datetime64[D]`` (or what converts to it). Angles are radians, as in the library, except
  the elevations and azimuths of `sun_events`, which are degrees.
* Vectors are arrays of shape (N, 3) (or (3,) for one vector). The computation is in float32; see
  `transform` for the dtype of the result.
* A value the library refuses raises ``ValueError`` with the library's explanation and stop text; a
  warning line of the library is issued as a `RuzadeduWarning` (a ``RuntimeWarning``). Nothing is
  printed.
* The library keeps the time parameters of the last instant in process-wide state; its calls hold
  the GIL, so Python threads may call this module but do not run its work in parallel.

Example
-------
>>> import numpy as np, ruzadedu
>>> gse = np.array([[1.0, 0.0, 0.0], [0.0, 5.0, 3.0]], dtype=np.float32)
>>> gsm = ruzadedu.transform(gse, np.datetime64("2005-03-05T20:36"), "GSE", "GSM")
>>> gsm.shape, gsm.dtype
((2, 3), dtype('float32'))
"""

import datetime as _dt
from typing import NamedTuple

import numpy as np

from . import _ruzadedu
from ._ruzadedu import RuzadeduWarning

__all__ = [
    "FRAMES", "RuzadeduWarning", "transform", "routines", "EpochState", "epoch_state",
    "SunEvents", "sun_events", "sun_curve", "Seasons", "seasons", "day_of_year",
    "date_from_day_of_year", "day_count", "date_from_day_count", "day_of_week", "week_number",
    "week_start", "MinimumVariance", "minimum_variance",
]

#: The global geocentric frames, by the names `transform` takes.
FRAMES = tuple(_ruzadedu.frames)

_ALIASES = {"SMA": "SM", "GSQ": "GSEQ"}

# ------------------------------------------------------------------------------------------------
# Argument conversion
# ------------------------------------------------------------------------------------------------

def _frame(name):
    if not isinstance(name, str):
        raise TypeError(f"a frame name must be a str, not {type(name).__name__}")
    upper = name.strip().upper()
    return _ALIASES.get(upper, upper)


def _to_utc_naive(value):
    if isinstance(value, _dt.datetime) and value.tzinfo is not None:
        return value.astimezone(_dt.timezone.utc).replace(tzinfo=None)
    return value


def _datetime64(values, unit, what):
    """`values` as a datetime64 array of `unit` (floored), refusing NaT."""
    if isinstance(values, _dt.datetime):
        values = _to_utc_naive(values)
    arr = np.asarray(values)
    if arr.dtype.kind == "O":
        # Objects (aware datetimes, pandas timestamps): one conversion each, at the input's edge.
        flat = [_to_utc_naive(v) for v in arr.ravel()]
        try:
            arr = np.array([np.datetime64(v) if v is not None else np.datetime64("NaT") for v in flat]
                           ).reshape(arr.shape)
        except (TypeError, ValueError) as exc:
            if all(isinstance(v, str) or v is None for v in flat):
                raise ValueError(f"{what} holds a text that is not an instant: {exc}") from exc
            raise TypeError(f"{what} must be datetime64 values, datetimes or ISO strings") from exc
    if arr.dtype.kind in "biufc":
        # A plain number has no unit or epoch of its own: seconds? days? since when?
        raise TypeError(f"{what} must be instants (datetime64 values, datetimes or ISO strings), not numbers "
                        f"of {arr.dtype}: write e.g. np.datetime64(\"2005-03-05T20:36\") or "
                        f"np.datetime64(\"1970-01-01\") + seconds.astype(\"timedelta64[s]\")")
    if arr.dtype.kind != "M":
        try:
            arr = arr.astype(f"datetime64[{unit}]")
        except (TypeError, ValueError) as exc:
            if arr.dtype.kind in "US":
                # A text that is no date (or an impossible one, 2005-02-30) is a bad value.
                raise ValueError(f"{what} holds a text that is not an instant: {exc}") from exc
            raise TypeError(f"{what} must be datetime64 values, datetimes or ISO strings") from exc
    arr = arr.astype(f"datetime64[{unit}]")
    if np.isnat(arr).any():
        raise ValueError(f"{what} holds NaT")
    return arr


def _seconds(times):
    """Instants as int64 seconds since 1970 (1-d), and whether a single instant was given."""
    arr = _datetime64(times, "s", "times")
    return np.ascontiguousarray(arr.reshape(-1).view(np.int64)), arr.ndim == 0


def _days(dates):
    arr = _datetime64(dates, "D", "dates")
    return np.ascontiguousarray(arr.reshape(-1).view(np.int64)), arr.shape


def _int32(values, what):
    arr = np.asarray(values)
    if arr.dtype.kind not in "iu":
        if arr.dtype.kind == "f" and np.all(np.isfinite(arr)) and np.all(arr == np.round(arr)):
            arr = arr.astype(np.int64)
        else:
            raise TypeError(f"{what} must be integers")
    if arr.size and (arr.min() < np.iinfo(np.int32).min or arr.max() > np.iinfo(np.int32).max):
        raise ValueError(f"{what} does not fit 32-bit integers")
    return arr.astype(np.int32)


def _dates_out(days, shape):
    return days.view("datetime64[D]").reshape(shape)


# ------------------------------------------------------------------------------------------------
# Global frame transformations
# ------------------------------------------------------------------------------------------------

def transform(xyz, times, src, dst, out=None):
    """Transform vectors from one global geocentric frame to another.

    Each vector is transformed by the library's routine ``t_<src>_to_<dst>`` at its instant, with the
    library's time parameters set once per distinct instant. The pairs for which the library has no
    routine (MAG or SM with GSE or GSEQ) go through GSM with two routines (``t_mag_to_gsm`` then
    ``t_gsm_to_gse``, and so on), as a caller of the library would chain them.

    Parameters
    ----------
    xyz : array_like, shape (N, 3) or (3,)
        Cartesian components in frame `src`, any unit.
    times : datetime-like or array of N of them
        UT instant(s): one for all vectors, or one per vector. Whole seconds (see the module notes).
    src, dst : str
        Frame names from `FRAMES`: "GEI", "GEO", "MAG", "SM", "GSM", "GSE", "GSEQ" (any case; "SMA"
        and "GSQ" are accepted for SM and GSEQ).
    out : ndarray, optional
        Result array of shape (N, 3), C-contiguous, of the result's dtype (float64 for float64 `xyz`,
        else float32), filled instead of a new array; it may be `xyz` itself, and it may overlap
        `xyz` otherwise (the input is then read from a copy).

    Returns
    -------
    ndarray, shape of `xyz`
        The components in frame `dst`. The computation is single precision: the input is rounded to
        float32 first. The result is float64 (holding the float32 values exactly) when `xyz` is a
        float64 array, and float32 otherwise (float32, integer and other inputs).

    Raises
    ------
    ValueError
        An unknown frame name, shapes that do not match, NaT, a text that is no instant (an
        impossible date), or an instant the library refuses (years outside 1901..2099), with the
        library's message.
    TypeError
        Times that are plain numbers (they say neither their unit nor their epoch) or not
        instants at all.

    Warns
    -----
    RuzadeduWarning
        The library's warning lines (e.g. the dipole table bound outside 1901..2024).

    Examples
    --------
    >>> import numpy as np, ruzadedu
    >>> t = np.array(["2005-03-05T20:36", "2005-03-06T00:00"], dtype="datetime64[s]")
    >>> v = ruzadedu.transform([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], t, "GEI", "GSM")
    >>> back = ruzadedu.transform(v, t, "GSM", "GEI")
    >>> bool(np.allclose(back, [[1, 2, 3], [4, 5, 6]], atol=1e-5))
    True
    """
    src, dst = _frame(src), _frame(dst)
    for name in (src, dst):
        if name not in FRAMES:
            raise ValueError(f"unknown frame '{name}': expected one of {', '.join(FRAMES)}")
    given = np.asarray(xyz)
    if given.ndim not in (1, 2) or given.shape[-1] != 3:
        raise ValueError(f"xyz must have shape (N, 3) or (3,), not {given.shape}")
    # float64 stays float64 (rounded to float32 per component inside the loop); the rest is float32.
    dtype = np.float64 if given.dtype == np.float64 else np.float32
    vectors = np.ascontiguousarray(given.reshape(-1, 3), dtype=dtype)
    n = vectors.shape[0]
    seconds, _ = _seconds(times)
    if seconds.size != 1 and seconds.size != n:
        raise ValueError(f"times holds {seconds.size} instants for {n} vectors: give 1 or {n}")
    if out is None:
        result = np.empty((n, 3), dtype=dtype)
    else:
        if (not isinstance(out, np.ndarray) or out.dtype != dtype or out.shape != (n, 3)
                or not out.flags.c_contiguous or not out.flags.writeable):
            raise ValueError(f"out must be a writeable C-contiguous {np.dtype(dtype).name} array of shape ({n}, 3)")
        result = out
        if np.shares_memory(out, vectors) and not (out.__array_interface__["data"][0] ==
                                                   vectors.__array_interface__["data"][0]
                                                   and out.strides == vectors.strides):
            # out overlaps the input without being it: each vector would read components already
            # written; the input is read from a copy.
            vectors = vectors.copy()
    _ruzadedu.transform(vectors, seconds, src, dst, result)
    return result if out is not None else result.reshape(given.shape)


def routines(src, dst):
    """Names of the library routines that `transform` calls for a pair of frames, in order.

    Examples
    --------
    >>> ruzadedu.routines("GSE", "GSM")
    ['t_gse_to_gsm']
    >>> ruzadedu.routines("MAG", "GSE")
    ['t_mag_to_gsm', 't_gsm_to_gse']
    """
    return _ruzadedu.routines_of(_frame(src), _frame(dst))


# ------------------------------------------------------------------------------------------------
# Sun and epoch state
# ------------------------------------------------------------------------------------------------

class EpochState(NamedTuple):
    """The library's time parameters of one instant or of N instants (see `epoch_state`).

    Scalars are float32 (arrays of shape (N,) for N instants); directions are unit vectors of shape
    (3,) (or (N, 3)).
    """
    sidereal_time: np.ndarray       #: Greenwich mean sidereal time, radians, 0..2pi
    sun_longitude: np.ndarray       #: ecliptic longitude of the sun, radians
    sun_right_ascension: np.ndarray  #: radians
    sun_declination: np.ndarray     #: radians
    obliquity: np.ndarray           #: obliquity of the ecliptic, radians
    sun_gei: np.ndarray             #: sun direction in GEI
    sun_geo: np.ndarray             #: sun direction in GEO
    sun_rotation_gei: np.ndarray    #: the sun's rotation axis in GEI
    sun_rotation_geo: np.ndarray    #: the sun's rotation axis in GEO
    ecliptic_pole_gei: np.ndarray   #: ecliptic north pole in GEI
    ecliptic_pole_geo: np.ndarray   #: ecliptic north pole in GEO
    dipole_gei: np.ndarray          #: dipole axis (towards the northern geomagnetic pole) in GEI
    dipole_geo: np.ndarray          #: dipole axis in GEO
    dipole_tilt: np.ndarray         #: dipole tilt angle in GSM, radians (positive towards the sun)


def epoch_state(times):
    """Sun and epoch state of the library for one or more instants.

    The values of the library's getters (``g_gei_sun_param``, ``g_gei_geo_sun_dir``,
    ``g_gei_geo_sun_rot``, ``g_gei_geo_ecliptic_dir``, ``g_gei_geo_dipole_dir``,
    ``g_gsm_dipole_tilt_angle``) after ``cp_time_param`` for each instant (once per distinct instant).

    Parameters
    ----------
    times : datetime-like or array of them
        UT instant(s), whole seconds.

    Returns
    -------
    EpochState
        For one instant: float32 scalars and (3,) vectors; for N instants: (N,) and (N, 3) arrays.

    Raises
    ------
    ValueError
        A year the library refuses (outside 1901..2099), with its message.

    Warns
    -----
    RuzadeduWarning
        Years outside the dipole table (1901..2024).

    Examples
    --------
    >>> s = ruzadedu.epoch_state(np.datetime64("2005-03-05T20:36:00"))
    >>> s.sun_gei.shape, s.dipole_tilt.dtype
    ((3,), dtype('float32'))
    """
    seconds, single = _seconds(times)
    fields = _ruzadedu.epoch_state(seconds)
    if single:
        fields = {k: (v[0] if v.ndim == 1 else v[0].copy()) for k, v in fields.items()}
    return EpochState(**fields)


# ------------------------------------------------------------------------------------------------
# Solar events
# ------------------------------------------------------------------------------------------------

#: Horizon corrections of `sun_events`, by name, and the library's numbers for them.
HORIZON_CORRECTIONS = {"none": 0, "0.61deg": 1, "50arcmin": 2, "refraction": 3}


class SunEvents(NamedTuple):
    """Sunrise, sunset and meridian transit of dates and places (see `sun_events`)."""
    transit: np.ndarray            #: datetime64[s] UT of the meridian transit, NaT when none
    sunrise: np.ndarray            #: datetime64[s] UT of sunrise, NaT when none
    sunset: np.ndarray             #: datetime64[s] UT of sunset, NaT when none
    day_length: np.ndarray         #: timedelta64[s]; 24 h in polar day, 0 in polar night
    transit_elevation: np.ndarray  #: degrees (float32), NaN when no transit
    transit_azimuth: np.ndarray    #: degrees from north towards east, -90..270
    sunrise_elevation: np.ndarray  #: degrees, true elevation at the sunrise sample
    sunrise_azimuth: np.ndarray
    sunset_elevation: np.ndarray
    sunset_azimuth: np.ndarray


def sun_events(dates, lat, lon, correction="50arcmin"):
    """Sunrise, sunset and meridian transit for dates and places (``cp_sunrise_sunset``).

    The library follows the sun through the UT day in 10-second steps; an event is the first sample at
    or after it (times to 10 s, no interpolation). In polar day the sunrise and sunset are both the
    time of the lowest sun above the horizon and the day length is 24 h.

    Parameters
    ----------
    dates : date-like or array of them
        UT dates (1950-01-02 .. 2099-12-30: the day before and after must be accepted too).
    lat, lon : float or array_like
        Geographic latitude (north positive) and east longitude of the place, in radians.
        `dates`, `lat` and `lon` are broadcast together.
    correction : {"none", "0.61deg", "50arcmin", "refraction"} or int, optional
        Correction of the horizon (the library's ``icor`` 0, 1, 2, 3): none; the sun's centre at
        -0.61 degrees; at -50 arc minutes (the default; refraction and the sun's radius); -50 arc
        minutes for the events with Bennett's refraction in the transit elevation.

    Returns
    -------
    SunEvents
        Fields of the broadcast shape (scalars for scalar inputs). Elevations and azimuths are the
        library's float32 degrees; NaN where the library reports 999 (event not found).

    Raises
    ------
    ValueError
        Dates the library refuses (before 1950-01-02, or past the time parameters' years).

    Examples
    --------
    >>> e = ruzadedu.sun_events(np.datetime64("2024-06-21"), np.radians(48.85), np.radians(2.35))
    >>> str(e.sunrise)
    '2024-06-21T03:47:10'
    """
    if isinstance(correction, str):
        if correction not in HORIZON_CORRECTIONS:
            raise ValueError(f"correction must be one of {', '.join(HORIZON_CORRECTIONS)} or an int")
        icor = HORIZON_CORRECTIONS[correction]
    else:
        icor = int(correction)
    days = _datetime64(dates, "D", "dates")
    b_days, b_lat, b_lon = np.broadcast_arrays(days, np.asarray(lat, dtype=np.float32),
                                               np.asarray(lon, dtype=np.float32))
    shape = b_days.shape
    fields = _ruzadedu.sun_events(np.ascontiguousarray(b_days.reshape(-1).view(np.int64)),
                                  np.ascontiguousarray(b_lat.reshape(-1)),
                                  np.ascontiguousarray(b_lon.reshape(-1)), icor)
    for k in ("transit", "sunrise", "sunset"):
        fields[k] = fields[k].view("datetime64[s]")
    fields["day_length"] = fields["day_length"].view("timedelta64[s]")
    fields = {k: (v.reshape(shape) if shape else v[0]) for k, v in fields.items()}
    return SunEvents(**fields)


def sun_curve():
    """The sun's elevation and azimuth of every minute of the last day `sun_events` computed.

    Returns
    -------
    minutes, elevation, azimuth : ndarray, shape (1441,), float32
        Minutes since 00:00 UT of that date (0..1440, the last being 00:00 of the next day), the
        elevation in degrees with the horizon correction applied, and the azimuth in degrees. For an
        array of dates, this is the last element's day.
    """
    return _ruzadedu.sun_curve()


class Seasons(NamedTuple):
    """UT instants (datetime64[m], to 10 minutes) of the solstices and equinoxes; NaT if not found."""
    march_equinox: np.ndarray
    june_solstice: np.ndarray
    september_equinox: np.ndarray
    december_solstice: np.ndarray


def seasons(years):
    """Solstices and equinoxes of one or more years (``cp_seasons``).

    The library samples the sun every 10 minutes through March, June, September and December: the
    March equinox is the first sample with the sun north of the equator, the September equinox the
    last, the solstices the samples of highest and lowest declination.

    Parameters
    ----------
    years : int or array_like of int
        Years the time parameters accept (1901..2099).

    Returns
    -------
    Seasons
        datetime64[m] scalars, or arrays of the shape of `years`.

    Raises
    ------
    ValueError
        A year the library refuses, with its message.

    Examples
    --------
    >>> ruzadedu.seasons(2005).june_solstice
    numpy.datetime64('2005-06-21T06:20')
    """
    y = _int32(years, "years")
    shape = y.shape
    minutes = _ruzadedu.seasons(np.ascontiguousarray(y.reshape(-1))).view("datetime64[m]")
    cols = [minutes[:, k].reshape(shape) if shape else minutes[0, k] for k in range(4)]
    return Seasons(*cols)


# ------------------------------------------------------------------------------------------------
# Calendar
# ------------------------------------------------------------------------------------------------

def _date_map(fn, dates):
    days, shape = _days(dates)
    out = fn(days)
    return out.reshape(shape) if shape else int(out[0])


def day_of_year(dates):
    """Day of the year (1 = 1 January) of dates (``cv_date_to_doty``; years from 1900).

    >>> ruzadedu.day_of_year(np.datetime64("2005-03-05"))
    64
    """
    return _date_map(_ruzadedu.day_of_year, dates)


def date_from_day_of_year(years, days_of_year):
    """Dates of days of the year (``cv_doty_to_date``), broadcast together.

    Returns ``datetime64[D]``. A day of year below 1, or 366 in a common year, raises ValueError.

    >>> ruzadedu.date_from_day_of_year(2000, 60)
    numpy.datetime64('2000-02-29')
    """
    y, d = np.broadcast_arrays(_int32(years, "years"), _int32(days_of_year, "days_of_year"))
    out = _ruzadedu.date_of_day_of_year(np.ascontiguousarray(y.reshape(-1)), np.ascontiguousarray(d.reshape(-1)))
    return _dates_out(out, y.shape) if y.shape else out.view("datetime64[D]")[0]


def _since(since):
    if since not in (1950, 2000):
        raise ValueError("since must be 1950 or 2000")
    return since


def day_count(dates, since=2000):
    """Days elapsed since 1 January of `since` (1950 or 2000; that day is 0), for dates from 1950.

    The library's ``cv_date_to_jul1950`` / ``cv_date_to_jul2000``.

    >>> ruzadedu.day_count(np.datetime64("2001-01-01"))
    366
    """
    since = _since(since)
    return _date_map(lambda d: _ruzadedu.day_count(d, since), dates)


def date_from_day_count(counts, since=2000):
    """Dates of day counts since 1 January of `since` (``cv_jul1950_to_date`` / ``cv_jul2000_to_date``).

    Counts leading before 1950 or past 3000 raise ValueError.

    >>> ruzadedu.date_from_day_count(-1)
    numpy.datetime64('1999-12-31')
    """
    since = _since(since)
    c = _int32(counts, "counts")
    out = _ruzadedu.date_of_day_count(np.ascontiguousarray(c.reshape(-1)), since)
    return _dates_out(out, c.shape) if c.shape else out.view("datetime64[D]")[0]


def day_of_week(dates):
    """Day of the week, 1 = Monday .. 7 = Sunday (``cv_date_to_dotw``; dates from 1950).

    >>> ruzadedu.day_of_week(np.datetime64("2001-01-01"))
    1
    """
    return _date_map(_ruzadedu.day_of_week, dates)


def week_number(dates):
    """Week of the year, 0 to 53 (``cv_date_to_weekn``; dates from 1950).

    Weeks run Monday to Sunday; week 1 holds the year's first Thursday. Unlike ISO 8601, the days of
    early January before week 1 are week 0, and late December keeps its year's count (up to 53).

    >>> ruzadedu.week_number(np.datetime64("2010-01-04"))
    1
    """
    return _date_map(_ruzadedu.week_number, dates)


def week_start(years, weeks):
    """The Monday of week `weeks` of `years` (``cv_weekn_to_date``), as ``datetime64[D]``.

    Week 0, or week 1 of a year whose first Monday comes after its first Thursday, may start in
    December of the year before.

    >>> ruzadedu.week_start(2010, 0)
    numpy.datetime64('2009-12-28')
    """
    y, w = np.broadcast_arrays(_int32(years, "years"), _int32(weeks, "weeks"))
    out = _ruzadedu.week_start(np.ascontiguousarray(y.reshape(-1)), np.ascontiguousarray(w.reshape(-1)))
    return _dates_out(out, y.shape) if y.shape else out.view("datetime64[D]")[0]


# ------------------------------------------------------------------------------------------------
# Minimum variance analysis
# ------------------------------------------------------------------------------------------------

class MinimumVariance(NamedTuple):
    """Result of `minimum_variance`."""
    eigenvalues: np.ndarray   #: (3,) float32, decreasing: variances along the three axes
    eigenvectors: np.ndarray  #: (3, 3) float32, eigenvector k in column k (right-handed)
    rotated: np.ndarray       #: (N, 3) float32, the series in the eigenvector frame
    report: str               #: the library's printed report of the analysis


def minimum_variance(xyz):
    """Minimum variance analysis of a vector series (``mat_cp_varmin``).

    The covariance matrix of the three components (divisor N) is diagonalised by the library's
    Jacobi solver; the first axis is the direction of largest variance, the third of smallest.

    Parameters
    ----------
    xyz : array_like, shape (N, 3)
        The series, N >= 1; computed in float32.

    Returns
    -------
    MinimumVariance
        eigenvalues, eigenvectors (columns), the rotated series ``xyz @ eigenvectors`` as the library
        computes it, and the text report the library writes.

    Raises
    ------
    ValueError
        An empty series (the library refuses N < 1) or the solver's iteration limit.

    Examples
    --------
    >>> r = ruzadedu.minimum_variance([[0, 0, 1], [0, 0, 2], [0, 0, 3]])
    >>> r.eigenvectors[:, 0]
    array([0., 0., 1.], dtype=float32)
    """
    arr = np.asarray(xyz)
    if arr.ndim != 2 or arr.shape[1] != 3:
        raise ValueError(f"xyz must have shape (N, 3), not {arr.shape}")
    values, vectors, rotated, report = _ruzadedu.minimum_variance(np.ascontiguousarray(arr, dtype=np.float32))
    return MinimumVariance(values, vectors, rotated, report)
