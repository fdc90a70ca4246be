// Time parameters: the process-wide records of one instant (timp00 to timp15), their setters and
// getters, the sun ephemeris and the geomagnetic dipole direction.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "ruzadedu.h"
#include "runtime.h"
#include "sun_ephemeris.h"

namespace ruzadedu {

// ---------------------------------------------------------------------------------------------
// Time-parameter records: the instant of the last successful setter call, all zero at start
// ---------------------------------------------------------------------------------------------

timp00_rec timp00{};
timp01_rec timp01{};
timp02_rec timp02{};
timp03_rec timp03{};
timp04_rec timp04{};
timp05_rec timp05{};
timp06_rec timp06{};
timp07_rec timp07{};
timp08_rec timp08{};
timp09_rec timp09{};
timp10_rec timp10{};
timp11_rec timp11{};
timp12_rec timp12{};
timp13_rec timp13{};
timp14_rec timp14{};
timp15_rec timp15{};

// ---------------------------------------------------------------------------------------------
// Geomagnetic dipole direction
// ---------------------------------------------------------------------------------------------

namespace {

struct pole_row {
    std::int32_t kyear;  // year of the row
    float rlat;          // geographic latitude of the northern geomagnetic pole, degrees
    float rlon;          // its geographic east longitude, degrees (negative is west)
};

// Northern geomagnetic (centred-dipole) pole, one row per year, in two blocks searched in this
// order: rows 1-71 the years 1900-1970, rows 72-132 the years 1965-2025 (1965-1970 twice, with
// different latitudes and equal longitudes).
// Source: public pole positions derived from the IGRF (International Geomagnetic Reference Field)
// dipole coefficients g10, g11, h11: colatitude acos(-g10/B0), east longitude atan2(-h11, -g11).
// Rows 72-132: IGRF-13 coefficients interpolated to 1 January of each year (2020-25 secular
// variation after 2020), geocentric latitude. Rows 1-71: the 5-yearly pole positions published
// with IGRF-13 (WGS-84 geodetic latitude), linear in between; both rounded to 0.01 degree.
static constexpr pole_row pole_table[] = {
    // rows 1-10
    {1900, 78.68f, -68.79f},
    {1901, 78.68f, -68.78f},
    {1902, 78.68f, -68.77f},
    {1903, 78.68f, -68.77f},
    {1904, 78.68f, -68.76f},
    {1905, 78.68f, -68.75f},
    {1906, 78.68f, -68.74f},
    {1907, 78.67f, -68.74f},
    {1908, 78.67f, -68.73f},
    {1909, 78.66f, -68.73f},
    // rows 11-20
    {1910, 78.66f, -68.72f},
    {1911, 78.66f, -68.69f},
    {1912, 78.65f, -68.66f},
    {1913, 78.65f, -68.63f},
    {1914, 78.64f, -68.60f},
    {1915, 78.64f, -68.57f},
    {1916, 78.64f, -68.53f},
    {1917, 78.64f, -68.49f},
    {1918, 78.63f, -68.46f},
    {1919, 78.63f, -68.42f},
    // rows 21-30
    {1920, 78.63f, -68.38f},
    {1921, 78.63f, -68.36f},
    {1922, 78.63f, -68.34f},
    {1923, 78.62f, -68.31f},
    {1924, 78.62f, -68.29f},
    {1925, 78.62f, -68.27f},
    {1926, 78.62f, -68.27f},
    {1927, 78.61f, -68.27f},
    {1928, 78.61f, -68.26f},
    {1929, 78.60f, -68.26f},
    // rows 31-40
    {1930, 78.60f, -68.26f},
    {1931, 78.59f, -68.28f},
    {1932, 78.59f, -68.30f},
    {1933, 78.58f, -68.32f},
    {1934, 78.58f, -68.34f},
    {1935, 78.57f, -68.36f},
    {1936, 78.57f, -68.39f},
    {1937, 78.56f, -68.42f},
    {1938, 78.56f, -68.45f},
    {1939, 78.55f, -68.48f},
    // rows 41-50
    {1940, 78.55f, -68.51f},
    {1941, 78.55f, -68.51f},
    {1942, 78.55f, -68.52f},
    {1943, 78.55f, -68.52f},
    {1944, 78.55f, -68.53f},
    {1945, 78.55f, -68.53f},
    {1946, 78.55f, -68.59f},
    {1947, 78.55f, -68.66f},
    {1948, 78.55f, -68.72f},
    {1949, 78.55f, -68.79f},
    // rows 51-60
    {1950, 78.55f, -68.85f},
    {1951, 78.55f, -68.91f},
    {1952, 78.55f, -68.97f},
    {1953, 78.54f, -69.04f},
    {1954, 78.54f, -69.10f},
    {1955, 78.54f, -69.16f},
    {1956, 78.55f, -69.22f},
    {1957, 78.56f, -69.28f},
    {1958, 78.56f, -69.35f},
    {1959, 78.57f, -69.41f},
    // rows 61-70
    {1960, 78.58f, -69.47f},
    {1961, 78.58f, -69.55f},
    {1962, 78.59f, -69.62f},
    {1963, 78.59f, -69.70f},
    {1964, 78.60f, -69.77f},
    {1965, 78.60f, -69.85f},
    {1966, 78.61f, -69.92f},
    {1967, 78.62f, -69.98f},
    {1968, 78.64f, -70.05f},
    {1969, 78.65f, -70.11f},
    // rows 71-80
    {1970, 78.66f, -70.18f},
    {1965, 78.53f, -69.85f},
    {1966, 78.55f, -69.92f},
    {1967, 78.56f, -69.98f},
    {1968, 78.57f, -70.05f},
    {1969, 78.58f, -70.11f},
    {1970, 78.59f, -70.18f},
    {1971, 78.61f, -70.24f},
    {1972, 78.63f, -70.29f},
    {1973, 78.65f, -70.35f},
    // rows 81-90
    {1974, 78.67f, -70.41f},
    {1975, 78.69f, -70.47f},
    {1976, 78.71f, -70.53f},
    {1977, 78.73f, -70.58f},
    {1978, 78.76f, -70.64f},
    {1979, 78.78f, -70.70f},
    {1980, 78.81f, -70.76f},
    {1981, 78.84f, -70.79f},
    {1982, 78.87f, -70.81f},
    {1983, 78.91f, -70.84f},
    // rows 91-100
    {1984, 78.94f, -70.87f},
    {1985, 78.97f, -70.90f},
    {1986, 79.01f, -70.94f},
    {1987, 79.04f, -70.99f},
    {1988, 79.07f, -71.03f},
    {1989, 79.11f, -71.08f},
    {1990, 79.14f, -71.13f},
    {1991, 79.18f, -71.18f},
    {1992, 79.21f, -71.24f},
    {1993, 79.25f, -71.30f},
    // rows 101-110
    {1994, 79.29f, -71.36f},
    {1995, 79.32f, -71.42f},
    {1996, 79.37f, -71.45f},
    {1997, 79.41f, -71.48f},
    {1998, 79.46f, -71.51f},
    {1999, 79.50f, -71.54f},
    {2000, 79.54f, -71.57f},
    {2001, 79.58f, -71.62f},
    {2002, 79.63f, -71.66f},
    {2003, 79.67f, -71.71f},
    // rows 111-120
    {2004, 79.71f, -71.76f},
    {2005, 79.75f, -71.81f},
    {2006, 79.80f, -71.88f},
    {2007, 79.86f, -71.96f},
    {2008, 79.91f, -72.05f},
    {2009, 79.96f, -72.13f},
    {2010, 80.02f, -72.21f},
    {2011, 80.08f, -72.29f},
    {2012, 80.13f, -72.37f},
    {2013, 80.19f, -72.45f},
    // rows 121-130
    {2014, 80.25f, -72.53f},
    {2015, 80.31f, -72.61f},
    {2016, 80.37f, -72.63f},
    {2017, 80.42f, -72.64f},
    {2018, 80.48f, -72.65f},
    {2019, 80.53f, -72.67f},
    {2020, 80.59f, -72.68f},
    {2021, 80.64f, -72.67f},
    {2022, 80.69f, -72.66f},
    {2023, 80.74f, -72.66f},
    // rows 131-132
    {2024, 80.79f, -72.65f},
    {2025, 80.84f, -72.64f},
};
static constexpr std::int32_t pole_count = static_cast<std::int32_t>(std::size(pole_table));
static_assert(pole_count == 132);

constexpr std::int32_t first_table_year = 1900;
constexpr std::int32_t last_table_year = 2025;

// Index (0-based) of the row the search of cp_geo_dipole_dir selects for a year of the table: the
// first row i in table order with kyear(i) <= iy < kyear(i + 1); -1 when none does (2025).
constexpr std::int32_t search_pole_row(std::int32_t iy) {
    for (std::int32_t i = 0; i < pole_count - 1; ++i) {
        if (pole_table[i].kyear <= iy && iy < pole_table[i + 1].kyear) return i;
    }
    return -1;
}

// The same search done once for every year 1900..2025 when the program is built.
struct pole_row_index {
    std::int32_t row[last_table_year - first_table_year + 1];
};
constexpr pole_row_index make_pole_row_index() {
    pole_row_index index{};
    for (std::int32_t iy = first_table_year; iy <= last_table_year; ++iy) {
        index.row[iy - first_table_year] = search_pole_row(iy);
    }
    return index;
}
static constexpr pole_row_index pole_row_of_year = make_pole_row_index();
static_assert(pole_row_of_year.row[1965 - first_table_year] == 65);  // first block decides 1965
static_assert(pole_row_of_year.row[1970 - first_table_year] == 76);  // second block decides 1970
static_assert(pole_row_of_year.row[2025 - first_table_year] == -1);

}  // namespace

namespace detail {

// Read access to the pole table for the tests: row i counted from 1.
std::int32_t dipole_pole_count() { return pole_count; }
void dipole_pole_row(std::int32_t i, std::int32_t& kyear, float& rlat, float& rlon) {
    rt::check_index(i, 1, pole_count, "pole_table");
    kyear = pole_table[i - 1].kyear;
    rlat = pole_table[i - 1].rlat;
    rlon = pole_table[i - 1].rlon;
}

}  // namespace detail

// Direction of the geomagnetic dipole axis in GEO.
// Given:    iyear       year, four digits; the table covers 1900 to 2025
//           idoy        day of the year, 1 is 1 January (not validated)
// Returned: d1, d2, d3  GEO components of the unit vector towards the northern geomagnetic pole
// Notes:    The pole is interpolated linearly by idoy/365.25 between the row of the year and the
//           next (idoy itself, not idoy - 1, kept on purpose). A year up to 1900 or from 2025 on
//           writes a warning line on standard output and is computed as 1900 (still interpolated
//           by the day) or as the 2025 row. The first block of the table decides the years
//           1965-1969 and the second 1970-2024, so the latitude steps down at the start of 1970.
void cp_geo_dipole_dir(std::int32_t iyear, std::int32_t idoy, float& d1, float& d2, float& d3) {
    std::int32_t iy = iyear;
    float alat = 0.0f;
    float alon = 0.0f;
    if (iyear < 1901) {
        rt::write_formatted(6, "(' * RUZADEDU/cp_geo_dipole_dir: Warning! year=',i4.4, ' [1900-2025] only, result for ',i4.4)",
                            {iyear, std::int32_t{1900}});
        iy = 1900;
        alat = 78.68f;
        alon = -68.79f;
    }
    if (iyear > 2024) {
        rt::write_formatted(6, "(' * RUZADEDU/cp_geo_dipole_dir: Warning! year=',i4.4, ' [1900-2025] only, result for ',i4.4)",
                            {iyear, std::int32_t{2025}});
        iy = 2025;
        alat = 80.84f;
        alon = -72.64f;
    }
    const std::int32_t i = pole_row_of_year.row[iy - first_table_year];
    if (i >= 0) {
        const pole_row& a = pole_table[i];
        const pole_row& b = pole_table[i + 1];
        const float year = static_cast<float>(idoy) / 365.25f + static_cast<float>(iy) - static_cast<float>(a.kyear);
        alat = a.rlat + (b.rlat - a.rlat) * year;
        alon = a.rlon + (b.rlon - a.rlon) * year;
    }
    const float clat = (90.0f - alat) * 3.141593f / 180.0f;
    const float clon = alon * 3.141593f / 180.0f;
    t_sph_to_car(1.0f, clat, clon, d1, d2, d3);
}

// ---------------------------------------------------------------------------------------------
// Sun direction and sidereal time
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float pi = 3.1415927f;
constexpr float pisd = 0.017453292f;  // radians per degree

// The 64-bit remainder of x by 360 with the sign of x: the same bits as std::fmod(x, 360.0), in a
// tenth of its instructions. For |x| < 1e15 every step is exact: 360*q is an integer below 2^53, and
// x - 360*q is a multiple of ulp(x) no larger than |x|. The rounded quotient can only be one too
// large in magnitude (when x/360 lies within an ulp of an integer), which the second step mends.
inline double fmod_360(double x) {
    if (!(std::fabs(x) < 1e15)) return std::fmod(x, 360.0);
    double q = std::trunc(x / 360.0);
    double r = x - 360.0 * q;
    if (x >= 0.0 ? r < 0.0 : r > 0.0) {
        q = (x >= 0.0) ? q - 1.0 : q + 1.0;
        r = x - 360.0 * q;
    }
    if (r == 0.0) return std::copysign(0.0, x);  // fmod keeps the sign of a zero result
    return r;
}

// Day number dj (days since noon of 31 December 1899) and day fraction fday of an instant, 64-bit.
inline void day_number(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im, std::int32_t is,
                       double& dj, double& fday) {
    // Seconds of the day summed in 32-bit integers (cut to 32 bits as wrapping hardware would).
    const std::int32_t secs = static_cast<std::int32_t>(static_cast<std::int64_t>(ih) * 3600 +
                                                        static_cast<std::int64_t>(im) * 60 + is);
    fday = static_cast<double>(secs) / 86400.0;
    const std::int32_t days = static_cast<std::int32_t>(static_cast<std::int64_t>(365) * (iyear - 1900) +
                                                        (iyear - 1901) / 4 + idoy);
    dj = static_cast<double>(days) - 0.5 + fday;
}

// The terms of the ephemeris that depend only on the Julian century t: the obliquity, its sine and
// cosine, and the correction subtracted from the longitude, with the t they were formed for.
struct century_terms {
    float t = std::numeric_limits<float>::quiet_NaN();  // equal to no t: nothing formed yet
    float obliq = 0.0f, sob = 0.0f, cob = 0.0f, pre = 0.0f;

