"""ruzadedu: epoch state, solar events, seasons, calendar and minimum variance against the library."""
import datetime as dt

import numpy as np
import pytest

import ruzadedu
from conftest import bits

EPOCH_FIELDS = ["sidereal_time", "sun_longitude", "sun_right_ascension", "sun_declination", "obliquity",
                "sun_gei", "sun_geo", "sun_rotation_gei", "sun_rotation_geo", "ecliptic_pole_gei",
                "ecliptic_pole_geo", "dipole_gei", "dipole_geo", "dipole_tilt"]


def flat_state(state):
    return np.concatenate([np.atleast_1d(getattr(state, f)) for f in EPOCH_FIELDS]).astype(np.float32)


# ------------------------------------------------------------------------------------------------
# Epoch state
# ------------------------------------------------------------------------------------------------

def test_epoch_state_is_the_getters_after_cp_time_param(reference):
    times = np.array(["2005-03-05T20:36:00", "1980-06-21T03:04:05", "2005-03-05T20:36:00", "2024-02-29T23:59:59"],
                     dtype="datetime64[s]")
    many = ruzadedu.epoch_state(times)
    assert many.sun_gei.shape == (4, 3) and many.dipole_tilt.shape == (4,)
    for i, t in enumerate(times.astype(dt.datetime)):
        reference.cp_time_param(t.year, t.month, t.day, t.hour, t.minute, t.second)
        want = np.array(reference.getters(), dtype=np.float32)
        one = ruzadedu.epoch_state(times[i])
        assert np.ndim(one.dipole_tilt) == 0 and one.sun_geo.shape == (3,)
        np.testing.assert_array_equal(bits(flat_state(one)), bits(want))
        row = ruzadedu.EpochState(*[getattr(many, f)[i] for f in EPOCH_FIELDS])
        np.testing.assert_array_equal(bits(flat_state(row)), bits(want))


# ------------------------------------------------------------------------------------------------
# Sunrise, sunset and meridian transit
# ------------------------------------------------------------------------------------------------

PLACES = [  # date, latitude and longitude in degrees, what the day is like
    ("2024-06-21", 48.85, 2.35, "ordinary"),
    ("2024-12-21", -33.9, 151.2, "ordinary, sunset before sunrise in UT"),
    ("2024-12-21", 69.65, 18.96, "polar night"),
    ("2024-06-21", 78.2, 15.6, "polar day"),
    ("2024-03-20", 0.0, -90.0, "equinox on the equator"),
]


def clock(text):
    text = text.strip()
    if ":" not in text:
        return None
    h, m, s = (int(x) for x in text.split(":"))
    return np.timedelta64(h * 3600 + m * 60 + s, "s")


@pytest.mark.filterwarnings("ignore::ruzadedu.RuzadeduWarning")  # meridian crossings near midnight UT
@pytest.mark.parametrize("correction", [0, 1, 2, 3])
def test_sun_events_are_the_library_values(reference, correction):
    dates = np.array([p[0] for p in PLACES], dtype="datetime64[D]")
    lat = np.radians([p[1] for p in PLACES]).astype(np.float32)
    lon = np.radians([p[2] for p in PLACES]).astype(np.float32)
    ev = ruzadedu.sun_events(dates, lat, lon, correction=correction)
    for i, d in enumerate(dates.astype(dt.date)):
        tmer, tris, tset, durd, angles = reference.sunrise_sunset(d.year, d.month, d.day, lat[i], lon[i], correction)
        for got, text in ((ev.transit[i], tmer), (ev.sunrise[i], tris), (ev.sunset[i], tset)):
            want = clock(text)
            assert (np.isnat(got) and want is None) or got == dates[i] + want
        assert ev.day_length[i] == clock(durd)
        got = np.array([ev.transit_elevation[i], ev.transit_azimuth[i], ev.sunrise_elevation[i],
                        ev.sunrise_azimuth[i], ev.sunset_elevation[i], ev.sunset_azimuth[i]], dtype=np.float32)
        want = np.array([np.nan if a == 999.0 else a for a in angles], dtype=np.float32)
        np.testing.assert_array_equal(bits(got), bits(want))


