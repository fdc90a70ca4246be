// Spacecraft footprints: orbit files, instants, frame conversions with the library, the grid of
// each sample, and the footprints' coordinates.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include "field_maps.h"
#include "ruzadedu.h"
#include "runtime.h"

namespace norvane {

namespace {

// Turns spacecraft positions read from an orbit file into the footprints of the field lines
// through them. read_orbit_csv parses and checks each line into a sample; orbit_footprints
// converts the samples to the grid's frame, assigns each to one grid or to two in linear
// interpolation, traces one batch per grid and turns the line ends into north and south
// footprints. Frame conversions go through GSM and depend on state held by the library:
// set_instant has to run for a sample's time before convert_frame is called for it. Times are
// compared as seconds from 1970-01-01, which seconds_of and time_of convert to and from calendar
// fields.
constexpr double deg_per_rad = 180.0 / M_PI;
constexpr double s_per_day = 86400.0;

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at the year's end, where it shifts no other month.
    y -= m <= 2;
    // Integer division truncates toward zero; taking off 399 first makes it a floor for negative
    // years, so yoe stays in 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March: 1 March gives (0 + 2) / 5 + 0 = 0, and 1 January, with
    // month number 10, gives 1532 / 5 = 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the year is 1969, era 4, yoe 369, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, with the same March-based year and 400-year eras; the two have to
// change together, since format_orbit_time goes through both.
void civil_from_days(std::int64_t z, std::int32_t& y, std::int32_t& m, std::int32_t& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out of doe before dividing by 365. Without the corrections the last days
    // of long stretches would count as an extra year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<std::int32_t>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<std::int32_t>(mp < 10 ? mp + 3 : mp - 9);
    // mp counts months from March, so January and February are given back to the following
    // calendar year.
    y = static_cast<std::int32_t>(yoe + era * 400 + (m <= 2));
}

// Reads exactly n decimal digits at `at`; a sign or blank fails. The length test comes first, so a
// short string is refused without being indexed. After a failure v may hold a partial number,
// which is why parse_orbit_time works on a local copy.
bool digits(std::string_view s, std::size_t at, std::size_t n, std::int32_t& v) {
    if (at + n > s.size()) return false;
    v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == ';'; }

// Does not return, so read_orbit_csv calls it without a return or continue and relies on the
// checks passed by the code after it.
[[noreturn]] void orbit_error(const std::string& path, long line_no, std::string_view content, std::string_view what) {
    rt::runtime_error("orbit file " + path + ", line " + std::to_string(line_no) + ": \"" + std::string(content) +
                      "\": " + std::string(what));
}

// GSM is the hub of the conversions: each other frame needs one call in and one call out instead
// of one for every pair of frames. The calls take no time argument and work at the instant last
// given to set_instant.
void to_gsm(space_frame f, const float v[3], float g[3]) {
    using namespace ruzadedu;
    switch (f) {
        case space_frame::gei: t_gei_to_gsm(v[0], v[1], v[2], g[0], g[1], g[2]); return;
        case space_frame::geo: t_geo_to_gsm(v[0], v[1], v[2], g[0], g[1], g[2]); return;
        case space_frame::mag: t_mag_to_gsm(v[0], v[1], v[2], g[0], g[1], g[2]); return;
        case space_frame::sm: t_sm_to_gsm(v[0], v[1], v[2], g[0], g[1], g[2]); return;
        case space_frame::gsm: g[0] = v[0], g[1] = v[1], g[2] = v[2]; return;
        case space_frame::gse: t_gse_to_gsm(v[0], v[1], v[2], g[0], g[1], g[2]); return;
        case space_frame::gseq: t_gseq_to_gsm(v[0], v[1], v[2], g[0], g[1], g[2]); return;
    }
}

void from_gsm(space_frame f, const float g[3], float v[3]) {
    using namespace ruzadedu;
    switch (f) {
        case space_frame::gei: t_gsm_to_gei(g[0], g[1], g[2], v[0], v[1], v[2]); return;
        case space_frame::geo: t_gsm_to_geo(g[0], g[1], g[2], v[0], v[1], v[2]); return;
        case space_frame::mag: t_gsm_to_mag(g[0], g[1], g[2], v[0], v[1], v[2]); return;
        case space_frame::sm: t_gsm_to_sm(g[0], g[1], g[2], v[0], v[1], v[2]); return;
        case space_frame::gsm: v[0] = g[0], v[1] = g[1], v[2] = g[2]; return;
        case space_frame::gse: t_gsm_to_gse(g[0], g[1], g[2], v[0], v[1], v[2]); return;
        case space_frame::gseq: t_gsm_to_gseq(g[0], g[1], g[2], v[0], v[1], v[2]); return;
    }
}

// Needs the instant of the sample to be set already. Geographic coordinates come from the
// library's GEO frame in both cases; magnetic latitude and local time come from `magnetic` where
// given, else from the library's MAG and SM frames.
footprint coordinates_of(const seed_point& e, space_frame grid_frame, const magnetic_frame* magnetic) {
    footprint f;
    f.present = true;
    f.x = static_cast<double>(e.x);
    f.y = static_cast<double>(e.y);
    f.z = static_cast<double>(e.z);
    const double p[3] = {f.x, f.y, f.z};
    double mag[3], sm[3], geo[3];
    convert_frame(grid_frame, space_frame::mag, p, mag);
    convert_frame(grid_frame, space_frame::sm, p, sm);
    convert_frame(grid_frame, space_frame::geo, p, geo);
    if (magnetic) {
        magnetic->coordinates(p, f.mlat, f.mlt);
    } else {
        f.mlat = std::atan2(mag[2], std::hypot(mag[0], mag[1])) * deg_per_rad;
        // The Sun's side of SM, +X, is 12 h and 15 degrees make one hour: a point on -Y has the
        // angle -90 degrees, so 12 - 6 = 6 h.
        double mlt = 12.0 + std::atan2(sm[1], sm[0]) * deg_per_rad / 15.0;
        // An angle of exactly 180 degrees gives 24 h, which is written as 0 to keep the range [0,
        // 24).
        if (mlt >= 24.0) mlt -= 24.0;
        f.mlt = mlt;
    }
    f.glat = std::atan2(geo[2], std::hypot(geo[0], geo[1])) * deg_per_rad;
    f.glon = std::atan2(geo[1], geo[0]) * deg_per_rad;
    return f;
}

// Leaves `present` at its default, by which the callers tell a missing footprint; the NaN
// coordinates keep a missing one from passing for a point at the origin.
footprint absent() {
    footprint f;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    f.x = f.y = f.z = f.mlat = f.mlt = f.glat = f.glon = nan;
    return f;
}

}  // namespace

// Sets state of the library that later convert_frame calls read, so each loop over samples sets it
// anew. The library takes whole seconds: 59.9 is passed as 59.
void set_instant(const orbit_time& t) {
    ruzadedu::cp_time_param(t.year, t.month, t.day, t.hour, t.minute, static_cast<std::int32_t>(std::floor(t.second)));
}

// Counts days of 86400 seconds, without leap seconds. Samples and grid times have to be on this
// same scale to be compared.
double seconds_of(const orbit_time& t) {
    return static_cast<double>(days_from_civil(t.year, t.month, t.day)) * s_per_day + t.hour * 3600.0 +
           t.minute * 60.0 + t.second;
}

orbit_time time_of(double seconds) {
    orbit_time t;
    // Rounding down, not toward zero, keeps the rest of the day non-negative before 1970: -1 s is
    // day -1 with 86399 s left, 1969-12-31T23:59:59.
    const double days = std::floor(seconds / s_per_day);
    double rest = seconds - days * s_per_day;
    civil_from_days(static_cast<std::int64_t>(days), t.year, t.month, t.day);
    t.hour = static_cast<std::int32_t>(rest / 3600.0);
    rest -= t.hour * 3600.0;
    t.minute = static_cast<std::int32_t>(rest / 60.0);
    t.second = rest - t.minute * 60.0;
    return t;
}

bool parse_orbit_time(std::string_view s, orbit_time& out) {
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.remove_suffix(1);
    orbit_time t;
    // The order of the tests matters: the length test stands before the first direct index s[4],
    // and 16 characters are what the form up to the minutes takes.
    if (!digits(s, 0, 4, t.year) || s.size() < 16 || s[4] != '-' || !digits(s, 5, 2, t.month) || s[7] != '-' ||
        !digits(s, 8, 2, t.day) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, t.hour) || s[13] != ':' ||
        !digits(s, 14, 2, t.minute)) {
        return false;
    }
    t.second = 0;
    if (s.size() > 16) {
        std::int32_t sec = 0;
        // digits also checks the length here, so a string of 17 or 18 characters fails and the
        // seconds need two digits.
        if (s[16] != ':' || !digits(s, 17, 2, sec)) return false;
        t.second = sec;
        if (s.size() > 19) {
            // A point without a digit after it is refused; with at least one digit the fraction
            // may have any length.
            if (s[19] != '.' || s.size() == 20) return false;
            double frac = 0, scale = 0.1;
            for (std::size_t i = 20; i < s.size(); ++i) {
                if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
                frac += (s[i] - '0') * scale;
                scale *= 0.1;
            }
            t.second += frac;
        }
    }
    // February is given 29 days here, and the leap year test below settles the 29th: 2000 passes,
    // 1900 does not.
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > mdays[t.month - 1]) return false;
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    if (t.month == 2 && t.day == 29 && !leap) return false;
    // A leap second written as :60 is refused, in keeping with the 86400-second days of
    // seconds_of.
    if (t.hour > 23 || t.minute > 59 || t.second >= 60.0) return false;
    // Written after the last check, so `out` keeps its old value when the text is refused.
    out = t;
    return true;
}