    // Forms the terms for tt, unless they are already those of tt.
    void set(float tt) {
        if (tt == t) return;
        t = tt;
        obliq = (23.45229f - 0.0130125f * t) * pisd;
        sob = std::sin(obliq);
        cob = std::cos(obliq);
        pre = (0.0055686f - 0.0000025f * t) * pisd;
    }
};

// The ephemeris from the day number to the declination, with what the right ascension reads next.
// This step and the whole ephemeris below are inlined into each caller (a call costs cp_time_param
// some 5% more instructions).
struct sun_declination {
    float slong;          // ecliptic longitude, radians
    float slp, cosd, sc;  // corrected longitude, cosine and tangent of the declination
    float sdec;           // declination, radians
};
[[gnu::always_inline]] inline sun_declination declination(double dj, century_terms& century) {
    sun_declination d;
    const double vl = fmod_360(0.9856473354 * dj + 279.696678);  // mean longitude, degrees
    const float t = static_cast<float>(dj / 36525.0);              // Julian centuries
    const float g = static_cast<float>(fmod_360(0.985600267 * dj + 358.475845)) * pisd;
    // Not brought back into 0..2pi: kept on purpose.
    d.slong =
        ((1.91946f - 0.004789f * t) * std::sin(g) + static_cast<float>(vl) + 0.020094f * std::sin(2.0f * g)) * pisd;
    century.set(t);
    d.slp = d.slong - century.pre;
    const float sind = century.sob * std::sin(d.slp);
    d.cosd = std::sqrt(1.0f - sind * sind);
    d.sc = sind / d.cosd;
    d.sdec = std::atan(d.sc);
    return d;
}

// The sun ephemeris proper, for a year already checked. The obliquity, with its sine and cosine,
// is left in `century`.
[[gnu::always_inline]] inline void sun_ephemeris(std::int32_t iyear, std::int32_t idoy, std::int32_t ih,
                                                 std::int32_t im, std::int32_t is, century_terms& century,
                                                 float& gst, float& slong, float& sra, float& sdec) {
    double dj, fday;
    day_number(iyear, idoy, ih, im, is, dj, fday);
    gst = static_cast<float>(fmod_360(0.9856473354 * dj + 279.690983 + 360.0 * fday + 180.0)) * pisd;
    const sun_declination d = declination(dj, century);
    slong = d.slong;
    sdec = d.sdec;
    sra = pi - std::atan2(century.cob / century.sob * d.sc, -std::cos(d.slp) / d.cosd);
}

// The sun's unit vector in GEI, the sine and cosine of the sidereal time, and the sun's unit
// vector in GEO, as cp_time_param forms them from the ephemeris.
struct sun_directions {
    float gs1, gs2, gs3;
    float sgst, cgst;
    float ps1, ps2, ps3;
};
inline sun_directions directions(float gst, float srasn, float sdecl) {
    sun_directions s;
    s.gs1 = std::cos(srasn) * std::cos(sdecl);
    s.gs2 = std::sin(srasn) * std::cos(sdecl);
    s.gs3 = std::sin(sdecl);
    s.sgst = std::sin(gst);
    s.cgst = std::cos(gst);
    s.ps1 = s.cgst * s.gs1 + s.sgst * s.gs2;
    s.ps2 = s.cgst * s.gs2 - s.sgst * s.gs1;
    s.ps3 = s.gs3;
    return s;
}

[[noreturn]] void refuse_sun_year(std::int32_t iyear) {
    rt::write_list(6, {"*** Ruzadedu/cp_gei_sun_dir: year = ", iyear});
    rt::write_list(6, {"*** Ruzadedu/cp_gei_sun_dir: year must be >1900 and <2099"});
    rt::refuse("*** Ruzadedu/cp_gei_sun_dir: year must be >1900 and <2099");
}

// Century terms of the last instant given to cp_time_param, detail::sun_geo_direction or
// detail::sun_geo_z. The century t is a 32-bit value that moves in steps of its ulp: about 6
// minutes of time from 2000 on, 3 from 1950, 1.5 from 1925, and down to seconds in 1901, so that
// instants close in time form the terms once in many calls. The terms depend on t alone, and the
// memo is keyed on its exact value (-0 and +0 give the same terms): no bit changes.
century_terms last_century;

}  // namespace