@pytest.mark.filterwarnings("ignore::ruzadedu.RuzadeduWarning")
def test_sun_events_kinds_of_day():
    dates = np.array([p[0] for p in PLACES], dtype="datetime64[D]")
    ev = ruzadedu.sun_events(dates, np.radians([p[1] for p in PLACES]), np.radians([p[2] for p in PLACES]))
    ordinary, southern, night, day, _ = range(5)
    assert ev.sunrise[ordinary] < ev.transit[ordinary] < ev.sunset[ordinary]
    assert ev.sunset[southern] < ev.sunrise[southern]
    assert ev.day_length[southern] == ev.sunset[southern] - ev.sunrise[southern] + np.timedelta64(1, "D")
    assert np.isnat(ev.sunrise[night]) and np.isnat(ev.sunset[night]) and ev.day_length[night] == np.timedelta64(0, "s")
    assert np.isnan(ev.sunrise_elevation[night])
    assert ev.day_length[day] == np.timedelta64(24, "h") and ev.sunrise[day] == ev.sunset[day]
    assert -1.0 < ev.sunrise_elevation[ordinary] < -0.7  # near -50' at the corrected horizon


def test_sun_events_broadcast_and_scalars():
    dates = np.arange("2024-06-01", "2024-06-04", dtype="datetime64[D]")
    lats = np.radians([[0.0], [45.0]])
    ev = ruzadedu.sun_events(dates, lats, 0.0, correction="refraction")
    assert ev.sunrise.shape == (2, 3) and ev.sunrise.dtype == np.dtype("datetime64[s]")
    one = ruzadedu.sun_events(dates[1], lats[1, 0], 0.0, correction=3)
    assert one.sunrise == ev.sunrise[1, 1] and isinstance(one.sunrise, np.datetime64)
    minutes, elevation, azimuth = ruzadedu.sun_curve()
    assert minutes[0] == 0 and minutes[-1] == 1440 and elevation.shape == azimuth.shape == (1441,)
    assert np.argmax(elevation) == pytest.approx(12 * 60, abs=20)  # noon at longitude 0
    with pytest.raises(ValueError, match="correction must be one of"):
        ruzadedu.sun_events(dates, 0.0, 0.0, correction="civil")


def test_the_horizon_correction_widens_the_day():
    lengths = [ruzadedu.sun_events("2024-03-01", np.radians(50.0), 0.0, correction=c).day_length for c in range(3)]
    assert lengths[0] < lengths[1] < lengths[2]


# ------------------------------------------------------------------------------------------------
# Seasons
# ------------------------------------------------------------------------------------------------

@pytest.mark.filterwarnings("ignore::ruzadedu.RuzadeduWarning")  # 2099 is past the dipole table
def test_seasons_are_the_library_values(reference):
    years = np.array([1901, 2005, 2024, 2099])
    s = ruzadedu.seasons(years)
    for i, y in enumerate(years):
        (sso, wso, seq, feq), (csso, cwso, cseq, cfeq) = reference.seasons(int(y))
        for got, month, day, text in ((s.march_equinox[i], 3, seq, cseq), (s.june_solstice[i], 6, sso, csso),
                                      (s.september_equinox[i], 9, feq, cfeq), (s.december_solstice[i], 12, wso, cwso)):
            assert got == np.datetime64(f"{y}-{month:02d}-{day:02d}T{text}")
    one = ruzadedu.seasons(2005)
    assert one.june_solstice == s.june_solstice[1] and isinstance(one.june_solstice, np.datetime64)


# ------------------------------------------------------------------------------------------------
# Calendar
# ------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("fn,arg,want", [
    (ruzadedu.day_of_year, "2000-12-31", 366),
    (ruzadedu.day_of_year, "2001-03-01", 60),
    (ruzadedu.day_of_year, "2000-03-01", 61),
    (ruzadedu.day_of_year, "1900-12-31", 365),
    (lambda d: ruzadedu.day_count(d, since=1950), "1950-01-01", 0),
    (lambda d: ruzadedu.day_count(d, since=1950), "2000-01-01", 18262),
    (ruzadedu.day_count, "1999-12-31", -1),
    (ruzadedu.day_count, "1950-01-01", -18262),
    (ruzadedu.day_of_week, "2001-01-01", 1),
    (ruzadedu.day_of_week, "2000-12-31", 7),
    (ruzadedu.day_of_week, "2000-01-01", 6),
    (ruzadedu.week_number, "2010-01-01", 0),
    (ruzadedu.week_number, "2010-01-04", 1),
    (ruzadedu.week_number, "2004-01-01", 1),
    (ruzadedu.week_number, "2008-12-29", 53),
    (ruzadedu.week_number, "2015-12-31", 53),
])
def test_date_to_number(fn, arg, want):
    assert fn(arg) == want
    assert fn(np.array([arg, arg], dtype="datetime64[D]")).tolist() == [want, want]