// Returns an empty string on success and the reason otherwise; t is changed on success alone. It
// adds the range of years to parse_orbit_time, which accepts every four-digit year.
std::string check_orbit_time(std::string_view text, orbit_time& t) {
    const std::string form = " (accepted: YYYY-MM-DDTHH:MM[:SS[.fff]], UT, a blank for the T and a trailing Z allowed, years " +
                             std::to_string(first_orbit_year) + " to " + std::to_string(last_orbit_year) + ")";
    orbit_time r;
    if (!parse_orbit_time(text, r)) return "not an instant" + form;
    if (r.year < first_orbit_year || r.year > last_orbit_year) return "year out of range" + form;
    t = r;
    return "";
}

std::string format_orbit_time(const orbit_time& t) {
    char buf[64];
    // Rounded to the millisecond as a whole instant: 20:36:59.9996 is 20:36:60.000, written 20:37:00.
    const double ms = std::round(t.second * 1000.0);
    orbit_time w = t;
    if (ms >= 60000.0) {
        // Goes through seconds so that the carry can run through hour, day, month and year:
        // 2015-12-31T23:59:59.9996 becomes 23:59:00 plus 60 s, which is 2016-01-01T00:00:00.
        w = time_of(seconds_of(orbit_time{t.year, t.month, t.day, t.hour, t.minute, 0.0}) + 60.0);
        w.second = ms - 60000.0;  // whole milliseconds past the next minute
    } else {
        w.second = ms;
    }
    // w.second holds milliseconds from here on: 12345 splits into 12 and 345.
    const auto whole = static_cast<int>(w.second / 1000.0);
    const auto frac = static_cast<int>(w.second - whole * 1000.0);
    if (frac == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", w.year, w.month, w.day, w.hour, w.minute, whole);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", w.year, w.month, w.day, w.hour, w.minute,
                      whole, frac);
    }
    return buf;
}