namespace detail {

void sun_geo_direction(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im, std::int32_t is,
                       float& ps1, float& ps2, float& ps3) {
    float gst, slong, srasn, sdecl;
    sun_ephemeris(iyear, idoy, ih, im, is, last_century, gst, slong, srasn, sdecl);
    const sun_directions s = directions(gst, srasn, sdecl);
    ps1 = s.ps1;
    ps2 = s.ps2;
    ps3 = s.ps3;
}

float sun_geo_z(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im, std::int32_t is) {
    double dj, fday;
    day_number(iyear, idoy, ih, im, is, dj, fday);
    return std::sin(declination(dj, last_century).sdec);
}

double sun_fmod_360(double x) { return fmod_360(x); }

}  // namespace detail

// Sun direction in GEI, Greenwich mean sidereal time and obliquity of the ecliptic.
// Given:    iyear       year, 1901 to 2099
//           idoy        day of the year, 1 is 1 January (not validated)
//           ih, im, is  universal time (not validated)
// Returned: gst         Greenwich mean sidereal time, radians, 0..2pi
//           slong       ecliptic longitude of the sun, radians (not reduced: may lie a little
//                       above 2pi for about two days after the March equinox)
//           sra         right ascension of the sun, radians
//           sdec        declination of the sun, radians
//           obliq       obliquity of the ecliptic, radians
// Notes:    The day number and the day fraction are 64-bit, the remainders taken in 64 bits with
//           the sign of the dividend; every later step is 32-bit, in the order written. A year
//           outside 1901..2099 writes two lines and stops the run; no output is written then.
void cp_gei_sun_dir(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im, std::int32_t is,
                    float& gst, float& slong, float& sra, float& sdec, float& obliq) {
    if (iyear < 1901 || iyear > 2099) refuse_sun_year(iyear);
    century_terms century;
    sun_ephemeris(iyear, idoy, ih, im, is, century, gst, slong, sra, sdec);
    obliq = century.obliq;
}