@pytest.mark.parametrize("fn,args,want", [
    (ruzadedu.date_from_day_of_year, (2000, 60), "2000-02-29"),
    (ruzadedu.date_from_day_of_year, (2001, 60), "2001-03-01"),
    (ruzadedu.date_from_day_of_year, (2000, 366), "2000-12-31"),
    (lambda c: ruzadedu.date_from_day_count(c, since=1950), (383869,), "3000-12-31"),
    (ruzadedu.date_from_day_count, (-1,), "1999-12-31"),
    (ruzadedu.week_start, (2010, 1), "2010-01-04"),
    (ruzadedu.week_start, (2010, 0), "2009-12-28"),
    (ruzadedu.week_start, (2009, 1), "2008-12-29"),
    (ruzadedu.week_start, (2001, 2), "2001-01-08"),
    (ruzadedu.week_start, (2009, 53), "2009-12-28"),
])
def test_number_to_date(fn, args, want):
    assert fn(*args) == np.datetime64(want)
    twice = fn(*[np.array([a, a]) for a in args])
    assert twice.dtype == np.dtype("datetime64[D]") and twice.tolist() == [dt.date.fromisoformat(want)] * 2


def test_day_counts_round_trip_over_the_range():
    dates = np.arange("1950-01-01", "3001-01-01", 97, dtype="datetime64[D]")
    for since in (1950, 2000):
        counts = ruzadedu.day_count(dates, since=since)
        np.testing.assert_array_equal(ruzadedu.date_from_day_count(counts, since=since), dates)
    np.testing.assert_array_equal(ruzadedu.day_count(dates, since=2000), (dates - np.datetime64("2000-01-01")).astype(int))
    doy = ruzadedu.day_of_year(dates)
    years = dates.astype("datetime64[Y]").astype(int) + 1970
    np.testing.assert_array_equal(ruzadedu.date_from_day_of_year(years, doy), dates)


# ------------------------------------------------------------------------------------------------
# Minimum variance analysis
# ------------------------------------------------------------------------------------------------

def test_minimum_variance_cases():
    r = ruzadedu.minimum_variance([[0, 0, 1], [0, 0, 2], [0, 0, 3]])
    np.testing.assert_array_equal(r.eigenvalues, np.float32([2 / 3, 0, 0]))
    np.testing.assert_array_equal(r.eigenvectors, [[0, 1, 0], [0, 0, 1], [1, 0, 0]])
    np.testing.assert_array_equal(r.rotated, [[1, 0, 0], [2, 0, 0], [3, 0, 0]])  # (x, y, z) -> (z, x, y)
    const = ruzadedu.minimum_variance(np.tile([2.0, 3.0, 4.0], (5, 1)))
    np.testing.assert_array_equal(const.eigenvalues, [0, 0, 0])
    np.testing.assert_array_equal(const.eigenvectors, np.eye(3))


def test_minimum_variance_of_a_noisy_series():
    rng = np.random.default_rng(4)
    axes = np.linalg.qr(rng.normal(size=(3, 3)))[0]
    series = (rng.normal(size=(2000, 3)) * [5.0, 2.0, 0.5]) @ axes.T
    r = ruzadedu.minimum_variance(series)
    assert r.eigenvalues.dtype == np.float32 and r.eigenvalues[0] > r.eigenvalues[1] > r.eigenvalues[2]
    assert abs(abs(float(r.eigenvectors[:, 2] @ axes[:, 2])) - 1) < 1e-3  # the minimum variance direction
    assert np.linalg.det(r.eigenvectors) == pytest.approx(1.0, abs=1e-5) and r.eigenvectors[2, 2] >= 0
    np.testing.assert_allclose(r.rotated, series.astype(np.float32) @ r.eigenvectors, atol=1e-4)
    lines = r.report.splitlines()
    assert lines[2] == " Compute Minimum Variance Analaysis coord. system"
    assert lines[-2:] == ["", " input signal is passed into MVA coordinates"]