// Case does not matter, but the whole name has to match. For an unknown name the result is false
// and f is left as it was.
bool space_frame_of(std::string_view name, space_frame& f) {
    std::string n;
    for (char c : name) n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    static const std::pair<const char*, space_frame> names[] = {
        {"gei", space_frame::gei}, {"geo", space_frame::geo}, {"mag", space_frame::mag},   {"sm", space_frame::sm},
        {"gsm", space_frame::gsm}, {"gse", space_frame::gse}, {"gseq", space_frame::gseq}};
    for (const auto& [k, v] : names) {
        if (n == k) {
            f = v;
            return true;
        }
    }
    return false;
}

std::string_view space_frame_name(space_frame f) {
    switch (f) {
        case space_frame::gei: return "GEI";
        case space_frame::geo: return "GEO";
        case space_frame::mag: return "MAG";
        case space_frame::sm: return "SM";
        case space_frame::gsm: return "GSM";
        case space_frame::gse: return "GSE";
        case space_frame::gseq: return "GSEQ";
    }
    return "GSM";
}

// Equal frames are copied in full double precision and need no instant; other pairs pass through
// the library's single precision, about seven digits. `in` and `out` may be the same array, as the
// input is read before the output is written.
void convert_frame(space_frame from, space_frame to, const double in[3], double out[3]) {
    if (from == to) {
        for (int i = 0; i < 3; ++i) out[i] = in[i];
        return;
    }
    const float v[3] = {static_cast<float>(in[0]), static_cast<float>(in[1]), static_cast<float>(in[2])};
    float g[3], w[3];
    to_gsm(from, v, g);
    from_gsm(to, g, w);
    for (int i = 0; i < 3; ++i) out[i] = static_cast<double>(w[i]);
}