// ---------------------------------------------------------------------------------------------
// Time-parameter state
// ---------------------------------------------------------------------------------------------

namespace {

// Day of year of the last cp_time_param call (kept, read nowhere else).
std::int32_t saved_idoy = 0;

// Dipole direction of the last (year, day) given to cp_time_param for a year that
// cp_geo_dipole_dir computes without a warning: a sequence of instants of one day reuses it.
struct dipole_memo {
    bool valid = false;
    std::int32_t iyear = 0;
    std::int32_t idoy = 0;
    float d1 = 0.0f, d2 = 0.0f, d3 = 0.0f;
};
dipole_memo last_dipole;

}  // namespace

// Sets the instant read by the transformations and getters: fills timp00 to timp15.
// Given:    iyear, imonth, iday  date (iyear 1901 to 2099)
//           ih, im, is           universal time: hours, minutes, seconds
// Returned: (none; the records timp00 to timp15)
// Notes:    32-bit arithmetic in the order written; every member is stored as soon as it is
//           computed. Date errors stop the run in cv_date_to_doty, a year outside 1901..2099 in
//           cp_gei_sun_dir; a year after 2024 gives the dipole warning. The consistency checks
//           stop at once with "*** Ruzadedu error <tag>" and nothing else written; the records
//           then hold a mix of the new and the old instant.
void cp_time_param(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t ih,
                   std::int32_t im, std::int32_t is) {
    std::int32_t idoy = 0;
    cv_date_to_doty(iyear, imonth, iday, idoy);
    saved_idoy = idoy;

    // Dipole in GEO. The memo gives exactly what the call would give, and is used only where the
    // call would write nothing.
    float gd1, gd2, gd3;
    if (last_dipole.valid && last_dipole.iyear == iyear && last_dipole.idoy == idoy) {
        gd1 = last_dipole.d1;
        gd2 = last_dipole.d2;
        gd3 = last_dipole.d3;
    } else {
        cp_geo_dipole_dir(iyear, idoy, gd1, gd2, gd3);
        if (iyear >= 1901 && iyear <= 2024) last_dipole = {true, iyear, idoy, gd1, gd2, gd3};
    }
    timp02.gd1 = gd1;
    timp02.gd2 = gd2;
    timp02.gd3 = gd3;
    const float qd12 = std::sqrt(gd1 * gd1 + gd2 * gd2);

    // Sun ephemeris, and the sun's direction in GEI and GEO.
    if (iyear < 1901 || iyear > 2099) refuse_sun_year(iyear);
    const century_terms& century = last_century;
    float gst, slong, srasn, sdecl;
    sun_ephemeris(iyear, idoy, ih, im, is, last_century, gst, slong, srasn, sdecl);
    timp00.gst = gst;
    timp00.slong = slong;
    timp00.srasn = srasn;
    timp00.sdecl = sdecl;
    timp00.obliq = century.obliq;
    const sun_directions sun = directions(gst, srasn, sdecl);
    const float gs1 = sun.gs1;
    const float gs2 = sun.gs2;
    const float gs3 = sun.gs3;
    timp01.gs1 = gs1;
    timp01.gs2 = gs2;
    timp01.gs3 = gs3;
    const float sgst = sun.sgst;
    const float cgst = sun.cgst;
    timp00.sgst = sgst;
    timp00.cgst = cgst;

    // Ecliptic north pole: -sin(obliq) and cos(obliq) are the sob and cob of the ephemeris.
    const float ge1 = 0.0f;
    const float ge2 = -century.sob;
    const float ge3 = century.cob;
    timp01.ge1 = ge1;
    timp01.ge2 = ge2;
    timp01.ge3 = ge3;

    // Sun's rotation axis: a fixed direction.
    const float gr1 = 0.121695526f;
    const float gr2 = -0.42440268f;
    const float gr3 = 0.89725834f;
    timp01.gr1 = gr1;
    timp01.gr2 = gr2;
    timp01.gr3 = gr3;

    // GEO to GEI for the dipole.
    const float gm1 = cgst * gd1 - sgst * gd2;
    const float gm2 = sgst * gd1 + cgst * gd2;
    const float gm3 = gd3;
    timp01.gm1 = gm1;
    timp01.gm2 = gm2;
    timp01.gm3 = gm3;
    const float qm12 = std::sqrt(gm1 * gm1 + gm2 * gm2);

    // GEI to GEO for the sun direction, the ecliptic pole and the rotation axis.
    const float ps1 = sun.ps1;
    const float ps2 = sun.ps2;
    const float ps3 = sun.ps3;
    timp02.ps1 = ps1;
    timp02.ps2 = ps2;
    timp02.ps3 = ps3;
    const float pe1 = cgst * ge1 + sgst * ge2;
    const float pe2 = cgst * ge2 - sgst * ge1;
    const float pe3 = ge3;
    timp02.pe1 = pe1;
    timp02.pe2 = pe2;
    timp02.pe3 = pe3;
    const float pr1 = cgst * gr1 + sgst * gr2;
    const float pr2 = cgst * gr2 - sgst * gr1;
    const float pr3 = gr3;
    timp02.pr1 = pr1;
    timp02.pr2 = pr2;
    timp02.pr3 = pr3;

    // Cross products, a x b = (a2 b3 - a3 b2, a3 b1 - a1 b3, a1 b2 - a2 b1).
    const float gmgs1 = gm2 * gs3 - gm3 * gs2;
    const float gmgs2 = gm3 * gs1 - gm1 * gs3;
    const float gmgs3 = gm1 * gs2 - gm2 * gs1;
    timp03.gmgs1 = gmgs1;
    timp03.gmgs2 = gmgs2;
    timp03.gmgs3 = gmgs3;
    const float rgmgs = std::sqrt(gmgs1 * gmgs1 + gmgs2 * gmgs2 + gmgs3 * gmgs3);
    const float gegs1 = ge2 * gs3 - ge3 * gs2;
    const float gegs2 = ge3 * gs1 - ge1 * gs3;
    const float gegs3 = ge1 * gs2 - ge2 * gs1;
    timp03.gegs1 = gegs1;
    timp03.gegs2 = gegs2;
    timp03.gegs3 = gegs3;
    const float grgs1 = gr2 * gs3 - gr3 * gs2;
    const float grgs2 = gr3 * gs1 - gr1 * gs3;
    const float grgs3 = gr1 * gs2 - gr2 * gs1;
    timp04.grgs1 = grgs1;
    timp04.grgs2 = grgs2;
    timp04.grgs3 = grgs3;
    const float rgrgs = std::sqrt(grgs1 * grgs1 + grgs2 * grgs2 + grgs3 * grgs3);
    const float grge1 = gr2 * ge3 - gr3 * ge2;
    const float grge2 = gr3 * ge1 - gr1 * ge3;
    const float grge3 = gr1 * ge2 - gr2 * ge1;
    timp04.grge1 = grge1;
    timp04.grge2 = grge2;
    timp04.grge3 = grge3;
    const float gdps1 = gd2 * ps3 - gd3 * ps2;
    const float gdps2 = gd3 * ps1 - gd1 * ps3;
    const float gdps3 = gd1 * ps2 - gd2 * ps1;
    timp05.gdps1 = gdps1;
    timp05.gdps2 = gdps2;
    timp05.gdps3 = gdps3;
    const float rgdps = std::sqrt(gdps1 * gdps1 + gdps2 * gdps2 + gdps3 * gdps3);
    timp06.peps1 = pe2 * ps3 - pe3 * ps2;
    timp06.peps2 = pe3 * ps1 - pe1 * ps3;
    timp06.peps3 = pe1 * ps2 - pe2 * ps1;
    const float prps1 = pr2 * ps3 - pr3 * ps2;
    const float prps2 = pr3 * ps1 - pr1 * ps3;
    const float prps3 = pr1 * ps2 - pr2 * ps1;
    timp06.prps1 = prps1;
    timp06.prps2 = prps2;
    timp06.prps3 = prps3;
    const float rprps = std::sqrt(prps1 * prps1 + prps2 * prps2 + prps3 * prps3);

    // MAG in GEI.
    if (qm12 < 1e-30f) rt::refuse("*** Ruzadedu error qm12");
    timp07.xeima1 = gm1 * gm3 / qm12;
    timp07.xeima2 = gm2 * gm3 / qm12;
    timp07.xeima3 = -qm12;
    timp07.yeima1 = -gm2 / qm12;
    timp07.yeima2 = gm1 / qm12;
    timp07.yeima3 = 0.0f;

    // SM in GEI.
    if (rgmgs < 1e-30f) rt::refuse("*** Ruzadedu error rgmgs");
    const float yeism1 = gmgs1 / rgmgs;
    const float yeism2 = gmgs2 / rgmgs;
    const float yeism3 = gmgs3 / rgmgs;
    timp08.yeism1 = yeism1;
    timp08.yeism2 = yeism2;
    timp08.yeism3 = yeism3;
    timp08.xeism1 = yeism2 * gm3 - yeism3 * gm2;
    timp08.xeism2 = yeism3 * gm1 - yeism1 * gm3;
    timp08.xeism3 = yeism1 * gm2 - yeism2 * gm1;

    // GSM in GEI.
    timp09.yeigm1 = yeism1;
    timp09.yeigm2 = yeism2;
    timp09.yeigm3 = yeism3;
    timp09.zeigm1 = gs2 * yeism3 - gs3 * yeism2;
    timp09.zeigm2 = gs3 * yeism1 - gs1 * yeism3;
    timp09.zeigm3 = gs1 * yeism2 - gs2 * yeism1;

    // GSEQ in GEI.
    if (rgrgs < 1e-30f) rt::refuse("*** Ruzadedu error rgrgs");
    const float yeigq1 = grgs1 / rgrgs;
    const float yeigq2 = grgs2 / rgrgs;
    const float yeigq3 = grgs3 / rgrgs;
    timp10.yeigq1 = yeigq1;
    timp10.yeigq2 = yeigq2;
    timp10.yeigq3 = yeigq3;
    timp10.zeigq1 = gs2 * yeigq3 - gs3 * yeigq2;
    timp10.zeigq2 = gs3 * yeigq1 - gs1 * yeigq3;
    timp10.zeigq3 = gs1 * yeigq2 - gs2 * yeigq1;

    // Angles between the frames.
    const float stetq = (grge1 * gs1 + grge2 * gs2 + grge3 * gs3) / rgrgs;
    timp11.stetq = stetq;
    timp11.ctetq = std::sqrt(1.0f - stetq * stetq);
    const float smu = gd1 * ps1 + gd2 * ps2 + gd3 * ps3;
    timp11.smu = smu;
    timp11.cmu = std::sqrt(1.0f - smu * smu);
    const float cdze = (ge1 * gm1 + ge2 * gm2 + ge3 * gm3) / rgmgs;
    const float sdze = (ge1 * gmgs1 + ge2 * gmgs2 + ge3 * gmgs3) / rgmgs;
    timp11.cdze = cdze;
    timp11.sdze = sdze;
    if (std::fabs(sdze * sdze + cdze * cdze - 1.0f) > 1e-4f) rt::refuse("*** Ruzadedu error 3");
    const float q = qd12 * rgdps;
    if (q < 1e-30f) rt::refuse("*** Ruzadedu error q");
    const float cphi = (gd1 * gd3 * ps1 + gd2 * gd3 * ps2 - (gd1 * gd1 + gd2 * gd2) * ps3) / q;
    const float sphi = (gd2 * ps1 - gd1 * ps2) / q;
    timp11.cphi = cphi;
    timp11.sphi = sphi;
    if (std::fabs(sphi * sphi + cphi * cphi - 1.0f) > 1e-4f) rt::refuse("*** Ruzadedu error 4");

    // MAG in GEO.
    if (qd12 < 1e-30f) rt::refuse("*** Ruzadedu error qd12");
    timp12.yeoma1 = -gd2 / qd12;
    timp12.yeoma2 = gd1 / qd12;
    timp12.yeoma3 = 0.0f;
    timp12.xeoma1 = gd3 * gd1 / qd12;
    timp12.xeoma2 = gd3 * gd2 / qd12;
    timp12.xeoma3 = -(gd2 / qd12) * gd2 - (gd1 / qd12) * gd1;

    // SM and GSM in GEO.
    if (rgdps < 1e-30f) rt::refuse("*** Ruzadedu error rgdps");
    const float yeosm1 = gdps1 / rgdps;
    const float yeosm2 = gdps2 / rgdps;
    const float yeosm3 = gdps3 / rgdps;
    timp13.yeosm1 = yeosm1;
    timp13.yeosm2 = yeosm2;
    timp13.yeosm3 = yeosm3;
    timp13.xeosm1 = yeosm2 * gd3 - yeosm3 * gd2;
    timp13.xeosm2 = yeosm3 * gd1 - yeosm1 * gd3;
    timp13.xeosm3 = yeosm1 * gd2 - yeosm2 * gd1;
    timp14.yeogm1 = yeosm1;
    timp14.yeogm2 = yeosm2;
    timp14.yeogm3 = yeosm3;
    timp14.zeogm1 = ps2 * yeosm3 - ps3 * yeosm2;
    timp14.zeogm2 = ps3 * yeosm1 - ps1 * yeosm3;
    timp14.zeogm3 = ps1 * yeosm2 - ps2 * yeosm1;

    // GSEQ in GEO.
    if (rprps < 1e-30f) rt::refuse("*** Ruzadedu error rprps");
    const float yeogq1 = prps1 / rprps;
    const float yeogq2 = prps2 / rprps;
    const float yeogq3 = prps3 / rprps;
    timp15.yeogq1 = yeogq1;
    timp15.yeogq2 = yeogq2;
    timp15.yeogq3 = yeogq3;
    timp15.zeogq1 = ps2 * yeogq3 - ps3 * yeogq2;
    timp15.zeogq2 = ps3 * yeogq1 - ps1 * yeogq3;
    timp15.zeogq3 = ps1 * yeogq2 - ps2 * yeogq1;
}

