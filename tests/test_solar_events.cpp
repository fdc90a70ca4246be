// Tests of the solar events: sunrise, sunset and meridian transit (cp_sunrise_sunset, sunvdh) and
// the solstices and equinoxes (cp_seasons).
//
// Three kinds of checks:
// - astronomy: event times, positions and season dates against an independent double-precision
//   solar position (the NOAA solar calculator formulas) and published equinox/solstice times;
// - behaviour: texts, messages, stops, the horizon corrections, polar day and night, the state
//   left behind;
// - bit identity: a plain transcription of both routines, every sample through cp_time_param,
//   against the library for tables and sweeps of places, dates and years.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ruzadedu.h"
#include "runtime.h"
#include "test_support.h"

using namespace ruzadedu;

namespace {

constexpr double pi_d = 3.14159265358979323846;
constexpr double rad_d = pi_d / 180.0;
constexpr float rad_per_deg = 0.017453292f;

float lat_rad(double deg) { return static_cast<float>(deg * rad_d); }

// ---------------------------------------------------------------------------------------------
// Independent reference: NOAA solar calculator formulas (after Meeus), double precision
// ---------------------------------------------------------------------------------------------

struct ref_position {
    double ele;  // true geocentric elevation, degrees
    double azi;  // azimuth from north towards east, degrees, in [-90, 270) like the library
    double east; // east component of the unit vector towards the sun
};

// Julian day number of a Gregorian date (the day starting at noon).
long julian_day_number(int y, int m, int d) {
    const long a = (14 - m) / 12;
    const long yy = y + 4800 - a;
    const long mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

// Apparent right ascension and declination (degrees) and GMST (degrees) at a Julian date.
void noaa_sun(double jd, double& ra, double& dec, double& gmst) {
    const double t = (jd - 2451545.0) / 36525.0;
    const double l0 = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double c = std::sin(m * rad_d) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                     std::sin(2 * m * rad_d) * (0.019993 - 0.000101 * t) + std::sin(3 * m * rad_d) * 0.000289;
    const double omega = 125.04 - 1934.136 * t;
    const double lambda = l0 + c - 0.00569 - 0.00478 * std::sin(omega * rad_d);
    const double eps0 = 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
    const double eps = eps0 + 0.00256 * std::cos(omega * rad_d);
    ra = std::atan2(std::cos(eps * rad_d) * std::sin(lambda * rad_d), std::cos(lambda * rad_d)) / rad_d;
    dec = std::asin(std::sin(eps * rad_d) * std::sin(lambda * rad_d)) / rad_d;
    gmst = 280.46061837 + 360.98564736629 * (jd - 2451545.0) + 0.000387933 * t * t - t * t * t / 38710000.0;
}

// The sun seen from a place at `secs` seconds after 00:00 UT of a date (may be negative or past
// a day).
ref_position ref_sun(int y, int m, int d, double secs, double lat, double lon) {
    const double jd = static_cast<double>(julian_day_number(y, m, d)) - 0.5 + secs / 86400.0;
    double ra, dec, gmst;
    noaa_sun(jd, ra, dec, gmst);
    const double h = (gmst + lon - ra) * rad_d;  // hour angle
    const double phi = lat * rad_d, de = dec * rad_d;
    const double up = std::sin(phi) * std::sin(de) + std::cos(phi) * std::cos(de) * std::cos(h);
    const double east = -std::cos(de) * std::sin(h);
    const double north = std::sin(de) * std::cos(phi) - std::cos(de) * std::cos(h) * std::sin(phi);
    double azi = std::atan2(east, north) / rad_d;
    if (azi < -90.0) azi += 360.0;
    return {std::asin(up) / rad_d, azi, east};
}

// Times (seconds after 00:00 UT of the date) where f changes sign within [t0, t1], refined by
// bisection; `rising` tells the direction of each.
struct crossing {
    double t;
    bool rising;
};
template <class F>
std::vector<crossing> crossings(F f, double t0, double t1) {
    std::vector<crossing> out;
    const double step = 30.0;
    double a = t0, fa = f(a);
    while (a < t1) {
        const double b = std::min(a + step, t1);
        const double fb = f(b);
        if ((fa < 0.0) != (fb < 0.0)) {
            double lo = a, hi = b, flo = fa;
            for (int k = 0; k < 40; ++k) {
                const double mid = 0.5 * (lo + hi);
                const double fm = f(mid);
                if ((fm < 0.0) == (flo < 0.0)) {
                    lo = mid;
                    flo = fm;
                } else {
                    hi = mid;
                }
            }
            out.push_back({0.5 * (lo + hi), fb > fa});
        }
        a = b;
        fa = fb;
    }
    return out;
}

// Seconds of a "hh:mm:ss" text.
int seconds_of(const std::string& hms) {
    return std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 + std::stoi(hms.substr(6, 2));
}

// ---------------------------------------------------------------------------------------------
// Calling the routines
// ---------------------------------------------------------------------------------------------

struct sun_result {
    std::string tmer, tris, tset, durd;  // first 8 characters
    std::string tail;                    // what follows them in the 12-character fields
    float elemer, azimer, eleris, aziris, eleset, aziset;
};

// Calls cp_sunrise_sunset with 12-character texts and every output filled with junk first.
sun_result sunrise(std::int32_t y, std::int32_t m, std::int32_t d, float rlat, float rlon, std::int32_t icor) {
    std::array<char, 12> tmer, tris, tset, durd;
    tmer.fill('#');
    tris.fill('#');
    tset.fill('#');
    durd.fill('#');
    const float junk = std::numeric_limits<float>::quiet_NaN();
    sun_result r{};
    r.elemer = r.azimer = r.eleris = r.aziris = r.eleset = r.aziset = junk;
    cp_sunrise_sunset(y, m, d, rlat, rlon, tmer, tris, tset, durd, r.elemer, r.azimer, r.eleris, r.aziris, r.eleset,
                      r.aziset, icor);
    r.tmer.assign(tmer.data(), 8);
    r.tris.assign(tris.data(), 8);
    r.tset.assign(tset.data(), 8);
    r.durd.assign(durd.data(), 8);
    r.tail = std::string(tmer.data() + 8, 4) + std::string(tris.data() + 8, 4) + std::string(tset.data() + 8, 4) +
             std::string(durd.data() + 8, 4);
    return r;
}

// The parameters of the instant the time-parameter state holds.
struct state_snapshot {
    float v[5 + 6 + 6 + 6 + 1];
    bool operator==(const state_snapshot& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};
state_snapshot snapshot() {
    state_snapshot s{};
    g_gei_sun_param(s.v[0], s.v[1], s.v[2], s.v[3], s.v[4]);
    g_gei_geo_sun_dir(s.v[5], s.v[6], s.v[7], s.v[8], s.v[9], s.v[10]);
    g_gei_geo_dipole_dir(s.v[11], s.v[12], s.v[13], s.v[14], s.v[15], s.v[16]);
    g_gei_geo_sun_rot(s.v[17], s.v[18], s.v[19], s.v[20], s.v[21], s.v[22]);
    g_gsm_dipole_tilt_angle(s.v[23]);
    return s;
}
state_snapshot snapshot_of(std::int32_t y, std::int32_t m, std::int32_t d, std::int32_t ih, std::int32_t im,
                           std::int32_t is) {
    cp_time_param(y, m, d, ih, im, is);
    return snapshot();
}

void reset_state() {
    cp_time_param(2001, 7, 14, 6, 30, 0);
    sunvdh = sunvdh_rec{};
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------------------------
// Plain transcription of both routines, step by step through cp_time_param
// ---------------------------------------------------------------------------------------------

namespace plain {

constexpr float deg = 57.29578f;

struct sample {
    float sv, sd, sh, r, tetnc, phi;
};

void evaluate(std::int32_t y, std::int32_t m, std::int32_t d, std::int32_t millsec, float rlat, float rlon,
              sample& s) {
    std::int32_t ih, im, is, ims;
    cv_msotd_to_hmsms(millsec, ih, im, is, ims);
    cp_time_param(y, m, d, ih, im, is);
    float sxgei, sygei, szgei, sxgeo, sygeo, szgeo;
    g_gei_geo_sun_dir(sxgei, sygei, szgei, sxgeo, sygeo, szgeo);
    t_geo_to_vdh(sxgeo, sygeo, szgeo, rlat, rlon, s.sv, s.sd, s.sh);
    t_car_to_sph(s.sd, s.sh, s.sv, s.r, s.tetnc, s.phi);
}

float refraction(float h) { return 1.0f / std::tan((h + 7.31f / (h + 4.4f)) / deg) / 60.0f; }

// Correction of the horizon: returns tet.
float correct(std::int32_t icor, sample& s) {
    float tet = s.tetnc;
    if (icor > 0) {
        float cor = 50.0f / 60.0f;
        if (icor == 1) cor = 0.61f;
        tet = s.tetnc - cor / deg;
        t_sph_to_car(s.r, tet, s.phi, s.sd, s.sh, s.sv);
        // Raised over the zenith: the east component keeps the sign of the true sun's.
        if (tet < 0.0f) s.sd = -s.sd;
        if (icor == 3) {
            const float h = 90.0f - deg * tet;
            cor = refraction(h);
            tet = s.tetnc - cor / deg;
        }
    }
    return tet;
}

std::string hms(std::int32_t mil, const char* format) {
    std::int32_t ih, im, is, ims;
    cv_msotd_to_hmsms(mil, ih, im, is, ims);
    std::string t = rt::format_to_string(format, {ih, im, is});
    t.pop_back();  // the line end
    return t;
}

void sunrise_sunset(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat, float rlon,
                    std::span<char> tmer, std::span<char> tris, std::span<char> tset, std::span<char> durd,
                    float& elemer, float& azimer, float& eleris, float& aziris, float& eleset, float& aziset,
                    std::int32_t icor, sunvdh_rec& curve) {
    // Events not found yet.
    std::int32_t milris = -1, milset = -1, milmer = -1;
    std::int32_t mimer[2] = {0, 0};
    float vemer[2] = {-2.0f, -2.0f};
    // Start sample on the day before.
    std::int32_t jd00;
    cv_date_to_jul2000(iyear, imon, iday, jd00);
    std::int32_t py, pm, pd;
    cv_jul2000_to_date(jd00 - 1, py, pm, pd);
    sample s;
    evaluate(py, pm, pd, (23 * 3600 + 59 * 60 + 30) * 1000, rlat, rlon, s);
    correct(icor, s);
    float sdp = s.sd, svp = s.sv;
    std::int32_t milmin = -1, imer = 0;
    // Every 10 s of the date, then 00:00:00 to 00:00:30 of the next day.
    std::int32_t y = iyear, m = imon, d = iday;
    for (std::int32_t imin = 0; imin <= 1440; ++imin) {
        for (std::int32_t sec = 0; sec <= 50; sec += 10) {
            if (imin == 1440 && sec > 30) break;
            std::int32_t millsec = (imin * 60 + sec) * 1000;
            if (imin == 1440) {
                cv_jul2000_to_date(jd00 + 1, y, m, d);
                millsec = sec * 1000;
            }
            evaluate(y, m, d, millsec, rlat, rlon, s);
            const float tet = correct(icor, s);
            float sv = s.sv;
            const float sd = s.sd;
            if (sec == 0) {
                curve.suntim[imin] = static_cast<float>(imin);
                curve.sunele[imin] = 90.0f - deg * tet;
                curve.sunazi[imin] = 90.0f - deg * s.phi;
            }
            if (sv > -std::sin(rad_per_deg) && sdp * sd < 0.0f) {
                imer = imer + 1;
                if (imer == 1 || imer == 2) {
                    mimer[imer - 1] = millsec;
                    vemer[imer - 1] = sv;
                } else {
                    rt::write_list(6, {"**Ruzadedu more than 2 meridian crossing!"});
                    rt::write_list(6, {"           last is taken into account"});
                }
            }
            if (sv >= 0.0f && svp >= 0.0f && sv < svp) milmin = millsec;
            const float epsi = 1e-6f;
            if (std::fabs(sv) < epsi) {
                sv = 0.0f;
                if (svp < 0.0f) milris = millsec; else milset = millsec;
            } else if (std::fabs(svp) < epsi) {
                if (sv > 0.0f) milris = millsec; else milset = millsec;
            } else if (sv * svp < 0.0f) {
                if (sv > 0.0f) milris = millsec; else milset = millsec;
            }
            sdp = sd;
            svp = sv;
        }
    }
    y = iyear;
    m = imon;
    d = iday;
    // Defaults.
    rt::assign(tmer, "night");
    rt::assign(tris, "no SR");
    rt::assign(tset, "no SS");
    rt::assign(durd, "00:00:00");
    elemer = azimer = eleris = aziris = eleset = aziset = 999.0f;
    // Meridian transit.
    if (imer > 0) milmer = (vemer[0] > vemer[1]) ? mimer[0] : mimer[1];
    if (milmer >= 0) {
        rt::assign(tmer, hms(milmer, "(i2.2,':',i2.2,':',i2.2)"));
        evaluate(y, m, d, milmer, rlat, rlon, s);
        float tet = s.tetnc;
        if (icor == 3) tet = s.tetnc - refraction(90.0f - deg * s.tetnc) / deg;
        elemer = 90.0f - deg * tet;
        azimer = 90.0f - deg * s.phi;
    }
    // Length of the day.
    if (milris >= 0 && milset >= 0) {
        std::int32_t idiff = milset - milris;
        if (idiff < 0) idiff = idiff + 86400000;
        rt::assign(durd, hms(idiff, "(i2  ,':',i2.2,':',i2.2)"));
    } else if (milmer >= 0 && elemer > 0.0f && elemer < 180.0f) {
        rt::assign(durd, "24:00:00");
    }
    // Polar day.
    if (milmin >= 0 && rt::trim(durd) == "24:00:00") {
        milris = milmin;
        milset = milmin;
    }
    // Sunrise and sunset.
    if (milris >= 0) {
        rt::assign(tris, hms(milris, "(i2.2,':',i2.2,':',i2.2)"));
        evaluate(y, m, d, milris, rlat, rlon, s);
        eleris = 90.0f - deg * s.tetnc;
        aziris = 90.0f - deg * s.phi;
    }
    if (milset >= 0) {
        rt::assign(tset, hms(milset, "(i2.2,':',i2.2,':',i2.2)"));
        evaluate(y, m, d, milset, rlat, rlon, s);
        eleset = 90.0f - deg * s.tetnc;
        aziset = 90.0f - deg * s.phi;
    }
}

void seasons(std::int32_t iyear, std::int32_t& id_sso, std::int32_t& id_wso, std::int32_t& id_seq,
             std::int32_t& id_feq, std::span<char> ct_sso, std::span<char> ct_wso, std::span<char> ct_seq,
             std::span<char> ct_feq) {
    id_sso = id_wso = id_seq = id_feq = 0;
    rt::assign(ct_sso.first(5), "?");
    rt::assign(ct_wso.first(5), "?");
    rt::assign(ct_seq.first(5), "?");
    rt::assign(ct_feq.first(5), "?");
    const std::int32_t months[4] = {3, 9, 6, 12};
    for (std::int32_t month : months) {
        std::int32_t nbday;
        cp_nbday_in_month(iyear, month, nbday);
        float tetmax = 0.0f, zmax = 0.0f, zmin = 1.0f;
        for (std::int32_t iday = 1; iday <= nbday; ++iday) {
            for (std::int32_t ih = 0; ih <= 23; ++ih) {
                for (std::int32_t im = 0; im <= 50; im += 10) {
                    cp_time_param(iyear, month, iday, ih, im, 0);
                    float sxgei, sygei, szgei, sxgeo, sygeo, szgeo;
                    g_gei_geo_sun_dir(sxgei, sygei, szgei, sxgeo, sygeo, szgeo);
                    std::string t = rt::format_to_string("(i2.2,':',i2.2)", {ih, im});
                    t.pop_back();
                    if (month == 3 || month == 9) {
                        const float teta = std::acos(szgeo) * 180.0f / 3.14159f;
                        if (teta > tetmax && szgeo > 0.0f) {
                            tetmax = teta;
                            if (month == 3) {
                                id_seq = iday;
                                rt::assign(ct_seq.first(5), t);
                            } else {
                                id_feq = iday;
                                rt::assign(ct_feq.first(5), t);
                            }
                        }
                    } else if (month == 6) {
                        if (szgeo > zmax) {
                            zmax = szgeo;
                            id_sso = iday;
                            rt::assign(ct_sso.first(5), t);
                        }
                    } else if (szgeo < zmin) {
                        zmin = szgeo;
                        id_wso = iday;
                        rt::assign(ct_wso.first(5), t);
                    }
                }
            }
        }
    }
}

}  // namespace plain

// ---------------------------------------------------------------------------------------------
// cp_sunrise_sunset: astronomy against the independent reference
// ---------------------------------------------------------------------------------------------

struct place {
    const char* name;
    double lat, lon;  // degrees
};
constexpr place paris{"Paris", 48.8566, 2.3522};
constexpr place new_york{"New York", 40.7128, -74.0060};
constexpr place sydney{"Sydney", -33.8688, 151.2093};
constexpr place quito{"Quito", -0.1807, -78.4678};
constexpr place reykjavik{"Reykjavik", 64.1466, -21.9426};
constexpr place cape_town{"Cape Town", -33.9249, 18.4241};
constexpr place tromso{"Tromso", 69.6492, 18.9553};

struct event_case {
    place p;
    int y, m, d;
};

// Reference events of a date: the last rise and set of the true elevation across -cor in the
// sampled window, and the upper transit, in seconds after 00:00 UT of the date.
struct ref_events {
    double rise = -1, set = -1, transit = -1;
};
ref_events reference_events(const event_case& c, double cor) {
    ref_events ev;
    auto elev = [&](double t) { return ref_sun(c.y, c.m, c.d, t, c.p.lat, c.p.lon).ele + cor; };
    for (const crossing& x : crossings(elev, -30.0, 86430.0)) (x.rising ? ev.rise : ev.set) = x.t;
    auto east = [&](double t) { return ref_sun(c.y, c.m, c.d, t, c.p.lat, c.p.lon).east; };
    for (const crossing& x : crossings(east, -30.0, 86430.0)) {
        // Upper transit: the sun passes from the east (east > 0) to the west.
        if (!x.rising) ev.transit = x.t;
    }
    return ev;
}

// The library reports the first 10 s sample at or after an event: its time lies 0 to 10 s after
// the true one. Allowed besides: 15 s each way for the difference between the library's sun
// series (a few thousandths of a degree, mean sidereal time) and the reference, which moves a
// rise, set or transit by a few seconds away from grazing incidence.
constexpr double series_tolerance_s = 15.0;
constexpr double step_s = 10.0;

void expect_event_time(const std::string& text, double ref, const char* what, const event_case& c) {
    ASSERT_GE(ref, 0.0) << what << " " << c.p.name;
    const double got = seconds_of(text);
    double diff = got - std::fmod(ref + 86400.0, 86400.0);
    EXPECT_GE(diff, -series_tolerance_s) << what << " " << c.p.name << " " << c.y << "-" << c.m << "-" << c.d
                                         << " got " << text;
    EXPECT_LE(diff, step_s + series_tolerance_s) << what << " " << c.p.name << " " << c.y << "-" << c.m << "-"
                                                 << c.d << " got " << text;
}

TEST(SunriseSunset, OrdinaryDaysMatchTheReference) {
    const event_case cases[] = {
        {paris, 2020, 6, 21},     {paris, 2020, 12, 21},   {paris, 2021, 3, 20},  {new_york, 2019, 7, 4},
        {new_york, 1990, 1, 15},  {sydney, 2020, 12, 21},  {sydney, 2005, 6, 10}, {quito, 2000, 6, 21},
        {reykjavik, 2015, 3, 20}, {cape_town, 1965, 11, 2}, {paris, 1950, 1, 2},  {new_york, 2023, 12, 31},
    };
    const std::int32_t icors[] = {0, 1, 2, 3};
    const double cors[] = {0.0, 0.61, 50.0 / 60.0, 50.0 / 60.0};
    for (const event_case& c : cases) {
        for (int k = 0; k < 4; ++k) {
            const sun_result r = sunrise(c.y, c.m, c.d, lat_rad(c.p.lat), lat_rad(c.p.lon), icors[k]);
            const ref_events ev = reference_events(c, cors[k]);
            expect_event_time(r.tris, ev.rise, "sunrise", c);
            expect_event_time(r.tset, ev.set, "sunset", c);
            expect_event_time(r.tmer, ev.transit, "transit", c);
            EXPECT_EQ(r.tail, std::string(16, ' '));
            // The day's length is the difference, wrapped into one day (Sydney sets before it
            // rises in UT).
            int len = seconds_of(r.tset) - seconds_of(r.tris);
            if (len < 0) len += 86400;
            char want[16];
            std::snprintf(want, sizeof want, "%2d:%02d:%02d", len / 3600, len / 60 % 60, len % 60);
            EXPECT_EQ(r.durd, want) << c.p.name;
            // Positions at the events: true elevation, within the 10 s step of -cor (the sun
            // climbs at most 0.25 deg/min), azimuth as the reference gives it at the reported time.
            EXPECT_NEAR(r.eleris, -cors[k], 0.05) << c.p.name;
            EXPECT_NEAR(r.eleset, -cors[k], 0.05) << c.p.name;
            const ref_position at_rise = ref_sun(c.y, c.m, c.d, seconds_of(r.tris), c.p.lat, c.p.lon);
            const ref_position at_set = ref_sun(c.y, c.m, c.d, seconds_of(r.tset), c.p.lat, c.p.lon);
            const ref_position at_mer = ref_sun(c.y, c.m, c.d, seconds_of(r.tmer), c.p.lat, c.p.lon);
            EXPECT_NEAR(r.aziris, at_rise.azi, 0.02) << c.p.name;
            EXPECT_NEAR(r.aziset, at_set.azi, 0.02) << c.p.name;
            EXPECT_NEAR(r.azimer, at_mer.azi, 0.05) << c.p.name;
            // Elevation at the transit: refraction added for icor 3 only (Bennett, at the true
            // elevation).
            double want_mer = at_mer.ele;
            if (icors[k] == 3) want_mer += 1.0 / std::tan((at_mer.ele + 7.31 / (at_mer.ele + 4.4)) * rad_d) / 60.0;
            EXPECT_NEAR(r.elemer, want_mer, 0.02) << c.p.name;
        }
    }
}

TEST(SunriseSunset, LargerCorrectionsRiseEarlierAndSetLater) {
    const float lat = lat_rad(paris.lat), lon = lat_rad(paris.lon);
    sun_result r[5];
    for (std::int32_t icor = 0; icor <= 4; ++icor) r[icor] = sunrise(2020, 3, 20, lat, lon, icor);
    EXPECT_GT(seconds_of(r[0].tris), seconds_of(r[1].tris));
    EXPECT_GT(seconds_of(r[1].tris), seconds_of(r[2].tris));
    EXPECT_LT(seconds_of(r[0].tset), seconds_of(r[1].tset));
    EXPECT_LT(seconds_of(r[1].tset), seconds_of(r[2].tset));
    // icor 3 detects the events with the 50' correction, as icor 2; icor 4 behaves as 2; icor
    // below 0 as 0.
    EXPECT_EQ(r[3].tris, r[2].tris);
    EXPECT_EQ(r[3].tset, r[2].tset);
    EXPECT_EQ(r[3].durd, r[2].durd);
    EXPECT_EQ(r[3].eleris, r[2].eleris);
    EXPECT_NE(r[3].elemer, r[2].elemer);  // refraction
    const sun_result below = sunrise(2020, 3, 20, lat, lon, -5);
    const sun_result* same[] = {&r[4], &below};
    const sun_result* base[] = {&r[2], &r[0]};
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(same[k]->tris, base[k]->tris);
        EXPECT_EQ(same[k]->tset, base[k]->tset);
        EXPECT_EQ(same[k]->tmer, base[k]->tmer);
        EXPECT_EQ(same[k]->durd, base[k]->durd);
        EXPECT_TRUE(same_bits(same[k]->elemer, base[k]->elemer));
        EXPECT_TRUE(same_bits(same[k]->eleris, base[k]->eleris));
        EXPECT_TRUE(same_bits(same[k]->aziset, base[k]->aziset));
    }
}

TEST(SunriseSunset, ShortDayHasABlankBeforeTheHour) {
    // Paris at the winter solstice: about 8 h 14 min of day.
    const sun_result r = sunrise(2020, 12, 21, lat_rad(paris.lat), lat_rad(paris.lon), 2);
    EXPECT_EQ(r.durd[0], ' ');
    EXPECT_EQ(r.durd.substr(1, 2), "8:");
    EXPECT_EQ(r.durd[5], ':');
}

TEST(SunriseSunset, AzimuthConventions) {
    // At the March equinox on the equator the sun sets due west: azimuth -90 (never 270), and
    // rises due east, 90 (0.5 deg: the declination is up to 0.25 deg off zero on the day). In
    // Paris it transits due south (180); in Sydney due north (0); a summer sunset in Paris lies in
    // the north-west quadrant, between -90 and 0; a sunset just south of west is near 270.
    const sun_result eq = sunrise(2020, 3, 20, 0.0f, 0.0f, 0);
    EXPECT_NEAR(eq.aziset, -90.0f, 0.5f);
    EXPECT_NEAR(eq.aziris, 90.0f, 0.5f);
    const sun_result sw = sunrise(2020, 9, 23, 0.0f, 0.0f, 0);
    EXPECT_GT(sw.aziset, 269.0f);
    EXPECT_LT(sw.aziset, 270.0f);
    const sun_result pa = sunrise(2020, 6, 21, lat_rad(paris.lat), lat_rad(paris.lon), 0);
    EXPECT_NEAR(pa.azimer, 180.0f, 0.2f);
    EXPECT_GT(pa.aziset, -90.0f);
    EXPECT_LT(pa.aziset, 0.0f);
    const sun_result sy = sunrise(2020, 6, 21, lat_rad(sydney.lat), lat_rad(sydney.lon), 0);
    EXPECT_NEAR(sy.azimer, 0.0f, 0.2f);
}

TEST(SunriseSunset, PolarDay) {
    // Tromso at the June solstice: the sun stays about 3.4 deg above the horizon at its lowest.
    const event_case c{tromso, 2020, 6, 21};
    for (std::int32_t icor : {0, 2}) {
        reset_state();
        const sun_result r = sunrise(c.y, c.m, c.d, lat_rad(c.p.lat), lat_rad(c.p.lon), icor);
        EXPECT_EQ(r.durd, "24:00:00");
        // Rise and set both at the lowest sun, which follows the highest within the window.
        EXPECT_EQ(r.tris, r.tset);
        EXPECT_TRUE(same_bits(r.eleris, r.eleset));
        EXPECT_TRUE(same_bits(r.aziris, r.aziset));
        auto east = [&](double t) { return ref_sun(c.y, c.m, c.d, t, c.p.lat, c.p.lon).east; };
        double lower = -1;
        for (const crossing& x : crossings(east, 0.0, 86400.0)) if (x.rising) lower = x.t;
        EXPECT_NEAR(seconds_of(r.tris), lower, 120.0);  // a flat minimum of the elevation
        EXPECT_NEAR(r.eleris, ref_sun(c.y, c.m, c.d, lower, c.p.lat, c.p.lon).ele, 0.02);
        EXPECT_GT(r.eleris, 3.0f);
        EXPECT_NEAR(r.aziris, 0.0f, 1.0f);  // the lowest sun is due north
        expect_event_time(r.tmer, reference_events(c, 0.0).transit, "transit", c);
        // The state is left at the sunset, here the time of the lowest sun.
        const state_snapshot left = snapshot();
        const int t = seconds_of(r.tset);
        EXPECT_TRUE(left == snapshot_of(c.y, c.m, c.d, t / 3600, t / 60 % 60, t % 60));
    }
}

TEST(SunriseSunset, PolarDayWithoutLowestSunReportsTheLastSample) {
    // Near the pole at longitude 120 W the sun's lowest point (lower transit near 08:00 UT)
    // comes before its highest (near 20:00 UT); at the end of the window the sun is still
    // descending, so the rise and set are reported at the last sample, 00:00:30.
    const sun_result r = sunrise(2020, 6, 21, lat_rad(85.0), lat_rad(-120.0), 0);
    EXPECT_EQ(r.durd, "24:00:00");
    EXPECT_EQ(r.tris, "00:00:30");
    EXPECT_EQ(r.tset, "00:00:30");
}

TEST(SunriseSunset, PolarNight) {
    reset_state();
    // Tromso at the December solstice: the highest sun is about 3.1 deg below the horizon, more
    // than 1 deg below the corrected one, so no transit is reported either.
    const sun_result t = sunrise(2020, 12, 21, lat_rad(tromso.lat), lat_rad(tromso.lon), 2);
    EXPECT_EQ(t.tmer, "night   ");
    EXPECT_EQ(t.tris, "no SR   ");
    EXPECT_EQ(t.tset, "no SS   ");
    EXPECT_EQ(t.durd, "00:00:00");
    EXPECT_EQ(t.tail, std::string(16, ' '));
    for (float v : {t.elemer, t.azimer, t.eleris, t.aziris, t.eleset, t.aziset}) EXPECT_EQ(v, 999.0f);
    // The state is left at the last sample, 00:00:30 of the next day.
    EXPECT_TRUE(snapshot() == snapshot_of(2020, 12, 22, 0, 0, 30));

    // At 67.2 N the highest sun is about 0.6 deg below the true horizon: a transit is reported,
    // with its (negative) elevation, but no rise or set and a day of 00:00:00.
    const event_case c{{"67.2N", 67.2, 25.0}, 2020, 12, 21};
    const sun_result n = sunrise(c.y, c.m, c.d, lat_rad(c.p.lat), lat_rad(c.p.lon), 0);
    expect_event_time(n.tmer, reference_events(c, 0.0).transit, "transit", c);
    const ref_position at_mer = ref_sun(c.y, c.m, c.d, seconds_of(n.tmer), c.p.lat, c.p.lon);
    EXPECT_NEAR(n.elemer, at_mer.ele, 0.02);
    EXPECT_LT(n.elemer, 0.0f);
    EXPECT_EQ(n.tris, "no SR   ");
    EXPECT_EQ(n.tset, "no SS   ");
    EXPECT_EQ(n.durd, "00:00:00");
    EXPECT_EQ(n.eleris, 999.0f);
    // The state is left at the transit.
    const int tm = seconds_of(n.tmer);
    EXPECT_TRUE(snapshot() == snapshot_of(c.y, c.m, c.d, tm / 3600, tm / 60 % 60, tm % 60));
}

TEST(SunriseSunset, StateLeftAtTheSunset) {
    reset_state();
    const sun_result r = sunrise(2020, 6, 21, lat_rad(paris.lat), lat_rad(paris.lon), 1);
    const int t = seconds_of(r.tset);
    EXPECT_TRUE(snapshot() == snapshot_of(2020, 6, 21, t / 3600, t / 60 % 60, t % 60));
}

TEST(SunriseSunset, CurveOfTheDay) {
    const event_case c{new_york, 2019, 7, 4};
    for (std::int32_t icor : {0, 1, 3}) {
        sunvdh = sunvdh_rec{};
        sunrise(c.y, c.m, c.d, lat_rad(c.p.lat), lat_rad(c.p.lon), icor);
        EXPECT_EQ(sunvdh.suntim[0], 0.0f);
        EXPECT_EQ(sunvdh.suntim[1440], 1440.0f);
        for (int k : {0, 300, 720, 1000, 1439, 1440}) {
            EXPECT_EQ(sunvdh.suntim[k], static_cast<float>(k));
            // Entry k + 1 is minute k of the date (1440 is 00:00 of the next day); the elevation
            // carries the correction.
            const ref_position p = ref_sun(c.y, c.m, c.d, 60.0 * k, c.p.lat, c.p.lon);
            double raised = p.ele;
            if (icor == 1) raised += 0.61;
            if (icor == 3) {
                const double h = p.ele + 50.0 / 60.0;
                raised += 1.0 / std::tan((h + 7.31 / (h + 4.4)) * rad_d) / 60.0;
            }
            EXPECT_NEAR(sunvdh.sunele[k], raised, 0.01) << k;
            EXPECT_NEAR(sunvdh.sunazi[k], p.azi, 0.03) << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// cp_sunrise_sunset: texts, messages and stops
// ---------------------------------------------------------------------------------------------

TEST(SunriseSunset, ShortTextsStopInOrder) {
    struct length_case {
        std::size_t tmer, tris, tset, durd;
        const char* name;
        const char* len;
    };
    const length_case cases[] = {
        {7, 8, 8, 8, "tmer", "7"}, {8, 7, 8, 8, "tris", "7"}, {8, 8, 3, 8, "tset", "3"},
        {8, 8, 8, 0, "durd", "0"}, {5, 5, 5, 5, "tmer", "5"}, {8, 8, 7, 7, "tset", "7"},
    };
    for (const length_case& c : cases) {
        std::array<char, 12> a{}, b{}, t{}, d{};
        float e[6];
        sunvdh = sunvdh_rec{};
        const auto res = test_support::run_to_stop([&] {
            cp_sunrise_sunset(2020, 6, 21, 0.5f, 0.1f, std::span<char>(a.data(), c.tmer),
                              std::span<char>(b.data(), c.tris), std::span<char>(t.data(), c.tset),
                              std::span<char>(d.data(), c.durd), e[0], e[1], e[2], e[3], e[4], e[5], 0);
        });
        ASSERT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, rt::exit_refusal);
        EXPECT_EQ(res.out, std::string(" *** Ruzadedu/cp_sunrise_sunset: ") + c.name + " must be char*8\n" +
                               "     len= " + c.len + "\n");
        EXPECT_EQ(res.info.text, std::string("cp_sunrise_sunset: ") + c.name + " must be char*8 variable");
        EXPECT_EQ(sunvdh.suntim[1440], 0.0f);  // stopped before anything was computed
    }
}

TEST(SunriseSunset, ExactlyEightCharacters) {
    std::array<char, 8> a, b, t, d;
    a.fill('#');
    b.fill('#');
    t.fill('#');
    d.fill('#');
    float e[6];
    cp_sunrise_sunset(2020, 12, 21, lat_rad(tromso.lat), lat_rad(tromso.lon), a, b, t, d, e[0], e[1], e[2], e[3],
                      e[4], e[5], 0);
    EXPECT_EQ(std::string(a.data(), 8), "night   ");
    EXPECT_EQ(std::string(b.data(), 8), "no SR   ");
    EXPECT_EQ(std::string(t.data(), 8), "no SS   ");
    EXPECT_EQ(std::string(d.data(), 8), "00:00:00");
}

TEST(SunriseSunset, EarliestDate) {
    std::array<char, 8> a, b, t, d;
    float e[6];
    const auto res = test_support::run_to_stop(
        [&] { cp_sunrise_sunset(1950, 1, 1, 0.8f, 0.0f, a, b, t, d, e[0], e[1], e[2], e[3], e[4], e[5], 0); });
    ASSERT_TRUE(res.stopped);
    EXPECT_EQ(res.info.status, rt::exit_refusal);
    EXPECT_EQ(res.info.text, "*** Ruzadedu/cv_doty_to_date: idoy must be > 0");
    EXPECT_EQ(res.out, rt::list_to_string({"*** Ruzadedu/cv_doty_to_date: idoy= ", 0}) +
                           rt::list_to_string({"*** Ruzadedu/cv_doty_to_date: idoy must be > 0"}));
    const auto before = test_support::run_to_stop(
        [&] { cp_sunrise_sunset(1949, 12, 31, 0.8f, 0.0f, a, b, t, d, e[0], e[1], e[2], e[3], e[4], e[5], 0); });
    ASSERT_TRUE(before.stopped);
    EXPECT_EQ(before.info.text, "*** Ruzadedu/cv_date_to_jul2000: iyear must be > 1950");
    // 1950-01-02 is accepted (checked against the reference in OrdinaryDaysMatchTheReference).
    const sun_result r = sunrise(1950, 1, 2, lat_rad(paris.lat), lat_rad(paris.lon), 0);
    EXPECT_EQ(r.tris.substr(0, 3), "07:");
}

TEST(SunriseSunset, ThirdMeridianCrossingIsReportedAndIgnored) {
    // Near the pole at longitude 180 in June: the upper transit falls near 00:00 UT and is
    // sampled on the date and again on the next day; the lower transit near 12:00 UT has the sun
    // above the horizon. The third crossing prints the two lines and is not recorded; the
    // transit kept is the higher sun of the first two, at the start of the date.
    const event_case c{{"80N 180", 80.0, 179.85}, 2020, 6, 10};
    sun_result r{};
    const std::string out =
        test_support::capture_stdout([&] { r = sunrise(c.y, c.m, c.d, lat_rad(c.p.lat), lat_rad(c.p.lon), 0); });
    EXPECT_EQ(out, " **Ruzadedu more than 2 meridian crossing!\n            last is taken into account\n");
    EXPECT_EQ(r.tmer.substr(0, 6), "00:00:");
    // The reference sees the upper transit at the very start of the date and again at the end.
    auto east = [&](double t) { return ref_sun(c.y, c.m, c.d, t, c.p.lat, c.p.lon).east; };
    std::vector<double> upper;
    for (const crossing& x : crossings(east, -30.0, 86430.0)) if (!x.rising) upper.push_back(x.t);
    ASSERT_EQ(upper.size(), 2u);
    EXPECT_NEAR(seconds_of(r.tmer), std::max(upper[0], 0.0), 40.0);
    EXPECT_NEAR(upper[1], 86400.0, 40.0);
}

std::vector<std::string> messages;
void collect_message(std::string_view line) { messages.emplace_back(line); }

// Angle in degrees between two directions given as elevation and azimuth in degrees.
double separation_deg(double ele1, double azi1, double ele2, double azi2) {
    const double c = std::sin(ele1 * rad_d) * std::sin(ele2 * rad_d) +
                     std::cos(ele1 * rad_d) * std::cos(ele2 * rad_d) * std::cos((azi1 - azi2) * rad_d);
    return std::acos(std::min(1.0, c)) / rad_d;
}

TEST(SunriseSunset, CorrectedSunThroughTheZenith) {
    // The sun transits within the correction (0.61 deg, 50') of the zenith. Raised by the
    // correction it would pass over the zenith; the meridian crossings are still those of the
    // true sun: one transit, no third-crossing message, the time within the 10 s step after the
    // reference transit, and the elevation and azimuth of the sun at that time (near the zenith
    // the azimuth turns fast, so the position is compared as a direction).
    const event_case cases[] = {
        {quito, 2000, 9, 23},
        {{"equator 0E", 0.0, 0.0}, 2020, 3, 20},
        {{"equator 170E", 0.0, 170.0}, 2030, 9, 22},  // with the dipole warning at every sample
        {{"Fiji", -18.12, 178.45}, 2010, 11, 10},     // the transit at 23:5x UT
    };
    for (const event_case& c : cases) {
        const double transit = reference_events(c, 0.0).transit;
        for (std::int32_t icor : {0, 1, 2, 3}) {
            messages.clear();
            const rt::message_sink previous = rt::set_message_sink(collect_message);
            const sun_result r = sunrise(c.y, c.m, c.d, lat_rad(c.p.lat), lat_rad(c.p.lon), icor);
            rt::set_message_sink(previous);
            const std::string where = std::string(c.p.name) + " icor " + std::to_string(icor);
            for (const std::string& m : messages) EXPECT_EQ(m.find("meridian"), std::string::npos) << where;
            expect_event_time(r.tmer, transit, "transit", c);
            const ref_position at = ref_sun(c.y, c.m, c.d, seconds_of(r.tmer), c.p.lat, c.p.lon);
            double want_ele = at.ele;
            if (icor == 3) want_ele += 1.0 / std::tan((at.ele + 7.31 / (at.ele + 4.4)) * rad_d) / 60.0;
            EXPECT_GT(at.ele, 89.0) << where;
            EXPECT_LT(separation_deg(r.elemer, r.azimer, want_ele, at.azi), 0.02) << where;
            EXPECT_NEAR(r.elemer, want_ele, 0.02) << where;
            // The transit is reported just after the sun crossed the meridian: on the west side,
            // north of the zenith (azimuth a little below 0) or south of it (a little above 180).
            if (at.azi < 90.0) {
                EXPECT_LE(r.azimer, 0.0f) << where;
                EXPECT_GT(r.azimer, -45.0f) << where;
            } else {
                EXPECT_GE(r.azimer, 180.0f) << where;
                EXPECT_LT(r.azimer, 225.0f) << where;
            }
        }
    }
}

TEST(SunriseSunset, YearsWithTheDipoleWarningKeepItAtEverySample) {
    // From 2025 on, every cp_time_param call writes the dipole warning: one line for each of the
    // 8645 samples and for each of the three events evaluated.
    sun_result r{};
    const std::string out = test_support::capture_stdout(
        [&] { r = sunrise(2030, 6, 21, lat_rad(paris.lat), lat_rad(paris.lon), 0); });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8645 + 3);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              " * RUZADEDU/cp_geo_dipole_dir: Warning! year=2030 [1900-2025] only, result for 2025\n");
    const event_case c{paris, 2030, 6, 21};
    expect_event_time(r.tris, reference_events(c, 0.0).rise, "sunrise", c);
}

// ---------------------------------------------------------------------------------------------
// cp_sunrise_sunset: bit for bit against the plain transcription
// ---------------------------------------------------------------------------------------------

struct same_case {
    double lat, lon;
    int y, m, d;
};

void expect_same_as_plain(const same_case& c, std::int32_t icor) {
    const float rlat = lat_rad(c.lat), rlon = lat_rad(c.lon);
    std::array<char, 9> pa, pb, pt, pd;
    pa.fill('#');
    pb.fill('#');
    pt.fill('#');
    pd.fill('#');
    float pe[6];
    static sunvdh_rec curve;
    curve = sunvdh_rec{};
    reset_state();
    const std::string plain_out = test_support::capture_stdout([&] {
        plain::sunrise_sunset(c.y, c.m, c.d, rlat, rlon, pa, pb, pt, pd, pe[0], pe[1], pe[2], pe[3], pe[4], pe[5],
                              icor, curve);
    });
    const state_snapshot plain_state = snapshot();

    std::array<char, 9> a, b, t, d;
    a.fill('%');
    b.fill('%');
    t.fill('%');
    d.fill('%');
    float e[6];
    reset_state();
    const std::string out = test_support::capture_stdout([&] {
        cp_sunrise_sunset(c.y, c.m, c.d, rlat, rlon, a, b, t, d, e[0], e[1], e[2], e[3], e[4], e[5], icor);
    });
    const std::string where = std::to_string(c.lat) + " " + std::to_string(c.lon) + " " + std::to_string(c.y) +
                              "-" + std::to_string(c.m) + "-" + std::to_string(c.d) + " icor " + std::to_string(icor);
    EXPECT_EQ(out, plain_out) << where;
    EXPECT_TRUE(snapshot() == plain_state) << where;
    EXPECT_EQ(a, pa) << where;
    EXPECT_EQ(b, pb) << where;
    EXPECT_EQ(t, pt) << where;
    EXPECT_EQ(d, pd) << where;
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(same_bits(e[k], pe[k])) << where << " output " << k;
    EXPECT_EQ(std::memcmp(&sunvdh, &curve, sizeof curve), 0) << where;
}

TEST(SunriseSunset, SameAsPlainTranscription) {
    const same_case cases[] = {
        // ordinary days, both hemispheres, both sides of the date line
        {48.8566, 2.3522, 2020, 6, 21}, {-33.8688, 151.2093, 2020, 12, 31}, {40.7128, -74.006, 2024, 2, 29},
        {-0.18, -78.47, 1950, 1, 2},    {35.0, 139.0, 2023, 12, 31},        {-45.0, -170.0, 1999, 1, 1},
        // polar day, polar night, grazing sun, near the pole, the date line at 00:00 UT
        {69.6492, 18.9553, 2020, 6, 21}, {69.6492, 18.9553, 1980, 12, 21}, {67.2, 25.0, 2020, 12, 21},
        {-89.9, 45.0, 2010, 12, 1},      {80.0, 179.75, 2020, 6, 10},      {66.0, -179.99, 2005, 3, 20},
        {90.0, 0.0, 2012, 9, 22},
        // the sun through or near the zenith
        {-0.1807, -78.4678, 2000, 9, 23}, {23.44, 10.0, 2020, 6, 20}, {-23.3, -47.0, 2015, 12, 22},
    };
    for (const same_case& c : cases) {
        for (std::int32_t icor : {0, 1, 2, 3}) expect_same_as_plain(c, icor);
    }
    // Years where every sample prints the dipole warning or the day before is refused.
    expect_same_as_plain({48.0, 2.0, 2025, 1, 1}, 3);
}

TEST(SunriseSunset, SameAsPlainTranscriptionSweep) {
    // Places, dates and corrections spread over the whole range, from a fixed pseudo-random
    // sequence (a 32-bit linear congruential generator).
    std::uint32_t x = 20240601u;
    auto next = [&x](std::uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    for (int k = 0; k < 200; ++k) {
        same_case c{};
        c.lat = -90.0 + static_cast<double>(next(180001)) / 1000.0;
        if (k % 4 == 0) c.lat = (c.lat < 0.0 ? -60.0 : 60.0) + c.lat / 3.0;  // polar circles and beyond
        c.lon = -180.0 + static_cast<double>(next(360001)) / 1000.0;
        c.y = 1950 + static_cast<int>(next(75));
        c.m = 1 + static_cast<int>(next(12));
        c.d = 1 + static_cast<int>(next(28));
        if (c.y == 1950 && c.m == 1 && c.d == 1) c.d = 2;
        expect_same_as_plain(c, static_cast<std::int32_t>(next(5)));
    }
}

// ---------------------------------------------------------------------------------------------
// cp_seasons
// ---------------------------------------------------------------------------------------------

struct season_result {
    std::int32_t id_sso, id_wso, id_seq, id_feq;
    std::string sso, wso, seq, feq;  // the 6-character fields
};

season_result seasons(std::int32_t iyear) {
    std::array<char, 6> a, b, c, d;
    a.fill('#');
    b.fill('#');
    c.fill('#');
    d.fill('#');
    season_result r{-7, -7, -7, -7, "", "", "", ""};
    cp_seasons(iyear, r.id_sso, r.id_wso, r.id_seq, r.id_feq, a, b, c, d);
    r.sso.assign(a.data(), 6);
    r.wso.assign(b.data(), 6);
    r.seq.assign(c.data(), 6);
    r.feq.assign(d.data(), 6);
    return r;
}

int minutes_of(const std::string& hhmm) { return std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(3, 2)); }

// Minutes between a found event (day of its month, "hh:mm") and a reference date and time.
double minutes_from(std::int32_t day, const std::string& hhmm, int ref_day, double ref_minutes) {
    return (day - ref_day) * 1440.0 + minutes_of(hhmm) - ref_minutes;
}

TEST(Seasons, Year2020MatchesPublishedTimes) {
    // Published UT times of 2020: March 20 03:50, June 20 21:44, September 22 13:31,
    // December 21 10:02.
    const season_result r = seasons(2020);
    // Equinoxes: the library keeps the first 10-minute sample north of the equator in March and
    // the last one in September, so 0 to 10 minutes after (March) or before (September) the
    // crossing; plus 10 minutes for its sun series (its declination is off by a few thousandths
    // of a degree, and the declination moves 0.4 deg a day at the equinoxes).
    const double march = minutes_from(r.id_seq, r.seq, 20, 3 * 60 + 50);
    EXPECT_GE(march, -10.0);
    EXPECT_LE(march, 20.0);
    const double september = minutes_from(r.id_feq, r.feq, 22, 13 * 60 + 31);
    EXPECT_GE(september, -20.0);
    EXPECT_LE(september, 10.0);
    // Solstices: the declination is flat at its extreme; within 40 minutes of it sin(dec) moves by
    // less than two single-precision steps, no more than the rounding of the sun series, so the
    // first sample of the largest value can come that much early; plus the series' 10 minutes.
    EXPECT_NEAR(minutes_from(r.id_sso, r.sso, 20, 21 * 60 + 44), 0.0, 60.0);
    EXPECT_NEAR(minutes_from(r.id_wso, r.wso, 21, 10 * 60 + 2), 0.0, 60.0);
    // Only the first 5 characters are written; all times are multiples of 10 minutes.
    for (const std::string* s : {&r.sso, &r.wso, &r.seq, &r.feq}) {
        EXPECT_EQ((*s)[5], '#');
        EXPECT_EQ((*s)[2], ':');
        EXPECT_EQ(minutes_of(*s) % 10, 0);
    }
}

// Reference equinox (declination crossing zero) and solstice (apparent longitude 90 or 270, the
// extreme of the declination) in minutes after 00:00 UT of day 1 of the month.
double reference_crossing(int y, int m, bool declination, double target) {
    auto f = [&](double t) {
        const double jd = static_cast<double>(julian_day_number(y, m, 1)) - 0.5 + t / 86400.0;
        double ra, dec, gmst;
        noaa_sun(jd, ra, dec, gmst);
        if (declination) return dec;
        // Apparent longitude from ra and dec: cos(lambda) = cos(ra) cos(dec).
        const double lambda = std::acos(std::cos(ra * rad_d) * std::cos(dec * rad_d)) / rad_d;
        return (target == 90.0) ? lambda - 90.0 : 90.0 - lambda;
    };
    const std::vector<crossing> xs = crossings(f, 0.0, 31.0 * 86400.0);
    return xs.empty() ? -1.0 : xs.front().t / 60.0;
}

TEST(Seasons, SeveralYearsMatchTheReference) {
    for (std::int32_t year : {1901, 1950, 1979, 2000, 2010, 2024}) {
        const season_result r = seasons(year);
        const double seq = reference_crossing(year, 3, true, 0.0);
        const double feq = reference_crossing(year, 9, true, 0.0);
        const double sso = reference_crossing(year, 6, false, 90.0);
        const double wso = reference_crossing(year, 12, false, 270.0);
        const double got_seq = minutes_from(r.id_seq, r.seq, 1, 0.0);
        const double got_feq = minutes_from(r.id_feq, r.feq, 1, 0.0);
        EXPECT_GE(got_seq - seq, -10.0) << year;  // tolerances as in Year2020MatchesPublishedTimes
        EXPECT_LE(got_seq - seq, 20.0) << year;
        EXPECT_GE(got_feq - feq, -20.0) << year;
        EXPECT_LE(got_feq - feq, 10.0) << year;
        EXPECT_NEAR(minutes_from(r.id_sso, r.sso, 1, 0.0), sso, 60.0) << year;
        EXPECT_NEAR(minutes_from(r.id_wso, r.wso, 1, 0.0), wso, 60.0) << year;
        // The state is left at 31 December, 23:50 UT of the year.
        const state_snapshot left = snapshot();
        EXPECT_TRUE(left == snapshot_of(year, 12, 31, 23, 50, 0)) << year;
    }
}

TEST(Seasons, ShortTextEndsTheRunBeforeAnyOutput) {
    struct length_case {
        std::size_t a, b, c, d;
        const char* name;
        const char* len;
    };
    const length_case cases[] = {
        {4, 5, 5, 5, "ct_sso", "4"}, {5, 4, 5, 5, "ct_wso", "4"}, {5, 5, 0, 5, "ct_seq", "0"},
        {5, 5, 5, 4, "ct_feq", "4"}, {4, 4, 4, 4, "ct_sso", "4"},
    };
    for (const length_case& c : cases) {
        std::array<char, 6> a, b, s, f;
        a.fill('#');
        b.fill('#');
        s.fill('#');
        f.fill('#');
        std::int32_t id[4] = {-7, -7, -7, -7};
        const auto res = test_support::run_to_stop([&] {
            cp_seasons(2020, id[0], id[1], id[2], id[3], std::span<char>(a.data(), c.a),
                       std::span<char>(b.data(), c.b), std::span<char>(s.data(), c.c),
                       std::span<char>(f.data(), c.d));
        });
        ASSERT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, rt::exit_runtime);
        EXPECT_NE(res.info.text.find(std::string("text argument ") + c.name + " has length " + c.len),
                  std::string::npos)
            << res.info.text;
        EXPECT_EQ(res.out, "");
        for (std::int32_t v : id) EXPECT_EQ(v, -7);
        EXPECT_EQ(std::string(a.data(), 6), "######");
    }
}

TEST(Seasons, RefusedYears) {
    std::array<char, 5> a, b, c, d;
    std::int32_t id[4];
    const auto early = test_support::run_to_stop([&] { cp_seasons(1899, id[0], id[1], id[2], id[3], a, b, c, d); });
    ASSERT_TRUE(early.stopped);
    EXPECT_EQ(early.info.text, "*** Ruzadedu/cp_leap_year: iyear must be > 1900");
    // 1900 passes the calendar and stops in the sun ephemeris at the first instant, 1 March 00:00,
    // after the dipole warning of that instant.
    const auto y1900 = test_support::run_to_stop([&] { cp_seasons(1900, id[0], id[1], id[2], id[3], a, b, c, d); });
    ASSERT_TRUE(y1900.stopped);
    EXPECT_EQ(y1900.info.text, "*** Ruzadedu/cp_gei_sun_dir: year must be >1900 and <2099");
    EXPECT_EQ(y1900.out.substr(0, y1900.out.find('\n') + 1),
              " * RUZADEDU/cp_geo_dipole_dir: Warning! year=1900 [1900-2025] only, result for 1900\n");
    EXPECT_EQ(std::string(a.data(), 5), "?    ");  // the outputs had been set
}

TEST(Seasons, SameAsPlainTranscription) {
    // Every year from 1901 to 2024 (those computed without the time-parameter state) and two
    // years after them.
    std::vector<std::int32_t> years;
    for (std::int32_t y = 1901; y <= 2024; ++y) years.push_back(y);
    years.push_back(2025);
    years.push_back(2099);
    for (std::int32_t year : years) {
        std::array<char, 7> pa, pb, pc, pd, a, b, c, d;
        pa.fill('#');
        pb.fill('#');
        pc.fill('#');
        pd.fill('#');
        a.fill('%');
        b.fill('%');
        c.fill('%');
        d.fill('%');
        std::int32_t pid[4] = {-7, -7, -7, -7}, id[4] = {-8, -8, -8, -8};
        reset_state();
        const std::string plain_out = test_support::capture_stdout(
            [&] { plain::seasons(year, pid[0], pid[1], pid[2], pid[3], pa, pb, pc, pd); });
        const state_snapshot plain_state = snapshot();
        reset_state();
        const std::string out =
            test_support::capture_stdout([&] { cp_seasons(year, id[0], id[1], id[2], id[3], a, b, c, d); });
        EXPECT_EQ(out, plain_out) << year;
        EXPECT_TRUE(snapshot() == plain_state) << year;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(id[k], pid[k]) << year;
        EXPECT_EQ(std::string(a.data(), 5), std::string(pa.data(), 5)) << year;
        EXPECT_EQ(std::string(b.data(), 5), std::string(pb.data(), 5)) << year;
        EXPECT_EQ(std::string(c.data(), 5), std::string(pc.data(), 5)) << year;
        EXPECT_EQ(std::string(d.data(), 5), std::string(pd.data(), 5)) << year;
        EXPECT_EQ(std::string(a.data() + 5, 2), "%%") << year;
    }
}

}  // namespace