std::vector<orbit_sample> read_orbit_csv(const std::string& path) {
    std::ifstream in(path);
    if (!in) rt::runtime_error("orbit file " + path + ": cannot be opened: " + std::strerror(errno));
    std::vector<orbit_sample> samples;
    std::string text;
    long line_no = 0;
    // One line whose first field is not a time is accepted as a header, as long as no header or
    // sample came before it. Blank lines and # comments do not use this up.
    bool header_allowed = true;
    const char* expected = "expected a time YYYY-MM-DDTHH:MM:SS and three numbers x, y, z";
    while (std::getline(in, text)) {
        ++line_no;
        std::string_view s(text);
        // A byte order mark before the first line (spreadsheets write one) is not part of it.
        if (line_no == 1 && s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
        while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        std::size_t b = 0;
        while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
        if (b == s.size() || s[b] == '#') continue;
        std::vector<std::string_view> fields;
        // A run of separators counts as one, so "1,,2" gives two fields and a left-out value shows
        // up as a wrong number of fields, not as an empty one.
        for (std::size_t p = b; p < s.size();) {
            while (p < s.size() && is_separator(s[p])) ++p;
            if (p == s.size()) break;
            std::size_t e = p;
            while (e < s.size() && !is_separator(s[e])) ++e;
            fields.push_back(s.substr(p, e - p));
            p = e;
        }
        orbit_sample o;
        // A time with a blank for T comes as two fields.
        if (fields.size() == 5 && fields[0].size() == 10 && fields[1].find(':') != std::string_view::npos) {
            const std::string joined = std::string(fields[0]) + "T" + std::string(fields[1]);
            // Dropping the date leaves four fields with the numbers at 1 to 3, as in the one-field
            // form of the time, so the checks below serve both.
            fields.erase(fields.begin());
            if (const std::string bad = check_orbit_time(joined, o.time); !bad.empty()) {
                orbit_error(path, line_no, s, "the time: " + bad);
            }
        } else if (fields.empty() || !parse_orbit_time(fields[0], o.time)) {
            if (header_allowed) {
                header_allowed = false;
                continue;
            }
            orbit_error(path, line_no, s, fields.empty() ? expected : "the time is not YYYY-MM-DDTHH:MM:SS");
        } else if (const std::string bad = check_orbit_time(fields[0], o.time); !bad.empty()) {
            orbit_error(path, line_no, s, "the time: " + bad);
        }
        header_allowed = false;
        if (fields.size() != 4) orbit_error(path, line_no, s, expected);
        for (int i = 0; i < 3; ++i) {
            std::string_view f = fields[static_cast<std::size_t>(i) + 1];
            // std::from_chars does not accept a leading plus sign.
            if (!f.empty() && f[0] == '+') f.remove_prefix(1);
            const auto res = std::from_chars(f.data(), f.data() + f.size(), o.p[i]);
            // The end pointer is compared too, because from_chars stops without an error at the
            // first character it cannot use: "1.5km" would otherwise pass as 1.5.
            if (res.ec != std::errc() || res.ptr != f.data() + f.size()) {
                orbit_error(path, line_no, s, "\"" + std::string(fields[static_cast<std::size_t>(i) + 1]) + "\" is not a number");
            }
            // from_chars reads "nan" and "inf" as valid numbers, so they have to be refused
            // separately.
            if (!std::isfinite(o.p[i])) orbit_error(path, line_no, s, "a value is not a finite number");
        }
        o.t = seconds_of(o.time);
        o.line = static_cast<std::int32_t>(line_no);
        samples.push_back(o);
    }
    // getline ends the loop at the end of the file and on a read error alike; without this test a
    // file read in part would pass for a shorter orbit.
    if (in.bad()) rt::runtime_error("orbit file " + path + ": cannot be read: " + std::strerror(errno));
    if (samples.empty()) rt::runtime_error("orbit file " + path + ": holds no sample (" + std::string(expected) + " per line)");
    return samples;
}

// Gives each time the index of the closest grid; grid_times need not be sorted. With no grid times
// the entries stay -1.
std::vector<std::int32_t> nearest_grid(std::span<const double> times, std::span<const double> grid_times) {
    std::vector<std::int32_t> out(times.size(), -1);
    for (std::size_t i = 0; i < times.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t g = 0; g < grid_times.size(); ++g) {
            const double d = std::fabs(times[i] - grid_times[g]);
            // A tie goes to the earlier grid whatever the order of the list: for time 60 and grids
            // at 120 and 0 both distances are 60, and the grid at 0 replaces the one at 120. Of
            // two grids with equal times the first in the list stays.
            if (d < best || (d == best && out[i] >= 0 && grid_times[g] < grid_times[static_cast<std::size_t>(out[i])])) {
                best = d;
                out[i] = static_cast<std::int32_t>(g);
            }
        }
    }
    return out;
}