// Sets the instant from a day count since 1950 and a decimal hour.
// Given:    jd1950   days since 1 January 1950 (day 0), up to 31 December 3000
//           houday   decimal hour of universal time (sign ignored, whole days removed, truncated
//                    to the second)
// Returned: (none; the records timp00 to timp15)
// Notes:    Converts with cv_jul1950_to_date and cv_dech_to_hms, then calls cp_time_param, and
//           inherits the limits and messages of all three.
void cp_time_param2(std::int32_t jd1950, float houday) {
    std::int32_t iyear = 0, imonth = 0, iday = 0, ih = 0, im = 0, is = 0;
    cv_jul1950_to_date(jd1950, iyear, imonth, iday);
    cv_dech_to_hms(houday, ih, im, is);
    cp_time_param(iyear, imonth, iday, ih, im, is);
}

// Sets the instant from a day count since 2000 and a decimal hour.
// Given:    jd2000   days since 1 January 2000 (day 0)
//           houday   decimal hour of universal time, as for cp_time_param2
// Returned: (none; the records timp00 to timp15)
// Notes:    Converts with cv_jul2000_to_date and cv_dech_to_hms, then calls cp_time_param.
void cp_time_param3(std::int32_t jd2000, float houday) {
    std::int32_t iyear = 0, imonth = 0, iday = 0, ih = 0, im = 0, is = 0;
    cv_jul2000_to_date(jd2000, iyear, imonth, iday);
    cv_dech_to_hms(houday, ih, im, is);
    cp_time_param(iyear, imonth, iday, ih, im, is);
}

