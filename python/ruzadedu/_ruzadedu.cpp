// The compiled part of the Python module `ruzadedu`: loops over numpy arrays that call the library's
// routines. Arguments arrive checked and converted by ruzadedu/__init__.py (instants as int64 seconds
// since 1970-01-01T00:00:00 UT, dates as int64 days since 1970-01-01, vectors as C-ordered float32).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "library_call.h"
#include "ruzadedu.h"

namespace py = pybind11;

namespace {

using std::int32_t;
using std::int64_t;

constexpr int64_t seconds_per_day = 86400;
constexpr int64_t nat = std::numeric_limits<int64_t>::min();  // numpy's "not a time"

// Null until the module is initialised, which sets it before any function can be called; the
// reference is then held for the life of the process.
PyObject* warning_class = nullptr;  // ruzadedu.RuzadeduWarning

// Runs a body that calls the library, passing along the module's warning class so that each caller
// need not name it.
template <class Body>
auto call(Body&& body) {
    return glue::call_library(warning_class, std::forward<Body>(body));
}

// ---------------------------------------------------------------------------------------------
// Dates and instants
// ---------------------------------------------------------------------------------------------

struct civil_date {
    int32_t year, month, day;
};

// An int64 day count can reach years far beyond int32; they are held at the int32 limits instead
// of wrapping round to an unrelated year.
int32_t clamp_year(int64_t y) {
    return static_cast<int32_t>(std::clamp<int64_t>(y, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Proleptic Gregorian date of a day count from 1970-01-01 (day 0).
civil_date civil_from_days(int64_t z) {
    // Moves day 0 to 0000-03-01. With years that begin in March the leap day is the last day of
    // the year, so the month lengths before it do not depend on leap years.
    z += 719468;
    // Division rounded down by the 146097 days of a 400-year cycle. C++ truncates toward zero,
    // hence the offset for negative values: z = -1 gives -146097 / 146097 = -1, and the day within
    // the cycle is then 146096, its last.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<uint64_t>(z - era * 146097);
    // Year of the cycle, 0 to 399. The corrections take out the leap days before dividing by 365;
    // the last term keeps the final day of the cycle, 146096, in year 399 instead of 400.
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March, 0 to 11, by a linear fit to the month lengths. For 1970-01-01: z =
    // 719468, era = 4, doe = 135080, yoe = 369, doy = 306, so mp = 1532 / 153 = 10, d = 306 - 306
    // + 1 = 1 and m = 10 - 9 = 1.
    const uint64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so the civil year is one more:
    // 369 + 1600 + 1 = 1970 in the example above.
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    return {clamp_year(y), m, d};
}

// Day count from 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // The inverse of civil_from_days, on the same March-based year: January and February are
    // counted with the year before. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe =
    // 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The day is simply added, with no check against the length of the month, so a day past its
    // end runs on into the next month.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Division rounded down, for a non-zero b. Plain division would give -1 / 86400 = 0 and put the
// last second of 1969 into 1970; this gives -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Sets the library's time parameters for an instant in whole seconds since 1970 (UT). The messages
// of the instants before are warnings; a refusal's message holds only this instant's lines.
void set_instant(int64_t seconds) {
    glue::complete_step();
    const int64_t days = floor_div(seconds, seconds_per_day);
    // In 0 to 86399 because the day was rounded down. For seconds = -1 the day is -1 and this is
    // 86399, that is 1969-12-31 23:59:59.
    const auto sod = static_cast<int32_t>(seconds - days * seconds_per_day);
    const civil_date c = civil_from_days(days);
    // The time parameters are state inside the library, shared by the routines called afterwards;
    // a routine that depends on the instant must therefore run before the next set_instant.
    ruzadedu::cp_time_param(c.year, c.month, c.day, sod / 3600, (sod / 60) % 60, sod % 60);
}

// Calls body(first, last, order) for each run of elements that share an instant, the time parameters
// of that instant set once before the call. Elements first..last-1 of `order` are the indices of the
// run; `order` is null where the run is the indices first..last-1 themselves. `times` holds one
// instant for all n elements, or one per element.
template <class Body>
void for_each_instant(const int64_t* times, std::size_t ntimes, std::size_t n, Body&& body) {
    // Returns before times[0] is read, as an empty input may come with an empty array of times.
    if (n == 0) return;
    if (ntimes == 1) {
        set_instant(times[0]);
        body(std::size_t{0}, n, static_cast<const std::size_t*>(nullptr));
        return;
    }
    // Times already in order need no index array: equal instants are neighbours, and each run is a
    // plain range of indices.
    if (std::is_sorted(times, times + n)) {
        for (std::size_t first = 0; first < n;) {
            // Each run holds at least the element at first, so the loop moves on every time.
            std::size_t last = first + 1;
            while (last < n && times[last] == times[first]) ++last;
            set_instant(times[first]);
            body(first, last, static_cast<const std::size_t*>(nullptr));
            first = last;
        }
        return;
    }
    // Times out of order are grouped through a sorted list of indices, so each distinct instant is
    // still set only once. Times {5, 3, 5} give order {1, 0, 2} and the runs 0..1 for instant 3
    // and 1..3 for instant 5.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [times](std::size_t a, std::size_t b) {
        // Ties are broken by index, which fixes the order in which elements of one instant are
        // visited, since std::sort alone does not keep equal elements in place.
        return times[a] < times[b] || (times[a] == times[b] && a < b);
    });
    for (std::size_t first = 0; first < n;) {
        std::size_t last = first + 1;
        while (last < n && times[order[last]] == times[order[first]]) ++last;
        set_instant(times[order[first]]);
        body(first, last, order.data());
        first = last;
    }
}

template <class T>
using carray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The Python front end checks the arguments; these checks keep a direct call of the compiled
// functions from reading or writing outside its arrays.
void require(bool ok, const char* what) {
    // Throws a Python ValueError, so it belongs before the first write to an output array.
    if (!ok) throw py::value_error(what);
}

template <class A>
bool is_vectors(const A& a, py::ssize_t n) {
    // The number of axes comes first, so that the shape of an axis the array does not have is
    // never asked for.
    return a.ndim() == 2 && a.shape(0) == n && a.shape(1) == 3;
}

template <class T>
carray<T> new_array(std::vector<py::ssize_t> shape) {
    return carray<T>(std::move(shape));
}

// ---------------------------------------------------------------------------------------------
// Global frame transformations
// ---------------------------------------------------------------------------------------------

using transformation = void (*)(float, float, float, float&, float&, float&);

// The order must match the enum below and the rows and columns of the table in find_route: the
// position of a name here is used directly as the index there.
constexpr std::array<const char*, 7> frame_names = {"GEI", "GEO", "MAG", "SM", "GSM", "GSE", "GSEQ"};
enum frame { gei, geo, mag, sm, gsm, gse, gseq };

struct step {
    // Null marks a pair for which the library has no direct routine.
    transformation fn;
    const char* name;
};
// One routine, or two in a row through GSM for the pairs the library has no routine for.
struct route {
    // Only the first count entries are meaningful; the others are left empty with a null fn.
    std::array<step, 2> steps;
    int count;
};

// Takes the function and its name from one token, so that the names reported by routines_of cannot
// drift from the functions called.
#define ROUTINE(f) step{ruzadedu::f, #f}

route find_route(int from, int to) {
    using namespace ruzadedu;
    // Row is the source frame, column the target. Empty entries are the diagonal and the pairs
    // between MAG or SM on one side and GSE or GSEQ on the other.
    static const step table[7][7] = {
        // from GEI
        {{}, ROUTINE(t_gei_to_geo), ROUTINE(t_gei_to_mag), ROUTINE(t_gei_to_sm), ROUTINE(t_gei_to_gsm),
         ROUTINE(t_gei_to_gse), ROUTINE(t_gei_to_gseq)},
        // from GEO
        {ROUTINE(t_geo_to_gei), {}, ROUTINE(t_geo_to_mag), ROUTINE(t_geo_to_sm), ROUTINE(t_geo_to_gsm),
         ROUTINE(t_geo_to_gse), ROUTINE(t_geo_to_gseq)},
        // from MAG
        {ROUTINE(t_mag_to_gei), ROUTINE(t_mag_to_geo), {}, ROUTINE(t_mag_to_sm), ROUTINE(t_mag_to_gsm), {}, {}},
        // from SM
        {ROUTINE(t_sm_to_gei), ROUTINE(t_sm_to_geo), ROUTINE(t_sm_to_mag), {}, ROUTINE(t_sm_to_gsm), {}, {}},
        // from GSM
        {ROUTINE(t_gsm_to_gei), ROUTINE(t_gsm_to_geo), ROUTINE(t_gsm_to_mag), ROUTINE(t_gsm_to_sm), {},
         ROUTINE(t_gsm_to_gse), ROUTINE(t_gsm_to_gseq)},
        // from GSE
        {ROUTINE(t_gse_to_gei), ROUTINE(t_gse_to_geo), {}, {}, ROUTINE(t_gse_to_gsm), {}, ROUTINE(t_gse_to_gseq)},
        // from GSEQ
        {ROUTINE(t_gseq_to_gei), ROUTINE(t_gseq_to_geo), {}, {}, ROUTINE(t_gseq_to_gsm), ROUTINE(t_gseq_to_gse),
         {}},
    };
    // No routine at all for equal frames; transform() handles a count of 0 on its own path.
    if (from == to) return {{}, 0};
    if (table[from][to].fn != nullptr) return {{table[from][to], {}}, 1};
    // Relies on the GSM row and column having no gap off the diagonal. MAG to GSE becomes
    // t_mag_to_gsm and then t_gsm_to_gse; a missing entry there would put a null function into the
    // route.
    return {{table[from][gsm], table[gsm][to]}, 2};
}

#undef ROUTINE

int frame_index(const std::string& name) {
    for (std::size_t i = 0; i < frame_names.size(); ++i) {
        // The comparison is exact, so "gsm" in lower case is refused.
        if (name == frame_names[i]) return static_cast<int>(i);
    }
    throw py::value_error("unknown frame '" + name + "': expected one of GEI, GEO, MAG, SM, GSM, GSE, GSEQ");
}

// The routines that transform() calls for a pair of frames, by name (empty for the same frame).
std::vector<std::string> routines_of(const std::string& from, const std::string& to) {
    // Uses the same lookup as transform(), so the list is what a conversion would call, in order:
    // "SM" to "GSEQ" gives t_sm_to_gsm and t_gsm_to_gseq.
    const route r = find_route(frame_index(from), frame_index(to));
    std::vector<std::string> names;
    for (int i = 0; i < r.count; ++i) names.emplace_back(r.steps[static_cast<std::size_t>(i)].name);
    return names;
}

// out[i] = the routine(s) applied to xyz[i] at the instant of element i. T is float, or double for
// float64 arrays: each component is rounded to float on reading and the float result widened on
// writing, as a conversion of the whole array before and after would do, without those arrays.
template <class T>
void transform(const py::array_t<T, py::array::c_style>& xyz, const carray<int64_t>& times, const std::string& from,
               const std::string& to, py::array_t<T, py::array::c_style> out) {
    const route r = find_route(frame_index(from), frame_index(to));
    require(xyz.ndim() == 2 && is_vectors(xyz, xyz.shape(0)) && is_vectors(out, xyz.shape(0)),
            "xyz and out must be (N, 3) arrays of one shape");
    // for_each_instant reads either times[0] alone or one instant per element, so any other size
    // would read past the end of the array.
    require(times.size() == 1 || times.size() == xyz.shape(0), "times must hold 1 or N instants");
    const auto n = static_cast<std::size_t>(xyz.shape(0));
    const T* in = xyz.data();
    T* res = out.mutable_data();
    // Either may be null when the route has fewer than two steps; the count decides below which of
    // the two lambdas runs, so a null one is not called.
    const transformation f1 = r.steps[0].fn;
    const transformation f2 = r.steps[1].fn;
    // All three components are read before any is written, so an element may be converted in place
    // when out is the same array as xyz.
    auto one = [in, res, f1](std::size_t i) {
        const T* v = in + 3 * i;
        float a, b, c;
        f1(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), a, b, c);
        T* w = res + 3 * i;
        w[0] = static_cast<T>(a), w[1] = static_cast<T>(b), w[2] = static_cast<T>(c);
    };
    auto two = [in, res, f1, f2](std::size_t i) {
        const T* v = in + 3 * i;
        float a, b, c;
        f1(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), a, b, c);
        // The inputs are passed by value, so the second routine can write its results over the
        // variables it was given.
        f2(a, b, c, a, b, c);
        T* w = res + 3 * i;
        w[0] = static_cast<T>(a), w[1] = static_cast<T>(b), w[2] = static_cast<T>(c);
    };
    // Takes the per-element function as a template argument and tests for the index array once per
    // run, which keeps both decisions out of the inner loop.
    auto run = [&](auto apply) {
        for_each_instant(times.data(), static_cast<std::size_t>(times.size()), n,
                         [&](std::size_t first, std::size_t last, const std::size_t* order) {
                             if (order == nullptr) {
                                 for (std::size_t i = first; i < last; ++i) apply(i);
                             } else {
                                 for (std::size_t k = first; k < last; ++k) apply(order[k]);
                             }
                         });
    };
    call([&] {
        if (r.count == 0) {
            // The same frame needs no instant and no routine, yet values still pass through float,
            // so that a float64 array comes back with the same precision as from any other pair of
            // frames.
            std::transform(in, in + 3 * n, res, [](T x) { return static_cast<T>(static_cast<float>(x)); });
        } else if (r.count == 1) {
            run(one);
        } else {
            run(two);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Sun and epoch state
// ---------------------------------------------------------------------------------------------

py::dict epoch_state(const carray<int64_t>& times) {
    const auto n = static_cast<py::ssize_t>(times.size());
    // One entry per instant, whatever the shape of times: the outputs are (n) for scalars and (n,
    // 3) for vectors.
    auto scalar = [n] { return new_array<float>({n}); };
    auto vector = [n] { return new_array<float>({n, 3}); };
    carray<float> gst = scalar(), slong = scalar(), sra = scalar(), sdec = scalar(), obliq = scalar(),
                  tilt = scalar();
    carray<float> sun_gei = vector(), sun_geo = vector(), rot_gei = vector(), rot_geo = vector(),
                  ecl_gei = vector(), ecl_geo = vector(), dip_gei = vector(), dip_geo = vector();
    call([&] {
        // Here the instants are themselves the elements, so n is passed for both sizes; repeated
        // instants are still set only once.
        for_each_instant(times.data(), static_cast<std::size_t>(n), static_cast<std::size_t>(n),
                         [&](std::size_t first, std::size_t last, const std::size_t* order) {
                             for (std::size_t k = first; k < last; ++k) {
                                 // The index in the caller's order. Results are stored there and
                                 // not at k, so the output lines up with times even when the
                                 // instants were visited sorted.
                                 const std::size_t i = order ? order[k] : k;
                                 auto v3 = [i](carray<float>& a) { return a.mutable_data() + 3 * i; };
                                 // This and the getters below take no instant: they report on the
                                 // one that for_each_instant has just set, so they have to stay
                                 // inside this callback.
                                 ruzadedu::g_gei_sun_param(gst.mutable_data()[i], slong.mutable_data()[i],
                                                           sra.mutable_data()[i], sdec.mutable_data()[i],
                                                           obliq.mutable_data()[i]);
                                 float* a = v3(sun_gei);
                                 float* b = v3(sun_geo);
                                 ruzadedu::g_gei_geo_sun_dir(a[0], a[1], a[2], b[0], b[1], b[2]);
                                 a = v3(rot_gei), b = v3(rot_geo);
                                 ruzadedu::g_gei_geo_sun_rot(a[0], a[1], a[2], b[0], b[1], b[2]);
                                 a = v3(ecl_gei), b = v3(ecl_geo);
                                 ruzadedu::g_gei_geo_ecliptic_dir(a[0], a[1], a[2], b[0], b[1], b[2]);
                                 a = v3(dip_gei), b = v3(dip_geo);
                                 ruzadedu::g_gei_geo_dipole_dir(a[0], a[1], a[2], b[0], b[1], b[2]);
                                 ruzadedu::g_gsm_dipole_tilt_angle(tilt.mutable_data()[i]);
                             }
                         });
    });
    py::dict d;
    d["sidereal_time"] = gst;
    d["sun_longitude"] = slong;
    d["sun_right_ascension"] = sra;
    d["sun_declination"] = sdec;
    d["obliquity"] = obliq;
    d["sun_gei"] = sun_gei;
    d["sun_geo"] = sun_geo;
    d["sun_rotation_gei"] = rot_gei;
    d["sun_rotation_geo"] = rot_geo;
    d["ecliptic_pole_gei"] = ecl_gei;
    d["ecliptic_pole_geo"] = ecl_geo;
    d["dipole_gei"] = dip_gei;
    d["dipole_geo"] = dip_geo;
    d["dipole_tilt"] = tilt;
    return d;
}

// ---------------------------------------------------------------------------------------------
// Solar events
// ---------------------------------------------------------------------------------------------

// Seconds of "hh:mm:ss" (the hours may start with a blank), or -1 when the text is not a time.
int64_t clock_seconds(const char* t) {
    // The text is a field of exactly 8 characters with no terminator, so the digits are tested one
    // by one at fixed places and no string function is used.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (t[2] != ':' || t[5] != ':') return -1;
    // A first character that is not a digit counts as zero tens. This is computed before the
    // digits are checked, but a bad one makes the next line return -1 and the value is dropped. "
    // 7:05:09" gives 7 * 3600 + 5 * 60 + 9 = 25509.
    const int64_t h = (digit(t[0]) ? (t[0] - '0') * 10 : 0) + (t[1] - '0');
    if (!digit(t[1]) || !digit(t[3]) || !digit(t[4]) || !digit(t[6]) || !digit(t[7])) return -1;
    return h * 3600 + ((t[3] - '0') * 10 + (t[4] - '0')) * 60 + (t[6] - '0') * 10 + (t[7] - '0');
}

py::dict sun_events(const carray<int64_t>& days, const carray<float>& lat, const carray<float>& lon, int32_t icor) {
    const auto n = static_cast<py::ssize_t>(days.size());
    // lat and lon are read at the same index as the date, with no repeating of a single value, so
    // all three sizes must agree.
    require(lat.size() == n && lon.size() == n, "dates, lat and lon must have one size");
    carray<int64_t> transit = new_array<int64_t>({n}), rise = new_array<int64_t>({n}),
                    set = new_array<int64_t>({n}), length = new_array<int64_t>({n});
    std::array<carray<float>, 6> angles = {new_array<float>({n}), new_array<float>({n}), new_array<float>({n}),
                                           new_array<float>({n}), new_array<float>({n}), new_array<float>({n})};
    call([&] {
        for (py::ssize_t i = 0; i < n; ++i) {
            // Separates the messages of this element from those of the elements before it.
            glue::complete_step();
            const civil_date c = civil_from_days(days.data()[i]);
            // The library fills these as fixed-width text, which clock_seconds turns into numbers.
            std::array<char, 8> tmer, tris, tset, durd;
            std::array<float, 6> a;
            ruzadedu::cp_sunrise_sunset(c.year, c.month, c.day, lat.data()[i], lon.data()[i], tmer, tris, tset, durd,
                                        a[0], a[1], a[2], a[3], a[4], a[5], icor);
            const int64_t day_start = days.data()[i] * seconds_per_day;
            // Turns a time of day into seconds since 1970 on this date, or NaT where the text is
            // no time. The sentinel -1 must not be added to day_start, as it would give a valid
            // instant one second before midnight.
            auto instant = [day_start](const std::array<char, 8>& t) {
                const int64_t s = clock_seconds(t.data());
                return s < 0 ? nat : day_start + s;
            };
            transit.mutable_data()[i] = instant(tmer);
            rise.mutable_data()[i] = instant(tris);
            set.mutable_data()[i] = instant(tset);
            // A duration and not an instant, so it is not offset by the day, and a text that is no
            // time stays -1 instead of becoming NaT.
            length.mutable_data()[i] = clock_seconds(durd.data());
            for (std::size_t k = 0; k < 6; ++k) {
                // 999 marks an angle without a value; it is exactly representable in a float, so
                // the plain comparison is enough. The six angles are in pairs of elevation and
                // azimuth: transit, sunrise, sunset.
                angles[k].mutable_data()[i] = a[k] == 999.0f ? std::numeric_limits<float>::quiet_NaN() : a[k];
            }
        }
    });
    py::dict d;
    d["transit"] = transit;
    d["sunrise"] = rise;
    d["sunset"] = set;
    d["day_length"] = length;
    d["transit_elevation"] = angles[0];
    d["transit_azimuth"] = angles[1];
    d["sunrise_elevation"] = angles[2];
    d["sunrise_azimuth"] = angles[3];
    d["sunset_elevation"] = angles[4];
    d["sunset_azimuth"] = angles[5];
    return d;
}

// The sun's elevation and azimuth of every minute of the day of the last sun_events element.
py::tuple sun_curve() {
    // Reads arrays the library keeps as global state, so the result is that of the latest
    // sun_events call. The length of suntim sizes all three outputs, and the other two arrays must
    // not be longer.
    const auto n = static_cast<py::ssize_t>(ruzadedu::sunvdh.suntim.size());
    carray<float> minutes = new_array<float>({n}), ele = new_array<float>({n}), azi = new_array<float>({n});
    // Copied out, so that a later sun_events call does not change arrays already handed to Python.
    std::copy(ruzadedu::sunvdh.suntim.begin(), ruzadedu::sunvdh.suntim.end(), minutes.mutable_data());
    std::copy(ruzadedu::sunvdh.sunele.begin(), ruzadedu::sunvdh.sunele.end(), ele.mutable_data());
    std::copy(ruzadedu::sunvdh.sunazi.begin(), ruzadedu::sunvdh.sunazi.end(), azi.mutable_data());
    return py::make_tuple(minutes, ele, azi);
}

// Minutes since 1970 of each season's instant, columns March equinox, June solstice, September
// equinox, December solstice; NaT where the library found none.
carray<int64_t> seasons(const carray<int32_t>& years) {
    const auto n = static_cast<py::ssize_t>(years.size());
    carray<int64_t> out = new_array<int64_t>({n, 4});
    call([&] {
        for (py::ssize_t i = 0; i < n; ++i) {
            glue::complete_step();
            const int32_t y = years.data()[i];
            // The days start at 0, which the test below turns into NaT, so a season the library
            // leaves untouched is not read as a date.
            int32_t sso = 0, wso = 0, seq = 0, feq = 0;
            std::array<char, 5> csso, cwso, cseq, cfeq;
            ruzadedu::cp_seasons(y, sso, wso, seq, feq, csso, cwso, cseq, cfeq);
            // The library gives only the day and the clock text; the month is fixed by the season.
            // For 2000-03-20 at "07:35" the day count is 11036, and 11036 * 1440 + 7 * 60 + 35 =
            // 15892295.
            auto minutes = [y](int32_t month, int32_t day, const std::array<char, 5>& t) -> int64_t {
                if (day <= 0 || t[2] != ':') return nat;
                const int64_t hh = (t[0] - '0') * 10 + (t[1] - '0');
                const int64_t mm = (t[3] - '0') * 10 + (t[4] - '0');
                return days_from_civil(y, month, day) * 1440 + hh * 60 + mm;
            };
            int64_t* row = out.mutable_data() + 4 * i;
            // The columns run through the year, while the library's arguments list the two
            // solstices first and the equinoxes after them, so the order differs on purpose.
            row[0] = minutes(3, seq, cseq);
            row[1] = minutes(6, sso, csso);
            row[2] = minutes(9, feq, cfeq);
            row[3] = minutes(12, wso, cwso);
        }
    });
    return out;
}

// ---------------------------------------------------------------------------------------------
// Calendar
// ---------------------------------------------------------------------------------------------

// One library call per element: out[i] = f(a[i], b[i]).
template <class R, class A, class B, class F>
carray<R> map2(const carray<A>& a, const carray<B>& b, F f) {
    const auto n = static_cast<py::ssize_t>(a.size());
    // The loop reads both arrays at index i up to the size of the first, so a shorter second array
    // would be read past its end.
    require(b.size() == n, "the two arrays must have one size");
    carray<R> out = new_array<R>({n});
    call([&] {
        for (py::ssize_t i = 0; i < n; ++i) {
            // Done before each element, so that messages are attributed to the element that caused
            // them, as set_instant does for the conversions.
            glue::complete_step();
            out.mutable_data()[i] = f(a.data()[i], b.data()[i]);
        }
    });
    return out;
}

// The form of map2 for one input. R must be named by the caller, as it cannot be deduced; A and F
// are.
template <class R, class A, class F>
carray<R> map1(const carray<A>& a, F f) {
    const auto n = static_cast<py::ssize_t>(a.size());
    carray<R> out = new_array<R>({n});
    call([&] {
        for (py::ssize_t i = 0; i < n; ++i) {
            glue::complete_step();
            out.mutable_data()[i] = f(a.data()[i]);
        }
    });
    return out;
}

template <class R, class F>
carray<R> map_dates(const carray<int64_t>& days, F f) {
    // f is captured by reference, which holds because map1 has run through all elements before it
    // returns.
    return map1<R>(days, [&f](int64_t day) { return f(civil_from_days(day)); });
}

// Widens the library's int32 date parts and gives the day count since 1970 that Python reads as a
// date; it undoes civil_from_days.
int64_t days_of(int32_t y, int32_t m, int32_t d) { return days_from_civil(y, m, d); }

carray<int32_t> day_of_year(const carray<int64_t>& days) {
    return map_dates<int32_t>(days, [](civil_date c) {
        int32_t idoy;
        ruzadedu::cv_date_to_doty(c.year, c.month, c.day, idoy);
        return idoy;
    });
}

carray<int64_t> date_of_day_of_year(const carray<int32_t>& years, const carray<int32_t>& doys) {
    return map2<int64_t>(years, doys, [](int32_t y, int32_t doy) {
        int32_t m, d;
        // The library takes the day of the year first and the year second, the reverse of this
        // function's arguments.
        ruzadedu::cv_doty_to_date(doy, y, m, d);
        return days_of(y, m, d);
    });
}

// Only 1950 selects the count from 1950; any other value of since means the count from 2000.
carray<int32_t> day_count(const carray<int64_t>& days, int since) {
    return map_dates<int32_t>(days, [since](civil_date c) {
        int32_t jd;
        if (since == 1950) ruzadedu::cv_date_to_jul1950(c.year, c.month, c.day, jd);
        else ruzadedu::cv_date_to_jul2000(c.year, c.month, c.day, jd);
        return jd;
    });
}

// The inverse of day_count, which holds only when both are given the same since; the count itself
// does not say which origin it has.
carray<int64_t> date_of_day_count(const carray<int32_t>& counts, int since) {
    return map1<int64_t>(counts, [since](int32_t jd) {
        int32_t y, m, d;
        if (since == 1950) ruzadedu::cv_jul1950_to_date(jd, y, m, d);
        else ruzadedu::cv_jul2000_to_date(jd, y, m, d);
        return days_of(y, m, d);
    });
}

// Returns the library's own numbering of the weekdays unchanged, so any change of convention has
// to happen in the Python code that calls this.
carray<int32_t> day_of_week(const carray<int64_t>& days) {
    return map_dates<int32_t>(days, [](civil_date c) {
        int32_t idow;
        ruzadedu::cv_date_to_dotw(c.year, c.month, c.day, idow);
        return idow;
    });
}

carray<int32_t> week_number(const carray<int64_t>& days) {
    return map_dates<int32_t>(days, [](civil_date c) {
        int32_t iweek;
        ruzadedu::cv_date_to_weekn(c.year, c.month, c.day, iweek);
        return iweek;
    });
}

carray<int64_t> week_start(const carray<int32_t>& years, const carray<int32_t>& weeks) {
    return map2<int64_t>(years, weeks, [](int32_t y, int32_t w) {
        int32_t m, d;
        // y is the lambda's own copy, so when the library changes it the caller's array stays as
        // it was, and days_of sees the changed year.
        ruzadedu::cv_weekn_to_date(w, y, m, d);  // y becomes the year before for a Monday in December
        return days_of(y, m, d);
    });
}

// ---------------------------------------------------------------------------------------------
// Minimum variance analysis
// ---------------------------------------------------------------------------------------------

// The library's minimum variance analysis of an (N, 3) series: eigenvalues (decreasing), eigenvector
// matrix (eigenvector k in column k), the series in the eigenvector frame, and the report it wrote.
py::tuple minimum_variance(const carray<float>& xyz) {
    require(xyz.ndim() == 2 && xyz.shape(1) == 3, "xyz must be an (N, 3) array");
    const auto n = static_cast<py::ssize_t>(xyz.shape(0));
    // The library wants one array per component. It also writes the rotated series back into these
    // three, which is why they are copies and not views of the caller's data.
    std::vector<float> vx(static_cast<std::size_t>(n)), vy(vx.size()), vz(vx.size());
    for (py::ssize_t i = 0; i < n; ++i) {
        vx[static_cast<std::size_t>(i)] = xyz.data()[3 * i];
        vy[static_cast<std::size_t>(i)] = xyz.data()[3 * i + 1];
        vz[static_cast<std::size_t>(i)] = xyz.data()[3 * i + 2];
    }
    ruzadedu::mat33 covar{}, eigvec{};
    ruzadedu::vec3 lambda{};
    std::vector<std::string> report;
    {
        // Uses a scope of its own instead of call(), because the lines written here are mostly the
        // report to be returned and must not all become warnings.
        glue::library_scope scope;
        try {
            ruzadedu::mat_cp_varmin(rt::unit_stdout, vx, vy, vz, static_cast<int32_t>(n), 1, covar, lambda, eigvec);
        } catch (const rt::stopped& s) {
            // When the library stops, the lines written so far are handed over with the stop's
            // details, so that the Python error can show them.
            glue::raise_stop(scope.take_lines(), s.info);
        }
        // The lines have to be taken while the scope is still open; they are sorted only after it
        // has closed.
        report = scope.take_lines();
    }
    // The solver's own messages go to standard output among the report's lines: they are warnings.
    std::vector<std::string> messages;
    std::string text;
    for (const std::string& line : report) {
        // Lines with this marker become warnings; all others are joined, each with a newline, into
        // the report text in their original order.
        if (line.find("*** Ruzadedu") != std::string::npos) {
            messages.push_back(line);
        } else {
            text += line;
            text += '\n';
        }
    }
    glue::warn_lines(messages, warning_class);
    carray<float> values = new_array<float>({3});
    std::copy(lambda.begin(), lambda.end(), values.mutable_data());
    carray<float> vectors = new_array<float>({3, 3});
    for (int i = 1; i <= 3; ++i) {
        // mat_at counts from 1, numpy from 0. Going through it makes the result row-major whatever
        // the layout of mat33: i = 2, j = 3 goes to 3 * 1 + 2 = 5, so eigenvector k is column k in
        // Python as well.
        for (int j = 1; j <= 3; ++j) vectors.mutable_data()[3 * (i - 1) + (j - 1)] = ruzadedu::mat_at(eigvec, i, j);
    }
    carray<float> rotated = new_array<float>({n, 3});
    for (py::ssize_t i = 0; i < n; ++i) {
        // vx, vy and vz no longer hold the input here: after the library call they are the
        // components along the eigenvectors.
        rotated.mutable_data()[3 * i] = vx[static_cast<std::size_t>(i)];
        rotated.mutable_data()[3 * i + 1] = vy[static_cast<std::size_t>(i)];
        rotated.mutable_data()[3 * i + 2] = vz[static_cast<std::size_t>(i)];
    }
    return py::make_tuple(values, vectors, rotated, text);
}

}  // namespace

PYBIND11_MODULE(_ruzadedu, m) {
    m.doc() = "Compiled loops of the ruzadedu package; use the functions of `ruzadedu` itself.";
    // Created before the functions are registered, because call() passes it on with every library
    // call.
    warning_class = PyErr_NewExceptionWithDoc(
        "ruzadedu.RuzadeduWarning",
        "A warning line of the library: a value was bounded or a fallback used, and the computation went on.",
        PyExc_RuntimeWarning, nullptr);
    // A handle does not take over the reference, so the module attribute holds one of its own and
    // the global pointer stays valid even if the attribute is deleted.
    m.attr("RuzadeduWarning") = py::handle(warning_class);
    m.attr("frames") = py::make_tuple("GEI", "GEO", "MAG", "SM", "GSM", "GSE", "GSEQ");
    // noconvert on xyz makes a float64 array select the double overload instead of being converted
    // for this one. On out it is essential: a converted array would be a temporary copy, and the
    // results written to it would never reach the caller.
    m.def("transform", &transform<float>, py::arg("xyz").noconvert(), py::arg("times"), py::arg("src"),
          py::arg("dst"), py::arg("out").noconvert());
    m.def("transform", &transform<double>, py::arg("xyz").noconvert(), py::arg("times"), py::arg("src"),
          py::arg("dst"), py::arg("out").noconvert());
    m.def("routines_of", &routines_of);
    m.def("epoch_state", &epoch_state);
    m.def("sun_events", &sun_events);
    m.def("sun_curve", &sun_curve);
    m.def("seasons", &seasons);
    m.def("day_of_year", &day_of_year);
    m.def("date_of_day_of_year", &date_of_day_of_year);
    m.def("day_count", &day_count);
    m.def("date_of_day_count", &date_of_day_count);
    m.def("day_of_week", &day_of_week);
    m.def("week_number", &week_number);
    m.def("week_start", &week_start);
    m.def("minimum_variance", &minimum_variance);
}