// For each time, a becomes the latest grid not after it and b the earliest not before it, by a
// full scan, so the grids may come in any order. A pair with a == b means that no interpolation is
// needed.
std::vector<grid_pair> bracketing_grids(std::span<const double> times, std::span<const double> grid_times) {
    std::vector<grid_pair> out(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        std::int32_t a = -1, b = -1;
        for (std::size_t g = 0; g < grid_times.size(); ++g) {
            const double tg = grid_times[g];
            if (tg <= times[i] && (a < 0 || tg > grid_times[static_cast<std::size_t>(a)])) a = static_cast<std::int32_t>(g);
            if (tg >= times[i] && (b < 0 || tg < grid_times[static_cast<std::size_t>(b)])) b = static_cast<std::int32_t>(g);
        }
        grid_pair& p = out[i];
        if (a < 0 || b < 0 || grid_times[static_cast<std::size_t>(a)] == grid_times[static_cast<std::size_t>(b)]) {
            p.a = p.b = a < 0 ? b : a;  // outside the series: its end; on a grid's time: that grid
            continue;
        }
        p.a = a;
        p.b = b;
        const double ta = grid_times[static_cast<std::size_t>(a)], tb = grid_times[static_cast<std::size_t>(b)];
        // The share of the later grid: a time of 150 between grids at 0 and 600 gives 0.25. The
        // divisor is not zero, since equal grid times took the branch above.
        p.weight_b = (times[i] - ta) / (tb - ta);
    }
    return out;
}