// Sidereal time and sun ephemeris of the last instant set.
// Returned: gmst   Greenwich mean sidereal time, radians
//           slon   ecliptic longitude of the sun, radians
//           sras   right ascension of the sun, radians
//           sdec   declination of the sun, radians
//           obli   obliquity of the ecliptic, radians
// Notes:    Reads timp00; zeros before any setter call.
void g_gei_sun_param(float& gmst, float& slon, float& sras, float& sdec, float& obli) {
    gmst = timp00.gst;
    slon = timp00.slong;
    sras = timp00.srasn;
    sdec = timp00.sdecl;
    obli = timp00.obliq;
}

// Sun direction of the last instant set.
// Returned: sxgei, sygei, szgei  unit vector towards the sun in GEI
//           sxgeo, sygeo, szgeo  the same in GEO
// Notes:    Reads timp01 and timp02; zeros before any setter call.
void g_gei_geo_sun_dir(float& sxgei, float& sygei, float& szgei, float& sxgeo, float& sygeo, float& szgeo) {
    sxgei = timp01.gs1;
    sygei = timp01.gs2;
    szgei = timp01.gs3;
    sxgeo = timp02.ps1;
    sygeo = timp02.ps2;
    szgeo = timp02.ps3;
}

// Sun's rotation axis of the last instant set.
// Returned: rxgei, rygei, rzgei  unit vector of the axis in GEI (a fixed direction)
//           rxgeo, rygeo, rzgeo  the same in GEO
// Notes:    Reads timp01 and timp02; zeros before any setter call.
void g_gei_geo_sun_rot(float& rxgei, float& rygei, float& rzgei, float& rxgeo, float& rygeo, float& rzgeo) {
    rxgei = timp01.gr1;
    rygei = timp01.gr2;
    rzgei = timp01.gr3;
    rxgeo = timp02.pr1;
    rygeo = timp02.pr2;
    rzgeo = timp02.pr3;
}

