// Tests of the time parameters: pole table and dipole direction, sun ephemeris and sidereal time,
// the records timp00 to timp15 with their setters and getters.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ruzadedu.h"
#include "runtime.h"
#include "sun_ephemeris.h"
#include "test_support.h"

namespace ruzadedu::detail {
// Read access to the pole table, defined next to it.
std::int32_t dipole_pole_count();
void dipole_pole_row(std::int32_t i, std::int32_t& kyear, float& rlat, float& rlon);
}  // namespace ruzadedu::detail

namespace {

using namespace ruzadedu;
using std::int32_t;

constexpr double pi_d = 3.14159265358979323846;
constexpr double deg = 180.0 / pi_d;  // degrees per radian
constexpr float junk = -12345.0f;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

// All sixteen records at once, compared bit for bit.
struct snapshot {
    timp00_rec r00; timp01_rec r01; timp02_rec r02; timp03_rec r03; timp04_rec r04; timp05_rec r05;
    timp06_rec r06; timp07_rec r07; timp08_rec r08; timp09_rec r09; timp10_rec r10; timp11_rec r11;
    timp12_rec r12; timp13_rec r13; timp14_rec r14; timp15_rec r15;
};
snapshot take_snapshot() {
    return {timp00, timp01, timp02, timp03, timp04, timp05, timp06, timp07,
            timp08, timp09, timp10, timp11, timp12, timp13, timp14, timp15};
}
bool same_bits(const snapshot& a, const snapshot& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
void reset_records() {
    timp00 = {}; timp01 = {}; timp02 = {}; timp03 = {}; timp04 = {}; timp05 = {}; timp06 = {}; timp07 = {};
    timp08 = {}; timp09 = {}; timp10 = {}; timp11 = {}; timp12 = {}; timp13 = {}; timp14 = {}; timp15 = {};
}

struct v3 {
    double x, y, z;
};
v3 vec(float a, float b, float c) { return {a, b, c}; }
double dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dist(v3 a, v3 b) { return std::sqrt(dot({a.x - b.x, a.y - b.y, a.z - b.z}, {a.x - b.x, a.y - b.y, a.z - b.z})); }

// A float angle in radians, in degrees (double).
double in_deg(float rad) { return static_cast<double>(rad) * deg; }

// Difference of two angles in degrees, brought into (-180, 180].
double angle_diff_deg(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

// Days from 1 January 2000 of a Gregorian date (independent era-based algorithm).
int64_t days_from_2000(int64_t y, int64_t m, int64_t d) {
    auto civil = [](int64_t yy, int64_t mm, int64_t dd) {
        yy -= mm <= 2;
        const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
        const int64_t yoe = yy - era * 400;
        const int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    };
    return civil(y, m, d) - civil(2000, 1, 1);
}

// The sun and sidereal time by the low-precision formulas of the astronomical almanacs (Meeus,
// Astronomical Algorithms, ch. 12, 22 and 25), in double precision, for a UT instant. UT is used
// for TT: the difference (under 3 minutes over 1901-2099) moves the sun by under 0.003 deg.
struct almanac_sun {
    double gmst_deg;       // Greenwich mean sidereal time
    double true_lon_deg;   // geometric ecliptic longitude, mean equinox of date
    double ra_deg;         // right ascension, aberration applied, no nutation
    double dec_deg;        // declination, the same
    double obliq_deg;      // mean obliquity of the ecliptic
};
almanac_sun almanac(int32_t y, int32_t m, int32_t d, int32_t h, int32_t mi, int32_t s) {
    const double n = static_cast<double>(days_from_2000(y, m, d)) - 0.5 + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
    const double t = n / 36525.0;
    almanac_sun a{};
    a.gmst_deg = std::fmod(280.46061837 + 360.98564736629 * n + 0.000387933 * t * t - t * t * t / 38710000.0, 360.0);
    if (a.gmst_deg < 0) a.gmst_deg += 360.0;
    const double l0 = 280.46646 + 36000.76983 * t + 0.0003032 * t * t;
    const double mr = (357.52911 + 35999.05029 * t - 0.0001537 * t * t) / deg;
    const double c = (1.914602 - 0.004817 * t - 0.000014 * t * t) * std::sin(mr) +
                     (0.019993 - 0.000101 * t) * std::sin(2 * mr) + 0.000289 * std::sin(3 * mr);
    a.true_lon_deg = std::fmod(l0 + c, 360.0);
    a.obliq_deg = 23.439291 - 0.0130042 * t - 1.64e-7 * t * t + 5.04e-7 * t * t * t;
    const double lam = (a.true_lon_deg - 0.00569) / deg;
    const double eps = a.obliq_deg / deg;
    a.ra_deg = std::atan2(std::cos(eps) * std::sin(lam), std::cos(lam)) * deg;
    a.dec_deg = std::asin(std::sin(eps) * std::sin(lam)) * deg;
    return a;
}

// A spread of instants over 1901-2099: a fixed pseudo-random sequence (no seeding from time).
struct instant {
    int32_t y, m, d, h, mi, s;
};
std::vector<instant> spread_of_instants(int count) {
    std::vector<instant> out;
    uint32_t state = 12345u;
    auto next = [&state](uint32_t mod) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int32_t>((state >> 8) % mod);
    };
    static const int32_t mlen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int k = 0; k < count; ++k) {
        const int32_t y = 1901 + next(199);
        const int32_t m = 1 + next(12);
        out.push_back({y, m, 1 + next(static_cast<uint32_t>(mlen[m - 1])), next(24), next(60), next(60)});
    }
    // The ends of the range and the fixed epoch of the field-line run.
    out.push_back({1901, 1, 1, 0, 0, 0});
    out.push_back({2099, 12, 31, 23, 59, 59});
    out.push_back({2005, 3, 5, 20, 36, 0});
    return out;
}

using test_support::expect_stops;
using test_support::stop_case;


const char* const sun_1900_lines =
    " *** Ruzadedu/cp_gei_sun_dir: year =  1900\n"
    " *** Ruzadedu/cp_gei_sun_dir: year must be >1900 and <2099\n";
const char* const sun_stop = "*** Ruzadedu/cp_gei_sun_dir: year must be >1900 and <2099";

// ---------------------------------------------------------------------------------------------
// Pole table and dipole direction
// ---------------------------------------------------------------------------------------------

// The rows the description of the table gives, which must be the table's rows exactly.
TEST(PoleTable, GivenRowsAreInTheTable) {
    const struct { int32_t row, year; float lat, lon; } given[] = {
        {1, 1900, 78.68f, -68.79f},   {2, 1901, 78.68f, -68.78f},   {11, 1910, 78.66f, -68.72f},
        {21, 1920, 78.63f, -68.38f},  {31, 1930, 78.60f, -68.26f},  {41, 1940, 78.55f, -68.51f},
        {51, 1950, 78.55f, -68.85f},  {61, 1960, 78.58f, -69.47f},  {66, 1965, 78.60f, -69.85f},
        {67, 1966, 78.61f, -69.92f},  {68, 1967, 78.62f, -69.98f},  {69, 1968, 78.64f, -70.05f},
        {70, 1969, 78.65f, -70.11f},  {71, 1970, 78.66f, -70.18f},  {72, 1965, 78.53f, -69.85f},
        {73, 1966, 78.55f, -69.92f},  {74, 1967, 78.56f, -69.98f},  {75, 1968, 78.57f, -70.05f},
        {76, 1969, 78.58f, -70.11f},  {77, 1970, 78.59f, -70.18f},  {78, 1971, 78.61f, -70.24f},
        {87, 1980, 78.81f, -70.76f},  {97, 1990, 79.14f, -71.13f},  {107, 2000, 79.54f, -71.57f},
        {112, 2005, 79.75f, -71.81f}, {117, 2010, 80.02f, -72.21f}, {122, 2015, 80.31f, -72.61f},
        {127, 2020, 80.59f, -72.68f}, {131, 2024, 80.79f, -72.65f}, {132, 2025, 80.84f, -72.64f},
    };
    ASSERT_EQ(detail::dipole_pole_count(), 132);
    for (const auto& g : given) {
        int32_t kyear = 0;
        float lat = junk, lon = junk;
        detail::dipole_pole_row(g.row, kyear, lat, lon);
        EXPECT_EQ(kyear, g.year) << "row " << g.row;
        EXPECT_EQ(lat, g.lat) << "row " << g.row;
        EXPECT_EQ(lon, g.lon) << "row " << g.row;
    }
    // Layout: 1900-1970 then 1965-2025, one row per year; the overlap has equal longitudes.
    for (int32_t i = 1; i <= 132; ++i) {
        int32_t kyear = 0;
        float lat, lon;
        detail::dipole_pole_row(i, kyear, lat, lon);
        EXPECT_EQ(kyear, i <= 71 ? 1899 + i : 1893 + i) << "row " << i;
        EXPECT_GT(lat, 78.0f);
        EXPECT_LT(lat, 81.0f);
        if (i >= 66 && i <= 71) {
            int32_t k2;
            float lat2, lon2;
            detail::dipole_pole_row(i + 6, k2, lat2, lon2);
            EXPECT_EQ(lon, lon2) << "row " << i;
        }
    }
}

const char* const warn_fmt = " * RUZADEDU/cp_geo_dipole_dir: Warning! year=%s [1900-2025] only, result for %s\n";
std::string dipole_warning(const char* given, const char* used) {
    char buf[200];
    std::snprintf(buf, sizeof buf, warn_fmt, given, used);
    return buf;
}

// Pole latitude and longitude read back from the unit vector, against the interpolation worked
// by hand. Tolerance 1e-4 deg: the latitude near 80 deg carries one float rounding (8e-6 deg), the
// float cosine of a 10-degree colatitude moves it by up to about 2e-5 deg, and 3.141593 for pi
// by 1e-6 deg.
TEST(DipoleDirection, InterpolatedPole) {
    const struct { int32_t year, doy; double lat, lon; const char* warned; } cases[] = {
        {2005, 64, 79.75 + 0.05 * 64 / 365.25, -71.81 - 0.07 * 64 / 365.25, ""},
        {1969, 365, 78.65 + 0.01 * 365 / 365.25, -70.11 - 0.07 * 365 / 365.25, ""},  // below the step
        {1970, 1, 78.59 + 0.02 * 1 / 365.25, -70.18 - 0.06 * 1 / 365.25, ""},        // above it
        {1967, 100, 78.62 + 0.02 * 100 / 365.25, -69.98 - 0.07 * 100 / 365.25, ""},  // rows 68-69
        {1965, 0, 78.60, -69.85, ""},                                                 // row 66, not 72
        {2000, 0, 79.54, -71.57, ""},
        {1901, 200, 78.68, -68.78 + 0.01 * 200 / 365.25, ""},
        {2024, 366, 80.79 + 0.05 * 366 / 365.25, -72.65 + 0.01 * 366 / 365.25, ""},  // a bit past 2025
        {1900, 182, 78.68, -68.79 + 0.01 * 182 / 365.25, "1900/1900"},
        {850, 182, 78.68, -68.79 + 0.01 * 182 / 365.25, "0850/1900"},
        {-5, 10, 78.68, -68.79 + 0.01 * 10 / 365.25, "****/1900"},
        {2025, 1, 80.84, -72.64, "2025/2025"},
        {2025, 300, 80.84, -72.64, "2025/2025"},
        {2100, 7, 80.84, -72.64, "2100/2025"},
        {12345, 7, 80.84, -72.64, "****/2025"},
    };
    for (const auto& c : cases) {
        float d1 = junk, d2 = junk, d3 = junk;
        const std::string out = test_support::capture_stdout([&] { cp_geo_dipole_dir(c.year, c.doy, d1, d2, d3); });
        std::string want;
        if (*c.warned) {
            const std::string w = c.warned;
            want = dipole_warning(w.substr(0, 4).c_str(), w.substr(5).c_str());
        }
        EXPECT_EQ(out, want) << c.year;
        const v3 d = vec(d1, d2, d3);
        EXPECT_NEAR(std::sqrt(dot(d, d)), 1.0, 1e-6) << c.year;
        EXPECT_NEAR(std::asin(d.z) * deg, c.lat, 1e-4) << c.year << "/" << c.doy;
        EXPECT_NEAR(std::atan2(d.y, d.x) * deg, c.lon, 1e-4) << c.year << "/" << c.doy;
    }
}

TEST(DipoleDirection, From2025OnTheResultIsThe2025RowWhateverTheDay) {
    float a1, a2, a3, b1, b2, b3, c1, c2, c3;
    test_support::capture_stdout([&] {
        cp_geo_dipole_dir(2025, 1, a1, a2, a3);
        cp_geo_dipole_dir(2025, 366, b1, b2, b3);
        cp_geo_dipole_dir(2100, 180, c1, c2, c3);
    });
    EXPECT_TRUE(a1 == b1 && a2 == b2 && a3 == b3);
    EXPECT_TRUE(a1 == c1 && a2 == c2 && a3 == c3);
}

// ---------------------------------------------------------------------------------------------
// Sun direction and sidereal time
// ---------------------------------------------------------------------------------------------

TEST(SunDirection, YearRange) {
    float g = junk, l = junk, r = junk, d = junk, o = junk;
    cp_gei_sun_dir(1901, 1, 0, 0, 0, g, l, r, d, o);
    EXPECT_NE(g, junk);
    cp_gei_sun_dir(2099, 365, 23, 59, 59, g, l, r, d, o);
    EXPECT_NE(g, junk);

    const struct { int32_t year; const char* out; } cases[] = {
        {1900, sun_1900_lines},
        {2100, " *** Ruzadedu/cp_gei_sun_dir: year =  2100\n"
               " *** Ruzadedu/cp_gei_sun_dir: year must be >1900 and <2099\n"},
    };
    for (const auto& c : cases) {
        g = l = r = d = o = junk;
        expect_stops({"sun year", [&] { cp_gei_sun_dir(c.year, 1, 0, 0, 0, g, l, r, d, o); }, c.out, sun_stop});
        // No output is written.
        EXPECT_TRUE(g == junk && l == junk && r == junk && d == junk && o == junk) << c.year;
    }
}

// The ephemeris' own remainder by 360 gives the very bits of std::fmod: on the arguments of every
// 7th minute of 1901-2099, and on values next to multiples of 360, zeros, negatives and extremes.
TEST(SunDirection, RemainderSameBitsAsFmod) {
    auto same = [](double x) {
        const double a = detail::sun_fmod_360(x), b = std::fmod(x, 360.0);
        return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    };
    for (int64_t k = 0; k < 199LL * 366 * 1440; k += 7) {
        const double fday = static_cast<double>((k % 1440) * 60) / 86400.0;
        const double dj = static_cast<double>(k / 1440 + 1) - 0.5 + fday;
        ASSERT_TRUE(same(0.9856473354 * dj + 279.690983 + 360.0 * fday + 180.0)) << k;
        ASSERT_TRUE(same(0.9856473354 * dj + 279.696678)) << k;
        ASSERT_TRUE(same(0.985600267 * dj + 358.475845)) << k;
    }
    for (double m = -1e6; m <= 1e6; m += 1.0) {
        const double x = 360.0 * m;
        ASSERT_TRUE(same(x) && same(std::nextafter(x, 1e300)) && same(std::nextafter(x, -1e300))) << m;
        ASSERT_TRUE(same(x + 359.99999999999) && same(x + 1e-9)) << m;
    }
    for (double x : {0.0, -0.0, 1e-300, -1e-300, 359.99999999999994, 360.0, -360.0, 720.0, 1e14, 1e15, -1e15, 9.9e14,
                     1e300, -1e300, HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        ASSERT_TRUE(same(x)) << x;
    }
}

// 1 January 2000 at 12:00 UT is day number 36525.0 and t = 1 century, worked by hand:
// gst = mod(0.9856473354*36525 + 279.690983 + 180 + 180, 360) = 280.4599085 deg and
// obliq = 23.45229 - 0.0130125 = 23.4392775 deg. Tolerance: the float results (gst near 4.9 rad,
// ulp 4.8e-7 rad) and the 9-digit radians-per-degree constant, about 3e-5 deg together.
TEST(SunDirection, HandWorkedJ2000) {
    float g, l, r, d, o;
    cp_gei_sun_dir(2000, 1, 12, 0, 0, g, l, r, d, o);
    EXPECT_NEAR(in_deg(g), 280.4599085, 5e-5);
    EXPECT_NEAR(in_deg(o), 23.4392775, 5e-5);
}

// Against the almanac formulas for instants spread over 1901-2099. Both are truncated series of
// the same theory, each stated good to about 0.01 deg, which is the tolerance (the UT-for-TT
// shortcut adds under 0.003 deg).
TEST(SunDirection, AgainstAlmanac) {
    double worst_gst = 0, worst_lon = 0, worst_ra = 0, worst_dec = 0, worst_obl = 0;
    for (const instant& i : spread_of_instants(2000)) {
        int32_t idoy;
        cv_date_to_doty(i.y, i.m, i.d, idoy);
        float g, l, r, d, o;
        cp_gei_sun_dir(i.y, idoy, i.h, i.mi, i.s, g, l, r, d, o);
        const almanac_sun a = almanac(i.y, i.m, i.d, i.h, i.mi, i.s);
        const std::string at = std::to_string(i.y) + "-" + std::to_string(i.m) + "-" + std::to_string(i.d);
        ASSERT_GE(g, 0.0f) << at;
        ASSERT_LT(in_deg(g), 360.0) << at;
        worst_gst = std::max(worst_gst, std::fabs(angle_diff_deg(in_deg(g), a.gmst_deg)));
        worst_lon = std::max(worst_lon, std::fabs(angle_diff_deg(in_deg(l), a.true_lon_deg)));
        worst_ra = std::max(worst_ra, std::fabs(angle_diff_deg(in_deg(r), a.ra_deg)));
        worst_dec = std::max(worst_dec, std::fabs(in_deg(d) - a.dec_deg));
        worst_obl = std::max(worst_obl, std::fabs(in_deg(o) - a.obliq_deg));
    }
    EXPECT_LT(worst_gst, 0.01);
    EXPECT_LT(worst_lon, 0.01);
    EXPECT_LT(worst_ra, 0.01);
    EXPECT_LT(worst_dec, 0.01);
    // Two linear fits of the mean obliquity, 1e-4 deg apart at most over two centuries.
    EXPECT_LT(worst_obl, 1e-4);
}

// The ecliptic longitude is not brought back into 0..2pi: just after the March equinox of 2005
// (20 March, 12:33 UT) it lies a little above 2pi, and a few days later below it again.
TEST(SunDirection, LongitudeAboveTwoPiAfterMarchEquinox) {
    float g, l, r, d, o;
    cp_gei_sun_dir(2005, 80, 0, 0, 0, g, l, r, d, o);  // 21 March
    EXPECT_GT(l, 2.0f * 3.1415927f);
    EXPECT_NEAR(in_deg(l) - 360.0, almanac(2005, 3, 21, 0, 0, 0).true_lon_deg, 0.01);
    cp_gei_sun_dir(2005, 85, 0, 0, 0, g, l, r, d, o);  // 26 March
    EXPECT_GT(l, 0.0f);
    EXPECT_LT(in_deg(l), 10.0);
}

// ---------------------------------------------------------------------------------------------
// Time-parameter state
// ---------------------------------------------------------------------------------------------

// A plain transcription of the setter, step by step through the public routines, to show that the
// shortcuts taken by cp_time_param (the dipole kept for the same day, the sine and cosine of the
// obliquity taken from the ephemeris) change no bit.
snapshot plain_time_param(int32_t iyear, int32_t imonth, int32_t iday, int32_t ih, int32_t im, int32_t is) {
    snapshot s{};
    int32_t idoy;
    cv_date_to_doty(iyear, imonth, iday, idoy);
    auto& [sgst, cgst, gst, slong, srasn, sdecl, obliq] = s.r00;
    auto& [gs1, gs2, gs3, gm1, gm2, gm3, ge1, ge2, ge3, gr1, gr2, gr3] = s.r01;
    auto& [ps1, ps2, ps3, gd1, gd2, gd3, pe1, pe2, pe3, pr1, pr2, pr3] = s.r02;
    cp_geo_dipole_dir(iyear, idoy, gd1, gd2, gd3);
    const float qd12 = std::sqrt(gd1 * gd1 + gd2 * gd2);
    cp_gei_sun_dir(iyear, idoy, ih, im, is, gst, slong, srasn, sdecl, obliq);
    gs1 = std::cos(srasn) * std::cos(sdecl);
    gs2 = std::sin(srasn) * std::cos(sdecl);
    gs3 = std::sin(sdecl);
    sgst = std::sin(gst);
    cgst = std::cos(gst);
    ge1 = 0.0f;
    ge2 = -std::sin(obliq);
    ge3 = std::cos(obliq);
    gr1 = 0.121695526f;
    gr2 = -0.42440268f;
    gr3 = 0.89725834f;
    gm1 = cgst * gd1 - sgst * gd2;
    gm2 = sgst * gd1 + cgst * gd2;
    gm3 = gd3;
    const float qm12 = std::sqrt(gm1 * gm1 + gm2 * gm2);
    // Structured bindings are not captured by every compiler: the lambda takes them by name.
    auto to_geo = [cg = cgst, sg = sgst](float a1, float a2, float a3, float& b1, float& b2, float& b3) {
        b1 = cg * a1 + sg * a2;
        b2 = cg * a2 - sg * a1;
        b3 = a3;
    };
    to_geo(gs1, gs2, gs3, ps1, ps2, ps3);
    to_geo(ge1, ge2, ge3, pe1, pe2, pe3);
    to_geo(gr1, gr2, gr3, pr1, pr2, pr3);
    auto crs = [](float a1, float a2, float a3, float b1, float b2, float b3, float& c1, float& c2, float& c3) {
        c1 = a2 * b3 - a3 * b2;
        c2 = a3 * b1 - a1 * b3;
        c3 = a1 * b2 - a2 * b1;
    };
    auto norm = [](float a1, float a2, float a3) { return std::sqrt(a1 * a1 + a2 * a2 + a3 * a3); };
    auto over = [](float a1, float a2, float a3, float r, float& c1, float& c2, float& c3) {
        c1 = a1 / r;
        c2 = a2 / r;
        c3 = a3 / r;
    };
    auto& r03 = s.r03; auto& r04 = s.r04; auto& r05 = s.r05; auto& r06 = s.r06;
    crs(gm1, gm2, gm3, gs1, gs2, gs3, r03.gmgs1, r03.gmgs2, r03.gmgs3);
    const float rgmgs = norm(r03.gmgs1, r03.gmgs2, r03.gmgs3);
    crs(ge1, ge2, ge3, gs1, gs2, gs3, r03.gegs1, r03.gegs2, r03.gegs3);
    crs(gr1, gr2, gr3, gs1, gs2, gs3, r04.grgs1, r04.grgs2, r04.grgs3);
    const float rgrgs = norm(r04.grgs1, r04.grgs2, r04.grgs3);
    crs(gr1, gr2, gr3, ge1, ge2, ge3, r04.grge1, r04.grge2, r04.grge3);
    crs(gd1, gd2, gd3, ps1, ps2, ps3, r05.gdps1, r05.gdps2, r05.gdps3);
    const float rgdps = norm(r05.gdps1, r05.gdps2, r05.gdps3);
    crs(pe1, pe2, pe3, ps1, ps2, ps3, r06.peps1, r06.peps2, r06.peps3);
    crs(pr1, pr2, pr3, ps1, ps2, ps3, r06.prps1, r06.prps2, r06.prps3);
    const float rprps = norm(r06.prps1, r06.prps2, r06.prps3);
    s.r07 = {gm1 * gm3 / qm12, gm2 * gm3 / qm12, -qm12, -gm2 / qm12, gm1 / qm12, 0.0f};
    auto& r08 = s.r08;
    over(r03.gmgs1, r03.gmgs2, r03.gmgs3, rgmgs, r08.yeism1, r08.yeism2, r08.yeism3);
    crs(r08.yeism1, r08.yeism2, r08.yeism3, gm1, gm2, gm3, r08.xeism1, r08.xeism2, r08.xeism3);
    auto& r09 = s.r09;
    r09.yeigm1 = r08.yeism1;
    r09.yeigm2 = r08.yeism2;
    r09.yeigm3 = r08.yeism3;
    crs(gs1, gs2, gs3, r09.yeigm1, r09.yeigm2, r09.yeigm3, r09.zeigm1, r09.zeigm2, r09.zeigm3);
    auto& r10 = s.r10;
    over(r04.grgs1, r04.grgs2, r04.grgs3, rgrgs, r10.yeigq1, r10.yeigq2, r10.yeigq3);
    crs(gs1, gs2, gs3, r10.yeigq1, r10.yeigq2, r10.yeigq3, r10.zeigq1, r10.zeigq2, r10.zeigq3);
    auto& r11 = s.r11;
    r11.stetq = (r04.grge1 * gs1 + r04.grge2 * gs2 + r04.grge3 * gs3) / rgrgs;
    r11.ctetq = std::sqrt(1.0f - r11.stetq * r11.stetq);
    r11.smu = gd1 * ps1 + gd2 * ps2 + gd3 * ps3;
    r11.cmu = std::sqrt(1.0f - r11.smu * r11.smu);
    r11.cdze = (ge1 * gm1 + ge2 * gm2 + ge3 * gm3) / rgmgs;
    r11.sdze = (ge1 * r03.gmgs1 + ge2 * r03.gmgs2 + ge3 * r03.gmgs3) / rgmgs;
    const float q = qd12 * rgdps;
    r11.cphi = (gd1 * gd3 * ps1 + gd2 * gd3 * ps2 - (gd1 * gd1 + gd2 * gd2) * ps3) / q;
    r11.sphi = (gd2 * ps1 - gd1 * ps2) / q;
    s.r12 = {gd3 * gd1 / qd12, gd3 * gd2 / qd12, -(gd2 / qd12) * gd2 - (gd1 / qd12) * gd1,
             -gd2 / qd12,      gd1 / qd12,       0.0f};
    auto& r13 = s.r13;
    over(r05.gdps1, r05.gdps2, r05.gdps3, rgdps, r13.yeosm1, r13.yeosm2, r13.yeosm3);
    crs(r13.yeosm1, r13.yeosm2, r13.yeosm3, gd1, gd2, gd3, r13.xeosm1, r13.xeosm2, r13.xeosm3);
    auto& r14 = s.r14;
    r14.yeogm1 = r13.yeosm1;
    r14.yeogm2 = r13.yeosm2;
    r14.yeogm3 = r13.yeosm3;
    crs(ps1, ps2, ps3, r14.yeogm1, r14.yeogm2, r14.yeogm3, r14.zeogm1, r14.zeogm2, r14.zeogm3);
    auto& r15 = s.r15;
    over(r06.prps1, r06.prps2, r06.prps3, rprps, r15.yeogq1, r15.yeogq2, r15.yeogq3);
    crs(ps1, ps2, ps3, r15.yeogq1, r15.yeogq2, r15.yeogq3, r15.zeogq1, r15.zeogq2, r15.zeogq3);
    return s;
}

TEST(TimeParam, SameBitsAsAPlainTranscription) {
    // Instants of one day in a row (the dipole is kept), then a spread that changes day and year
    // at every call, then the first day again.
    std::vector<instant> seq;
    for (int32_t mi = 0; mi < 1440; mi += 7) seq.push_back({2005, 3, 5, mi / 60, mi % 60, 13});
    for (const instant& i : spread_of_instants(500)) seq.push_back(i);
    seq.push_back({2005, 3, 5, 20, 36, 0});
    seq.push_back({2005, 3, 6, 20, 36, 0});
    seq.push_back({2006, 3, 5, 20, 36, 0});
    seq.push_back({2005, 3, 5, 20, 36, 0});
    for (const instant& i : seq) {
        snapshot got, want;
        // Years after 2024 write the dipole warning in both.
        test_support::capture_stdout([&] {
            cp_time_param(i.y, i.m, i.d, i.h, i.mi, i.s);
            got = take_snapshot();
            want = plain_time_param(i.y, i.m, i.d, i.h, i.mi, i.s);
        });
        ASSERT_TRUE(same_bits(got, want)) << i.y << "-" << i.m << "-" << i.d << " " << i.h << ":" << i.mi;
    }
}

// The sun's GEO direction without the records (the solar events sample it so) is the one that
// cp_time_param stores, bit for bit, and leaves the records alone: for instants a minute apart
// (the same century terms several times in a row) and for a spread that changes them at every call,
// each asked after a cp_time_param call of another instant.
TEST(TimeParam, SunGeoDirectionWithoutTheRecords) {
    std::vector<instant> seq;
    for (int32_t mi = 0; mi < 1440; mi += 1) seq.push_back({2005, 3, 5, mi / 60, mi % 60, 0});
    for (const instant& i : spread_of_instants(500)) seq.push_back(i);
    for (const instant& i : seq) {
        if (i.y > 2024) continue;  // no dipole warning
        int32_t idoy;
        cv_date_to_doty(i.y, i.m, i.d, idoy);
        cp_time_param(i.y, i.m, i.d, i.h, i.mi, i.s);
        const snapshot want = take_snapshot();
        cp_time_param(1901 + (2024 - i.y), 13 - i.m, 1, 23 - i.h, 59 - i.mi, 0);
        const snapshot other = take_snapshot();
        float ps1 = junk, ps2 = junk, ps3 = junk;
        detail::sun_geo_direction(i.y, idoy, i.h, i.mi, i.s, ps1, ps2, ps3);
        const float z = detail::sun_geo_z(i.y, idoy, i.h, i.mi, i.s);
        const std::string at = std::to_string(i.y) + "-" + std::to_string(i.m) + "-" + std::to_string(i.d) + " " +
                               std::to_string(i.h) + ":" + std::to_string(i.mi);
        ASSERT_EQ(std::memcmp(&ps1, &want.r02.ps1, sizeof ps1), 0) << at;
        ASSERT_EQ(std::memcmp(&ps2, &want.r02.ps2, sizeof ps2), 0) << at;
        ASSERT_EQ(std::memcmp(&ps3, &want.r02.ps3, sizeof ps3), 0) << at;
        ASSERT_EQ(std::memcmp(&z, &want.r02.ps3, sizeof z), 0) << at;
        ASSERT_TRUE(same_bits(take_snapshot(), other)) << at;
    }
}

TEST(TimeParam, FieldLineEpoch) {
    reset_records();
    cp_time_param(2005, 3, 5, 20, 36, 0);
    float d1, d2, d3, g, l, r, d, o;
    cp_geo_dipole_dir(2005, 64, d1, d2, d3);  // day of year 64
    cp_gei_sun_dir(2005, 64, 20, 36, 0, g, l, r, d, o);
    EXPECT_TRUE(timp02.gd1 == d1 && timp02.gd2 == d2 && timp02.gd3 == d3);
    EXPECT_TRUE(timp00.gst == g && timp00.slong == l && timp00.srasn == r && timp00.sdecl == d && timp00.obliq == o);
    // The sun direction of the records against the almanac (right ascension near -14 deg,
    // declination near -6 deg on 5 March).
    const almanac_sun a = almanac(2005, 3, 5, 20, 36, 0);
    EXPECT_NEAR(in_deg(std::atan2(timp01.gs2, timp01.gs1)), a.ra_deg, 0.01);
    EXPECT_NEAR(in_deg(std::asin(timp01.gs3)), a.dec_deg, 0.01);
}

// Every axis triad of every frame, in GEI and in GEO, is orthonormal and right-handed, and the
// angle members are the projections they stand for. Tolerance 2e-6: each component carries a few
// float roundings (relative 6e-8 each) from the trigonometry, two cross products, a square root
// and a division; 2e-6 is about 30 of them, and a single wrong sign or swapped member is off by
// order 1.
TEST(TimeParam, AxisTriadsOrthonormal) {
    constexpr double tol = 2e-6;
    for (const instant& i : spread_of_instants(600)) {
        test_support::capture_stdout([&] { cp_time_param(i.y, i.m, i.d, i.h, i.mi, i.s); });
        const std::string at = std::to_string(i.y) + "-" + std::to_string(i.m) + "-" + std::to_string(i.d) + " " +
                               std::to_string(i.h) + ":" + std::to_string(i.mi);
        const auto& a = timp01;
        const auto& p = timp02;
        const v3 gs = vec(a.gs1, a.gs2, a.gs3), gm = vec(a.gm1, a.gm2, a.gm3), ge = vec(a.ge1, a.ge2, a.ge3);
        const v3 ps = vec(p.ps1, p.ps2, p.ps3), gd = vec(p.gd1, p.gd2, p.gd3), pe = vec(p.pe1, p.pe2, p.pe3);
        const v3 gegs = vec(timp03.gegs1, timp03.gegs2, timp03.gegs3);
        const v3 peps = vec(timp06.peps1, timp06.peps2, timp06.peps3);
        const v3 xeima = vec(timp07.xeima1, timp07.xeima2, timp07.xeima3);
        const v3 yeima = vec(timp07.yeima1, timp07.yeima2, timp07.yeima3);
        const v3 xeism = vec(timp08.xeism1, timp08.xeism2, timp08.xeism3);
        const v3 yeism = vec(timp08.yeism1, timp08.yeism2, timp08.yeism3);
        const v3 yeigm = vec(timp09.yeigm1, timp09.yeigm2, timp09.yeigm3);
        const v3 zeigm = vec(timp09.zeigm1, timp09.zeigm2, timp09.zeigm3);
        const v3 yeigq = vec(timp10.yeigq1, timp10.yeigq2, timp10.yeigq3);
        const v3 zeigq = vec(timp10.zeigq1, timp10.zeigq2, timp10.zeigq3);
        const v3 xeoma = vec(timp12.xeoma1, timp12.xeoma2, timp12.xeoma3);
        const v3 yeoma = vec(timp12.yeoma1, timp12.yeoma2, timp12.yeoma3);
        const v3 xeosm = vec(timp13.xeosm1, timp13.xeosm2, timp13.xeosm3);
        const v3 yeosm = vec(timp13.yeosm1, timp13.yeosm2, timp13.yeosm3);
        const v3 yeogm = vec(timp14.yeogm1, timp14.yeogm2, timp14.yeogm3);
        const v3 zeogm = vec(timp14.zeogm1, timp14.zeogm2, timp14.zeogm3);
        const v3 yeogq = vec(timp15.yeogq1, timp15.yeogq2, timp15.yeogq3);
        const v3 zeogq = vec(timp15.zeogq1, timp15.zeogq2, timp15.zeogq3);
        const struct { const char* name; v3 x, y, z; } triads[] = {
            {"MAG in GEI", xeima, yeima, gm},   {"SM in GEI", xeism, yeism, gm},   {"GSM in GEI", gs, yeigm, zeigm},
            {"GSE in GEI", gs, gegs, ge},       {"GSEQ in GEI", gs, yeigq, zeigq}, {"MAG in GEO", xeoma, yeoma, gd},
            {"SM in GEO", xeosm, yeosm, gd},    {"GSM in GEO", ps, yeogm, zeogm},  {"GSE in GEO", ps, peps, pe},
            {"GSEQ in GEO", ps, yeogq, zeogq},
        };
        for (const auto& t : triads) {
            ASSERT_NEAR(dot(t.x, t.x), 1.0, tol) << t.name << " " << at;
            ASSERT_NEAR(dot(t.y, t.y), 1.0, tol) << t.name << " " << at;
            ASSERT_NEAR(dot(t.z, t.z), 1.0, tol) << t.name << " " << at;
            ASSERT_NEAR(dot(t.x, t.y), 0.0, tol) << t.name << " " << at;
            ASSERT_NEAR(dot(t.y, t.z), 0.0, tol) << t.name << " " << at;
            ASSERT_NEAR(dot(t.z, t.x), 0.0, tol) << t.name << " " << at;
            ASSERT_LT(dist(cross(t.x, t.y), t.z), tol) << t.name << " right-handed " << at;
        }
        // The MAG y axis is perpendicular to the common z axis of GEI and GEO.
        ASSERT_EQ(yeima.z, 0.0);
        ASSERT_EQ(yeoma.z, 0.0);
        // Angle members: the projections they stand for, and unit sine-cosine pairs.
        const auto& t = timp11;
        ASSERT_NEAR(t.sdze, dot(yeigm, ge), tol) << at;
        ASSERT_NEAR(t.cdze, dot(zeigm, ge), tol) << at;
        ASSERT_NEAR(t.stetq, dot(zeigq, gegs), tol) << at;
        ASSERT_NEAR(t.sphi, dot(yeosm, xeoma), tol) << at;
        ASSERT_NEAR(t.cphi, dot(yeosm, yeoma), tol) << at;
        ASSERT_NEAR(t.smu, dot(gd, ps), tol) << at;
        for (const auto& [s, c] : {std::pair{t.stetq, t.ctetq}, std::pair{t.sdze, t.cdze},
                                   std::pair{t.smu, t.cmu}, std::pair{t.sphi, t.cphi}}) {
            ASSERT_NEAR(static_cast<double>(s) * static_cast<double>(s) + static_cast<double>(c) * static_cast<double>(c), 1.0, 1e-5) << at;
        }
        // GEO is GEI turned by gst about the common z axis.
        ASSERT_TRUE(p.ps3 == a.gs3 && p.pe3 == a.ge3 && p.pr3 == a.gr3 && a.gm3 == p.gd3) << at;
        const double turn = angle_diff_deg(in_deg(std::atan2(a.gs2, a.gs1)), in_deg(std::atan2(p.ps2, p.ps1)));
        ASSERT_NEAR(angle_diff_deg(turn, in_deg(timp00.gst)), 0.0, 1e-4) << at;
        ASSERT_EQ(timp00.sgst, std::sin(timp00.gst));
        ASSERT_EQ(timp00.cgst, std::cos(timp00.gst));
    }
}

// Dipole tilt: at the June solstice of 2005, when the sun stands over the pole's meridian (about
// 16:48 UT), the northern dipole axis leans towards the sun by the declination (23.44 deg) plus
// the pole's colatitude (10.23 deg); at the December solstice, 12 hours of sidereal turn later,
// away from it by as much. Tolerance 0.1 deg: the sun is within a degree of the pole's meridian,
// which moves the tilt by under 0.01 deg, and the declination is 23.43-23.44 on those days.
TEST(TimeParam, DipoleTiltAngle) {
    const struct { int32_t m, d, h, mi; double want_deg; } cases[] = {
        {6, 21, 16, 48, 23.44 + 10.227},
        {12, 21, 4, 48, -(23.44 + 10.239)},
    };
    for (const auto& c : cases) {
        cp_time_param(2005, c.m, c.d, c.h, c.mi, 0);
        float diptan = junk;
        g_gsm_dipole_tilt_angle(diptan);
        EXPECT_NEAR(in_deg(diptan), c.want_deg, 0.1) << c.m;
        EXPECT_NEAR(diptan, std::asin(timp11.smu), 1e-6) << c.m;
    }
}

TEST(TimeParam, Variants) {
    // cp_time_param2(0, 0.0) is 1 January 1950 at 00:00:00; cp_time_param3(0, 12.0) is
    // 1 January 2000 at 12:00:00.
    cp_time_param(1950, 1, 1, 0, 0, 0);
    const snapshot a = take_snapshot();
    reset_records();
    cp_time_param2(0, 0.0f);
    EXPECT_TRUE(same_bits(take_snapshot(), a));

    cp_time_param(2000, 1, 1, 12, 0, 0);
    const snapshot b = take_snapshot();
    reset_records();
    cp_time_param3(0, 12.0f);
    EXPECT_TRUE(same_bits(take_snapshot(), b));

    // The decimal hour is truncated to the second, its sign ignored and whole days removed.
    const struct { float h; int32_t ih, im, is; } hours[] = {
        {20.6f, 20, 36, 0}, {-20.6f, 20, 36, 0}, {44.75f, 20, 45, 0}, {20.75005f, 20, 45, 0}};
    for (const auto& k : hours) {
        cp_time_param(2005, 3, 5, k.ih, k.im, k.is);
        const snapshot c = take_snapshot();
        reset_records();
        cp_time_param2(20152, k.h);
        EXPECT_TRUE(same_bits(take_snapshot(), c)) << k.h;
    }

    const struct { int32_t n; float h; } cases[] = {{-18262, 0.0f}, {-1, 23.5f}, {366, 6.25f}, {1890, 20.6f}, {36524, 1.0f}};
    for (const auto& k : cases) {
        snapshot s2, s3;
        test_support::capture_stdout([&] {  // 2099 writes the dipole warning
            reset_records();
            cp_time_param3(k.n, k.h);
            s3 = take_snapshot();
            reset_records();
            cp_time_param2(k.n + 18262, k.h);
            s2 = take_snapshot();
        });
        EXPECT_TRUE(same_bits(s2, s3)) << k.n;
    }
}

TEST(TimeParam, GettersBeforeAnySetterGiveZeros) {
    reset_records();  // the state of a program that has set no instant yet
    float v[6];
    for (float& x : v) x = junk;
    g_gei_sun_param(v[0], v[1], v[2], v[3], v[4]);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(v[k], 0.0f);
    using getter6 = void (*)(float&, float&, float&, float&, float&, float&);
    for (getter6 g : {getter6{g_gei_geo_sun_dir}, getter6{g_gei_geo_sun_rot}, getter6{g_gei_geo_ecliptic_dir},
                      getter6{g_gei_geo_dipole_dir}}) {
        for (float& x : v) x = junk;
        g(v[0], v[1], v[2], v[3], v[4], v[5]);
        for (float x : v) EXPECT_EQ(x, 0.0f);
    }
    float diptan = junk;
    g_gsm_dipole_tilt_angle(diptan);
    EXPECT_EQ(diptan, 0.0f);
}

TEST(TimeParam, GettersCopyTheirMembers) {
    reset_records();
    timp00 = {1, 2, 3, 4, 5, 6, 7};
    timp01 = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    timp02 = {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42};
    timp11.smu = 0.5f;
    timp11.cmu = 0.5f;
    using f6 = std::array<float, 6>;
    f6 v;
    float w[5];
    g_gei_sun_param(w[0], w[1], w[2], w[3], w[4]);
    EXPECT_EQ((std::array<float, 5>{w[0], w[1], w[2], w[3], w[4]}), (std::array<float, 5>{3, 4, 5, 6, 7}));
    g_gei_geo_sun_dir(v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_EQ(v, (f6{11, 12, 13, 31, 32, 33}));
    g_gei_geo_dipole_dir(v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_EQ(v, (f6{14, 15, 16, 34, 35, 36}));
    g_gei_geo_ecliptic_dir(v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_EQ(v, (f6{17, 18, 19, 37, 38, 39}));
    g_gei_geo_sun_rot(v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_EQ(v, (f6{20, 21, 22, 40, 41, 42}));
    float diptan = junk;
    g_gsm_dipole_tilt_angle(diptan);
    EXPECT_EQ(diptan, std::atan2(0.5f, 0.5f));
}

TEST(TimeParam, Refusals) {
    const std::string w1900 = dipole_warning("1900", "1900") + sun_1900_lines;
    const std::string w2100 = dipole_warning("2100", "2025") +
                              " *** Ruzadedu/cp_gei_sun_dir: year =  2100\n"
                              " *** Ruzadedu/cp_gei_sun_dir: year must be >1900 and <2099\n";
    const stop_case cases[] = {
        {"1900: dipole warning, then the sun refuses", [] { cp_time_param(1900, 6, 1, 0, 0, 0); }, w1900.c_str(),
         sun_stop},
        {"2100", [] { cp_time_param(2100, 1, 1, 0, 0, 0); }, w2100.c_str(), sun_stop},
        {"1899", [] { cp_time_param(1899, 6, 1, 0, 0, 0); },
         " *** Ruzadedu/cp_leap_year: iyear=  1899\n"
         " *** Ruzadedu/cp_leap_year: iyear must be > 1900\n",
         "*** Ruzadedu/cp_leap_year: iyear must be > 1900"},
        {"2001-02-29", [] { cp_time_param(2001, 2, 29, 0, 0, 0); },
         " *** Ruzadedu/cv_date_to_doty: iday=  29\n"
         " *** Ruzadedu/cv_date_to_doty: this month has only 28 days\n",
         "*** Ruzadedu: error iday in cv_date_to_doty"},
        {"variant 2 after 3000", [] { cp_time_param2(383870, 0.0f); },
         " *** Ruzadedu/cv_jul1950_to_date: jd50=  383870\n"
         " *** Ruzadedu/cv_jul1950_to_date: jd50 leads year > 3000\n",
         "*** Ruzadedu/cv_jul1950_to_date: jd50 leads year > 3000"},
        {"variant 3 before 1950", [] { cp_time_param3(-18263, 1.0f); },
         " *** Ruzadedu/cv_doty_to_date: idoy=  0\n"
         " *** Ruzadedu/cv_doty_to_date: idoy must be > 0\n",
         "*** Ruzadedu/cv_doty_to_date: idoy must be > 0"},
        {"variant 2 in 2100", [] { cp_time_param2(54787, 1.0f); }, w2100.c_str(), sun_stop},
    };
    for (const auto& c : cases) expect_stops(c);
}

// After 2024 the dipole warning is written at every call, also for the same day again.
TEST(TimeParam, DipoleWarningAtEveryCall) {
    const std::string out = test_support::capture_stdout([] {
        cp_time_param(2030, 7, 1, 0, 0, 0);
        cp_time_param(2030, 7, 1, 0, 1, 0);
    });
    EXPECT_EQ(out, dipole_warning("2030", "2025") + dipole_warning("2030", "2025"));
    EXPECT_NE(timp01.gs1, 0.0f);
}

}  // namespace