// w is the weight of b: 0 gives a and 1 gives b. Both footprints have to be present, as the NaN
// coordinates of an absent one would spread to the result.
footprint interpolate_footprint(const footprint& a, const footprint& b, double w) {
    footprint f;
    f.present = true;
    auto lin = [w](double u, double v) { return u + w * (v - u); };
    // The short way round a circle of `period`, the result in [lo, lo + period).
    auto round = [w](double u, double v, double period, double lo) {
        // For local times 23 and 1, v - u is -22 and becomes +2, so halfway is 24, brought back to
        // 0 h; a plain mean would give 12 h, the opposite side.
        double d = std::fmod(v - u, period);
        // Points exactly half a circle apart go the decreasing way, whichever comes first, because
        // a difference of +period/2 is turned into -period/2.
        if (d >= 0.5 * period) d -= period;
        if (d < -0.5 * period) d += period;
        double r = u + w * d;
        // Shifting by lo puts the wrap at the range's lower end. For longitudes 170 and -170 with
        // w = 0.75, r is 185, then fmod(365, 360) = 5, and 5 - 180 = -175.
        r = std::fmod(r - lo, period);
        if (r < 0.0) r += period;
        return r + lo;
    };
    // The position is mixed along the straight line between the two points, so on a curved surface
    // it lies slightly below it.
    f.x = lin(a.x, b.x);
    f.y = lin(a.y, b.y);
    f.z = lin(a.z, b.z);
    f.mlat = lin(a.mlat, b.mlat);
    f.glat = lin(a.glat, b.glat);
    f.mlt = round(a.mlt, b.mlt, 24.0, 0.0);
    f.glon = round(a.glon, b.glon, 360.0, -180.0);
    if (f.glon == -180.0) f.glon = 180.0;  // atan2's range, (-180, 180]
    return f;
}