// Ecliptic north pole of the last instant set.
// Returned: exgei, eygei, ezgei  unit vector of the pole in GEI
//           exgeo, eygeo, ezgeo  the same in GEO
// Notes:    Reads timp01 and timp02; zeros before any setter call.
void g_gei_geo_ecliptic_dir(float& exgei, float& eygei, float& ezgei, float& exgeo, float& eygeo,
                            float& ezgeo) {
    exgei = timp01.ge1;
    eygei = timp01.ge2;
    ezgei = timp01.ge3;
    exgeo = timp02.pe1;
    eygeo = timp02.pe2;
    ezgeo = timp02.pe3;
}

// Dipole tilt angle of the last instant set.
// Returned: diptan  atan2(smu, cmu), radians: positive when the northern dipole axis leans
//                   towards the sun
// Notes:    Reads timp11; zero before any setter call.
void g_gsm_dipole_tilt_angle(float& diptan) {
    diptan = std::atan2(timp11.smu, timp11.cmu);
}

// Dipole direction of the last instant set.
// Returned: dxgei, dygei, dzgei  unit vector towards the northern geomagnetic pole in GEI
//           dxgeo, dygeo, dzgeo  the same in GEO
// Notes:    Reads timp01 and timp02; zeros before any setter call.
void g_gei_geo_dipole_dir(float& dxgei, float& dygei, float& dzgei, float& dxgeo, float& dygeo,
                          float& dzgeo) {
    dxgei = timp01.gm1;
    dygei = timp01.gm2;
    dzgei = timp01.gm3;
    dxgeo = timp02.gd1;
    dygeo = timp02.gd2;
    dzgeo = timp02.gd3;
}

}  // namespace ruzadedu
