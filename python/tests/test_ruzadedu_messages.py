"""The library's refusals raise ValueError with its message; its warning lines are Python warnings;
nothing reaches standard output or standard error."""
import warnings

import numpy as np
import pytest

import ruzadedu

DIPOLE_2030 = "* RUZADEDU/cp_geo_dipole_dir: Warning! year=2030 [1900-2025] only, result for 2025"


@pytest.fixture(autouse=True)
def quiet(capfd):
    """Every test here checks that the library printed nothing on the process's own streams."""
    yield
    out, err = capfd.readouterr()
    assert out == "" and err == ""


@pytest.mark.parametrize("call,lines", [
    (lambda: ruzadedu.transform([1, 2, 3], "2100-01-01", "GSE", "GSM"),
     ["* RUZADEDU/cp_geo_dipole_dir: Warning! year=2100 [1900-2025] only, result for 2025",
      "*** Ruzadedu/cp_gei_sun_dir: year =  2100",
      "*** Ruzadedu/cp_gei_sun_dir: year must be >1900 and <2099"]),
    (lambda: ruzadedu.day_of_year("1899-05-01"),
     ["*** Ruzadedu/cp_leap_year: iyear=  1899", "*** Ruzadedu/cp_leap_year: iyear must be > 1900"]),
    (lambda: ruzadedu.date_from_day_of_year(2001, 366),
     ["*** Ruzadedu/cv_doty_to_date: idoy=  366", "*** Ruzadedu/cv_doty_to_date: iyear not a leap year",
      "no more than 365 day"]),
    (lambda: ruzadedu.date_from_day_count(383870, since=1950),
     ["*** Ruzadedu/cv_jul1950_to_date: jd50=  383870", "*** Ruzadedu/cv_jul1950_to_date: jd50 leads year > 3000"]),
    (lambda: ruzadedu.day_count("1949-12-31", since=2000),
     ["*** Ruzadedu/cv_date_to_jul2000: iyear=  1949", "*** Ruzadedu/cv_date_to_jul2000: iyear must be > 1950"]),
    (lambda: ruzadedu.sun_events("1950-01-01", 0.5, 0.0),
     ["*** Ruzadedu/cv_doty_to_date: idoy=  0", "*** Ruzadedu/cv_doty_to_date: idoy must be > 0"]),
    (lambda: ruzadedu.seasons(1900),
     ["* RUZADEDU/cp_geo_dipole_dir: Warning! year=1900 [1900-2025] only, result for 1900",
      "*** Ruzadedu/cp_gei_sun_dir: year =  1900",
      "*** Ruzadedu/cp_gei_sun_dir: year must be >1900 and <2099"]),
    (lambda: ruzadedu.minimum_variance(np.zeros((0, 3))),
     ["*** Ruzadedu/mat_cp_varmin: n=  0", "*** Ruzadedu/mat_cp_varmin: n must be > 0"]),
])
def test_refusal_raises_with_the_library_message(call, lines):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value).split("\n") == lines


def test_the_interpreter_goes_on_after_a_refusal():
    with pytest.raises(ValueError):
        ruzadedu.epoch_state("2100-01-01")
    assert ruzadedu.day_of_year("2000-12-31") == 366


def test_warning_lines_are_warnings():
    with pytest.warns(ruzadedu.RuzadeduWarning) as record:
        out = ruzadedu.transform(np.ones((4, 3)), "2030-06-01", "GSE", "GSM")
    assert [str(w.message) for w in record] == [DIPOLE_2030]
    assert issubclass(ruzadedu.RuzadeduWarning, RuntimeWarning)
    assert record[0].filename == __file__  # attributed to the caller
    assert np.all(np.isfinite(out))


def test_a_warning_repeated_over_a_series_is_issued_once():
    times = np.datetime64("2030-01-01T00:00:00") + np.arange(1000) * np.timedelta64(1, "h")
    with pytest.warns(ruzadedu.RuzadeduWarning) as record:
        ruzadedu.transform(np.ones((1000, 3)), times, "GEO", "SM")
    assert [str(w.message) for w in record] == [DIPOLE_2030]


def test_a_refusal_after_warned_instants_carries_only_its_own_lines():
    times = np.array(["2030-01-01", "2030-01-02", "2100-01-01"], dtype="datetime64[s]")
    with pytest.warns(ruzadedu.RuzadeduWarning) as record, pytest.raises(ValueError) as info:
        ruzadedu.transform(np.ones((3, 3)), times, "GEO", "SM")
    assert [str(w.message) for w in record] == [DIPOLE_2030]
    assert "2030" not in str(info.value) and "year must be >1900 and <2099" in str(info.value)


def test_warnings_as_errors():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ruzadedu.RuzadeduWarning, match="year=2030"):
            ruzadedu.epoch_state("2030-01-01")


def test_message_lines_of_a_call_that_goes_on():
    # A third meridian crossing in the sampled window (polar day at 68.75 N): the library writes two
    # lines and goes on.
    with pytest.warns(ruzadedu.RuzadeduWarning) as record:
        events = ruzadedu.sun_events(np.array(["2005-06-10", "2005-06-11"], dtype="datetime64[D]"), 1.2, 0.0)
    assert [str(w.message) for w in record] == ["**Ruzadedu more than 2 meridian crossing!",
                                                "last is taken into account"]
    assert not np.isnat(events.transit).any()