std::vector<footprint_row> orbit_footprints(std::span<const orbit_sample> samples, space_frame orbit_frame,
                                            space_frame grid_frame, std::span<const double> grid_times,
                                            std::int32_t grid_count, const grid_batch_tracer& trace,
                                            const magnetic_frame* magnetic, time_interpolation interpolation,
                                            const std::function<void()>& poll) {
    // Calls poll at the first sample and then at every 256th; an empty function is allowed.
    auto check = [&poll](std::size_t i) {
        if (poll && i % 256 == 0) poll();
    };
    if (grid_count < 1) rt::runtime_error("footprints: no grid");
    if (!grid_times.empty() && static_cast<std::int32_t>(grid_times.size()) != grid_count) {
        rt::runtime_error("footprints: " + std::to_string(grid_times.size()) + " grid times for " +
                          std::to_string(grid_count) + " grids");
    }
    // A single grid may come without a time and then serves the whole orbit.
    if (grid_times.empty() && grid_count > 1) rt::runtime_error("footprints: several grids need a time each");
    std::vector<footprint_row> rows(samples.size());
    std::vector<double> times(samples.size());
    // Positions in the grid's frame, at each sample's instant, on this thread.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        check(i);
        footprint_row& r = rows[i];
        r.sample = samples[i];
        times[i] = samples[i].t;
        // Has to precede the conversion below, which would otherwise use the previous sample's
        // instant.
        set_instant(samples[i].time);
        convert_frame(orbit_frame, grid_frame, samples[i].p, r.g);
    }
    // The grid of each sample (a), and with linear interpolation the later one (b, weight w).
    std::vector<grid_pair> pairs(samples.size());
    if (grid_times.empty()) {
        for (grid_pair& p : pairs) p.a = p.b = 0;
    } else if (interpolation == time_interpolation::linear) {
        pairs = bracketing_grids(times, grid_times);
    } else {
        const std::vector<std::int32_t> which = nearest_grid(times, grid_times);
        // Equal indices make the last loop skip the interpolation.
        for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i].a = pairs[i].b = which[i];
    }
    // One batch per grid: the samples of which it is a or b.
    std::vector<traced_line> later(samples.size());
    for (std::int32_t g = 0; g < grid_count; ++g) {
        std::vector<seed_point> seeds;
        std::vector<std::pair<std::size_t, bool>> index;  // sample, as its later grid
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A sample with a == b is taken once, as a. Otherwise it enters two batches, one for
            // each of its grids.
            const bool as_a = pairs[i].a == g, as_b = pairs[i].b == g && pairs[i].a != g;
            if (!as_a && !as_b) continue;
            seeds.push_back(seed_point{static_cast<float>(rows[i].g[0]), static_cast<float>(rows[i].g[1]),
                                       static_cast<float>(rows[i].g[2])});
            // Position k in the batch belongs to the sample index[k].first; this is how the lines
            // in `out` find their way back to their rows.
            index.emplace_back(i, as_b);
        }
        if (seeds.empty()) continue;
        std::vector<traced_line> out(seeds.size());
        trace(g, seeds, out);
        for (std::size_t k = 0; k < index.size(); ++k) {
            const auto [i, as_b] = index[k];
            if (as_b) {
                // The later grid's line is kept apart, since the row's own line comes from grid a
                // and both are needed below.
                later[i] = std::move(out[k]);
            } else {
                rows[i].grid = g;
                rows[i].line = std::move(out[k]);
            }
        }
    }
    // The footprints' coordinates at each sample's instant, on this thread.
    auto ends_of = [&](const footprint_row& r, const traced_line& l, footprint& north, footprint& south) {
        north = absent();
        south = absent();
        if (!l.has_a && !l.has_b) return;
        // The loop over positions left the library at the last sample's instant, so it is set
        // again for this one.
        set_instant(r.sample.time);
        std::optional<magnetic_frame> model_frame;
        // Without a frame from the caller, a line that carries its own axis gets a magnetic frame
        // built from that axis and the direction of the Sun, +X of GSE turned into the grid's
        // frame.
        if (!magnetic && l.has_axis) {
            const double x[3] = {1, 0, 0};
            double sun[3];
            convert_frame(space_frame::gse, grid_frame, x, sun);
            model_frame.emplace(l.axis, sun);
        }
        const magnetic_frame* mf = magnetic ? magnetic : model_frame ? &*model_frame : nullptr;
        footprint a = l.has_a ? coordinates_of(l.end_a, grid_frame, mf) : absent();
        footprint b = l.has_b ? coordinates_of(l.end_b, grid_frame, mf) : absent();
        if (a.present && b.present) {
            // With two ends the one of higher magnetic latitude is north, even if both lie in the
            // same hemisphere. A single end is placed by the sign of its latitude.
            if (b.mlat > a.mlat) std::swap(a, b);
            north = a;
            south = b;
        } else {
            const footprint& one = a.present ? a : b;
            (one.mlat >= 0.0 ? north : south) = one;
        }
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        check(i);
        footprint_row& r = rows[i];
        ends_of(r, r.line, r.north, r.south);
        const grid_pair& p = pairs[i];
        if (p.a == p.b) continue;
        // r.grid stays the earlier grid even where the line below is taken from the later one, so
        // weight_b keeps its meaning.
        r.grid_b = p.b;
        r.weight_b = p.weight_b;
        footprint north_b, south_b;
        ends_of(r, later[i], north_b, south_b);
        const double w = p.weight_b;
        const bool b_nearer = w > 0.5;  // a tie goes to the earlier grid
        r.types_differ = r.line.type != later[i].type;
        // Copied before r.line may be replaced by the later grid's line; read afterwards, both
        // crossings would be the same one.
        const equator_crossing qa = r.line.equator, qb = later[i].equator;
        if (b_nearer) {
            r.other_type = r.line.type;
            // A line itself is not interpolated: the row holds the one of the grid nearer in time,
            // and other_type records the type found in the other grid.
            r.line = later[i];
        } else {
            r.other_type = later[i].type;
        }
        // Where one grid alone has the footprint, the nearer grid decides: with w = 0.7 the later
        // grid's state is taken, an absent one included, and with w = 0.3 the earlier one's stays.
        auto mix = [&](footprint& fa, const footprint& fb) {
            if (fa.present && fb.present) {
                fa = interpolate_footprint(fa, fb, w);
            } else if (b_nearer) {
                fa = fb;
            }
        };
        mix(r.north, north_b);
        mix(r.south, south_b);
        // Otherwise the crossing, found or not, remains that of the nearer grid's line chosen
        // above.
        if (qa.found && qb.found) {
            equator_crossing& q = r.line.equator;
            q.x = static_cast<decltype(q.x)>(qa.x + w * (qb.x - qa.x));
            q.y = static_cast<decltype(q.y)>(qa.y + w * (qb.y - qa.y));
            q.z = static_cast<decltype(q.z)>(qa.z + w * (qb.z - qa.z));
            q.b = static_cast<decltype(q.b)>(qa.b + w * (qb.b - qa.b));
            q.r = static_cast<decltype(q.r)>(qa.r + w * (qb.r - qa.r));
        }
    }
    return rows;
}

}  // namespace norvane
