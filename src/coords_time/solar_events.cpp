// Solar events: sunrise, sunset and meridian transit of a place and a date, with the day's curve of
// the sun in the record sunvdh; solstices and equinoxes of a year.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ruzadedu.h"
#include "runtime.h"
#include "sun_ephemeris.h"

static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in float");

namespace ruzadedu {

// The sun's elevation and azimuth of every minute of the day of the last cp_sunrise_sunset call
// (all zero at start).
sunvdh_rec sunvdh{};

namespace {

constexpr float deg = 57.29578f;                   // degrees per radian, 180/pi in single precision
constexpr float not_found = 999.0f;                // elevation or azimuth of an event not found
constexpr std::int32_t ms_per_day = 86400000;
constexpr std::int32_t ms_per_second = 1000;
constexpr std::int32_t start_ms_of_day = 86370000;  // 23:59:30, the start sample on the day before

// ---------------------------------------------------------------------------------------------
// Local components of the sun at one instant
// ---------------------------------------------------------------------------------------------

// The sun seen from a place at one instant: V (up), D (east), H (north) components of its unit
// vector, and their spherical form (r, zenith angle, angle from east towards north).
struct sun_sample {
    float sv, sd, sh;
    float r, tetnc, phi;
};

// Evaluates the sun through the time-parameter state: cp_time_param for the instant,
// g_gei_geo_sun_dir, t_geo_to_vdh at the place, t_car_to_sph(D, H, V). Leaves the state set for
// the instant, as every library reader expects.
struct state_sampler {
    float rlat, rlon;

    void at(std::int32_t iyear, std::int32_t imon, std::int32_t iday, std::int32_t millsec, sun_sample& s) const {
        std::int32_t ih = 0, im = 0, is = 0, ims = 0;
        cv_msotd_to_hmsms(millsec, ih, im, is, ims);
        cp_time_param(iyear, imon, iday, ih, im, is);
        float sxgei, sygei, szgei, sxgeo, sygeo, szgeo;
        g_gei_geo_sun_dir(sxgei, sygei, szgei, sxgeo, sygeo, szgeo);
        t_geo_to_vdh(sxgeo, sygeo, szgeo, rlat, rlon, s.sv, s.sd, s.sh);
        t_car_to_sph(s.sd, s.sh, s.sv, s.r, s.tetnc, s.phi);
    }
};

// ---------------------------------------------------------------------------------------------
// Sun direction without the time-parameter state
// ---------------------------------------------------------------------------------------------
//
// The sampling loops need, of the sixteen time-parameter records, only the sun's GEO direction
// (cp_sunrise_sunset) or its third component (cp_seasons). detail::sun_geo_direction and
// detail::sun_geo_z give exactly those numbers, from the same code as cp_time_param. They are used
// only for years in which cp_time_param can neither print nor stop (1901 to 2024: no dipole
// warning, a year that the sun ephemeris accepts, and a dipole at least 55 deg from the sun, so
// that none of its consistency checks can fail).

constexpr float rad_per_deg = 0.017453292f;
constexpr std::int32_t first_quiet_year = 1901;
constexpr std::int32_t last_quiet_year = 2024;

// The day of year of the last date seen, converted once per date.
struct day_of_year {
    std::int32_t key = -1;  // iyear * 10000 + imon * 100 + iday of idoy
    std::int32_t idoy = 0;

    std::int32_t of(std::int32_t iyear, std::int32_t imon, std::int32_t iday) {
        const std::int32_t k = iyear * 10000 + imon * 100 + iday;
        if (k != key) {
            cv_date_to_doty(iyear, imon, iday, idoy);
            key = k;
        }
        return idoy;
    }
};

// The same numbers as state_sampler, for dates in the quiet years, without cp_time_param: the
// sun's GEO direction from detail::sun_geo_direction and the VDH axes of the place computed once,
// with the operations of t_geo_to_vdh.
struct direct_sampler {
    float rlat, rlon;
    float v1, v2, v3, d1, d2, d3, h1, h2, h3;  // V, D, H axes of the place in GEO
    day_of_year doy;

    direct_sampler(float lat, float lon) : rlat(lat), rlon(lon) {
        const float r1 = std::cos(rlat) * std::cos(rlon);
        const float r2 = std::cos(rlat) * std::sin(rlon);
        const float r3 = std::sin(rlat);
        const float q12 = std::sqrt(r1 * r1 + r2 * r2);
        v1 = r1;
        v2 = r2;
        v3 = r3;
        d1 = -r2 / q12;
        d2 = r1 / q12;
        d3 = 0.0f;
        h1 = -r1 * r3 / q12;
        h2 = -r2 * r3 / q12;
        h3 = q12;
    }

    void at(std::int32_t iyear, std::int32_t imon, std::int32_t iday, std::int32_t millsec, sun_sample& s) {
        // The seconds of the day go in as `is` with zero hours and minutes: only the sum
        // ih*3600 + im*60 + is enters the ephemeris.
        float x, y, z;
        detail::sun_geo_direction(iyear, doy.of(iyear, imon, iday), 0, 0, millsec / ms_per_second, x, y, z);
        s.sv = x * v1 + y * v2 + z * v3;
        s.sd = x * d1 + y * d2 + z * d3;
        s.sh = x * h1 + y * h2 + z * h3;
        t_car_to_sph(s.sd, s.sh, s.sv, s.r, s.tetnc, s.phi);
    }
};

// ---------------------------------------------------------------------------------------------
// Horizon correction and text fields
// ---------------------------------------------------------------------------------------------

// Bennett's refraction at the apparent elevation h (degrees), turned from arc minutes into
// degrees: cot((h + 7.31/(h + 4.4)) deg) / 60.
inline float refraction(float h) { return 1.0f / std::tan((h + 7.31f / (h + 4.4f)) / deg) / 60.0f; }

// Applies the correction of icor to a sample: returns the zenith angle carried by sunele and, for
// icor above 0, rebuilds sv and sd (t_sph_to_car) for the sun raised by 0.61 deg or 50'. For icor 3
// the returned angle carries the refraction while sv and sd keep the 50' correction.
// A sun within cor of the zenith is raised over it (tet < 0), which would turn its east component
// the other way: sd then keeps the sign of the true one (that of cos phi), so that the meridian
// crossings are those of the true sun. Everywhere else sd is the raised sun's, as rebuilt.
inline float corrected_zenith(std::int32_t icor, sun_sample& s) {
    if (icor <= 0) return s.tetnc;
    const float cor = (icor == 1) ? 0.61f : 50.0f / 60.0f;
    float tet = s.tetnc - cor / deg;
    // t_sph_to_car(r, tet, phi, sd, sh, sv); sh is not read again.
    const float sq = s.r * std::sin(tet);
    s.sd = (tet < 0.0f ? -sq : sq) * std::cos(s.phi);
    s.sv = s.r * std::cos(tet);
    if (icor == 3) tet = s.tetnc - refraction(90.0f - deg * tet) / deg;
    return tet;
}

// Writes a time of day as hh:mm:ss ("(i2.2,':',i2.2,':',i2.2)") or, for a duration, with the
// hours blank-padded ("(i2,':',i2.2,':',i2.2)"), blank-padded to the whole field.
void put_time(std::span<char> text, std::int32_t milday, bool blank_hours) {
    std::int32_t ih = 0, im = 0, is = 0, ims = 0;
    cv_msotd_to_hmsms(milday, ih, im, is, ims);
    rt::line_buffer line;
    rt::put_i(line, ih, 2, blank_hours ? 1 : 2);
    rt::put_a(line, ":");
    rt::put_i(line, im, 2, 2);
    rt::put_a(line, ":");
    rt::put_i(line, is, 2, 2);
    rt::assign(text, line.view());
}

void check_length_8(std::span<char> text, std::string_view name) {
    if (text.size() >= 8) return;
    const std::string line1 = "*** Ruzadedu/cp_sunrise_sunset: " + std::string(name) + " must be char*8";
    rt::write_list(6, {std::string_view(line1)});
    rt::write_list(6, {"    len=", static_cast<std::int32_t>(text.size())});
    rt::refuse("cp_sunrise_sunset: " + std::string(name) + " must be char*8 variable");
}

// ---------------------------------------------------------------------------------------------
// The sampled day
// ---------------------------------------------------------------------------------------------

struct day_events {
    std::int32_t milris = -1, milset = -1, milmin = -1;
    std::int32_t imer = 0;
    std::int32_t mimer[2] = {0, 0};
    float vemer[2] = {-2.0f, -2.0f};
};

struct dates {
    std::int32_t y, m, d;
};

// One sample with the correction applied: sv, sd corrected (as the detection reads them), tet the
// zenith angle for sunele; sv_true, sd_true before the correction.
struct corrected_sample {
    float sv, sd, tet, phi;
    float sv_true, sd_true;
};

template <class Sampler>
corrected_sample evaluate(Sampler& sun, dates day, std::int32_t millsec, std::int32_t icor) {
    sun_sample s{};
    sun.at(day.y, day.m, day.d, millsec, s);
    corrected_sample c{};
    c.sv_true = s.sv;
    c.sd_true = s.sd;
    c.tet = corrected_zenith(icor, s);
    c.phi = s.phi;
    c.sv = s.sv;
    c.sd = s.sd;
    return c;
}

// What one sample of the day does to sunvdh and the events, given the previous sample.
struct day_scan {
    day_events ev;
    float sdp = 0.0f, svp = 0.0f;
    float sin1deg = std::sin(rad_per_deg);  // the sun less than 1 deg below the corrected horizon

    void take(const corrected_sample& c, std::int32_t imin, std::int32_t sec, std::int32_t millsec) {
        constexpr float epsi = 1e-6f;
        float sv = c.sv;
        const float sd = c.sd;
        if (sec == 0) {
            sunvdh.suntim[imin] = static_cast<float>(imin);
            sunvdh.sunele[imin] = 90.0f - deg * c.tet;
            sunvdh.sunazi[imin] = 90.0f - deg * c.phi;
        }
        // Meridian crossing: the east component changes sign with the sun near or above the
        // horizon.
        if (sv > -sin1deg && sdp * sd < 0.0f) {
            ++ev.imer;
            if (ev.imer <= 2) {
                ev.mimer[ev.imer - 1] = millsec;
                ev.vemer[ev.imer - 1] = sv;
            } else {
                rt::write_list(6, {"**Ruzadedu more than 2 meridian crossing!"});
                rt::write_list(6, {"           last is taken into account"});
            }
        }
        // Last sample of a descending sun above the horizon.
        if (sv >= 0.0f && svp >= 0.0f && sv < svp) ev.milmin = millsec;
        // Rise and set; a later one of the same kind overwrites the earlier.
        if (std::fabs(sv) < epsi) {
            sv = 0.0f;
            if (svp < 0.0f) {
                ev.milris = millsec;
            } else {
                ev.milset = millsec;
            }
        } else if (std::fabs(svp) < epsi) {
            if (sv > 0.0f) {
                ev.milris = millsec;
            } else {
                ev.milset = millsec;
            }
        } else if (sv * svp < 0.0f) {
            if (sv > 0.0f) {
                ev.milris = millsec;
            } else {
                ev.milset = millsec;
            }
        }
        sdp = sd;
        svp = sv;
    }

    // The start sample, 23:59:30 of the day before, and the counters it resets.
    void start(const corrected_sample& c) {
        sdp = c.sd;
        svp = c.sv;
        ev.milmin = -1;
        ev.imer = 0;
    }
};

constexpr std::int32_t ms_of(std::int32_t imin, std::int32_t sec) { return (imin * 60 + sec) * ms_per_second; }

// The sampled window, sample by sample in time order: the start sample at 23:59:30 of the day
// before, then every 10 s of the date and 00:00:00 to 00:00:30 of the next day (8645 samples).
template <class Sampler>
void sample_day(Sampler& sun, std::int32_t jd00, dates date, std::int32_t icor, day_events& ev) {
    day_scan scan;
    scan.ev = ev;
    dates prev{};
    cv_jul2000_to_date(jd00 - 1, prev.y, prev.m, prev.d);
    scan.start(evaluate(sun, prev, start_ms_of_day, icor));
    dates day = date;
    for (std::int32_t imin = 0; imin <= 1440; ++imin) {
        const std::int32_t last_s = (imin == 1440) ? 30 : 50;
        if (imin == 1440) cv_jul2000_to_date(jd00 + 1, day.y, day.m, day.d);
        for (std::int32_t sec = 0; sec <= last_s; sec += 10) {
            const std::int32_t millsec = (imin == 1440) ? sec * ms_per_second : ms_of(imin, sec);
            scan.take(evaluate(sun, day, millsec, icor), imin, sec, millsec);
        }
    }
    ev = scan.ev;
}

// Whether the five samples inside a minute can be left out: with A the minute's first sample
// (already taken: sdp, svp) and B the next minute's, the skipped samples would neither change the
// sign of sd or sv (no meridian crossing, rise or set, |sv| never below 1e-6) nor break the
// monotony of sv while the sun is up (so that the last descending sample is B exactly when B lies
// below A). Taking B right after A then leaves the same events, sdp and svp.
//
// Bounds, per 10 s: the sun turns about the Earth's axis at 7.29e-5 rad/s and moves among the
// stars at most 2.1e-7 rad/s. Below 78.5 deg of elevation or depression (|sv_true| <= 0.98) no
// component, true or corrected (raised by at most 50'), moves by more than 8.5e-4, so within a
// minute each stays within 5e-3 of the nearer of A and B: with |sv|, |sd| and |sd_true| at least
// 0.01 and of one sign at A and B, the signs hold (the raised sun stays short of the zenith, so
// the corrected sd has the sign of the true one). The true vertical component changes at the
// rate 7.29e-5 cos(lat) sd_true, to within 2.1e-7, and the corrected one with it at no less than
// 0.92 of that rate: with cos(lat) times the smallest |sd_true| of the minute at least 0.1, sv
// moves by at least 6.6e-5 per sample, some twenty times the rounding noise of the computed
// components (their second differences stay below 4e-6).
inline bool skippable(const day_scan& scan, const corrected_sample& a, const corrected_sample& b, float coslat) {
    constexpr float sign_margin = 0.01f;
    constexpr float drift = 0.005f;
    constexpr float steep = 0.1f;
    constexpr float high = 0.98f;
    if (!(scan.sdp * b.sd > 0.0f && std::fabs(scan.sdp) >= sign_margin && std::fabs(b.sd) >= sign_margin)) return false;
    if (!(scan.svp * b.sv > 0.0f && std::fabs(scan.svp) >= sign_margin && std::fabs(b.sv) >= sign_margin)) return false;
    if (!(a.sd_true * b.sd_true > 0.0f && std::fabs(a.sd_true) >= sign_margin && std::fabs(b.sd_true) >= sign_margin))
        return false;
    if (!(std::fabs(a.sv_true) <= high && std::fabs(b.sv_true) <= high)) return false;
    if (scan.svp < 0.0f) return true;  // the sun stays below the horizon: no descending sample to keep
    const float sd_low = std::fmin(std::fabs(a.sd_true), std::fabs(b.sd_true)) - drift;
    return coslat * sd_low >= steep;
}

// The sampled window for a sampler without side effects (direct_sampler): the same samples taken in the
// same order, except the five inside a minute that `skippable` shows to change nothing.
void sample_day_skipping(direct_sampler& sun, std::int32_t jd00, dates date, std::int32_t icor, day_events& ev) {
    day_scan scan;
    scan.ev = ev;
    dates prev{}, next{};
    cv_jul2000_to_date(jd00 - 1, prev.y, prev.m, prev.d);
    cv_jul2000_to_date(jd00 + 1, next.y, next.m, next.d);
    const float coslat = std::sqrt(sun.v1 * sun.v1 + sun.v2 * sun.v2);
    scan.start(evaluate(sun, prev, start_ms_of_day, icor));
    corrected_sample a = evaluate(sun, date, 0, icor);
    for (std::int32_t imin = 0; imin < 1440; ++imin) {
        scan.take(a, imin, 0, ms_of(imin, 0));
        const corrected_sample b =
            (imin == 1439) ? evaluate(sun, next, 0, icor) : evaluate(sun, date, ms_of(imin + 1, 0), icor);
        if (!skippable(scan, a, b, coslat)) {
            for (std::int32_t sec = 10; sec <= 50; sec += 10) {
                scan.take(evaluate(sun, date, ms_of(imin, sec), icor), imin, sec, ms_of(imin, sec));
            }
        }
        a = b;
    }
    scan.take(a, 1440, 0, 0);
    for (std::int32_t sec = 10; sec <= 30; sec += 10) {
        scan.take(evaluate(sun, next, sec * ms_per_second, icor), 1440, sec, sec * ms_per_second);
    }
    ev = scan.ev;
}

// Elevation and azimuth (degrees) of the uncorrected sun at a time of the date, through the
// time-parameter state; with refraction added for icor 3 when `refract` is set.
void event_position(const state_sampler& sun, dates date, std::int32_t millsec, bool refract, float& ele,
                    float& azi) {
    sun_sample s{};
    sun.at(date.y, date.m, date.d, millsec, s);
    float tet = s.tetnc;
    if (refract) tet = s.tetnc - refraction(90.0f - deg * s.tetnc) / deg;
    ele = 90.0f - deg * tet;
    azi = 90.0f - deg * s.phi;
}

// ---------------------------------------------------------------------------------------------
// The searched months of cp_seasons
// ---------------------------------------------------------------------------------------------

enum class season_rule { equinox, summer, winter };

// The sample kept in a month: day of month, hours, minutes; day 0 if none.
struct season_pick {
    std::int32_t iday = 0, ih = 0, im = 0;
};

// The running extreme of a month, fed the samples in time order; the last sample that meets the
// condition is the one kept.
struct season_search {
    season_rule rule = season_rule::equinox;
    float tetmax = 0.0f;  // equinoxes: largest colatitude (degrees) of the sun north of the equator
    float zmax = 0.0f;    // summer solstice: highest szgeo
    float zmin = 1.0f;    // winter solstice: lowest szgeo
    season_pick pick;

    void take(float szgeo, std::int32_t iday, std::int32_t ih, std::int32_t im) {
        bool keep = false;
        switch (rule) {
            case season_rule::equinox:
                // teta > tetmax is read only with the sun north of the equator: acos has no other
                // effect, so the order of the two tests does not matter.
                if (szgeo > 0.0f) {
                    const float teta = std::acos(szgeo) * 180.0f / 3.14159f;
                    if (teta > tetmax) {
                        tetmax = teta;
                        keep = true;
                    }
                }
                break;
            case season_rule::summer:
                if (szgeo > zmax) {
                    zmax = szgeo;
                    keep = true;
                }
                break;
            case season_rule::winter:
                if (szgeo < zmin) {
                    zmin = szgeo;
                    keep = true;
                }
                break;
        }
        if (keep) pick = {iday, ih, im};
    }
};

// Every 10 minutes of the month through the time-parameter state, in time order.
season_pick search_month(std::int32_t iyear, std::int32_t imon, season_rule rule) {
    std::int32_t nbday = 0;
    cp_nbday_in_month(iyear, imon, nbday);
    season_search search;
    search.rule = rule;
    for (std::int32_t iday = 1; iday <= nbday; ++iday) {
        for (std::int32_t ih = 0; ih <= 23; ++ih) {
            for (std::int32_t im = 0; im <= 50; im += 10) {
                cp_time_param(iyear, imon, iday, ih, im, 0);
                float sxgei, sygei, szgei, sxgeo, sygeo, szgeo;
                g_gei_geo_sun_dir(sxgei, sygei, szgei, sxgeo, sygeo, szgeo);
                search.take(szgeo, iday, ih, im);
            }
        }
    }
    return search.pick;
}

// The same search for the quiet years, on the samples that can matter only. Sample i of the month
// (day i/144 + 1, 10 min steps) has szgeo within [z_a - (i - a) slope - 2 noise, z_a + (i - a) slope
// + 2 noise] of any evaluated sample a: szgeo is sin(obliquity) sin(longitude) to within rounding,
// and the sun's longitude advances at most 1.02 deg a day (1.24e-4 rad, so 4.9e-5 in szgeo, per
// sample); the rounding of each computed value stays below 2e-7. Between two evaluated samples the
// interval is the tent of the two bounds. A stretch is left out when no sample of it can be kept
// in the end: below the highest value already found (June), above the lowest (December), south of
// the equator or well north of the sun's smallest positive szgeo already found (March, September:
// 1e-5 further north is a colatitude smaller by some 6e-4 deg, much more than its rounding). The
// rest is evaluated by halving the stretches, and every evaluated sample then goes through the
// search in time order: the samples left out are never kept, nor tied with the one kept.
constexpr std::int32_t samples_per_day = 144;
constexpr std::int32_t max_month_samples = 31 * samples_per_day;
constexpr double szgeo_slope = 5.5e-5;  // per sample, with a margin on 4.9e-5
constexpr double szgeo_noise = 2e-6;    // per value, with a margin on 2e-7
constexpr double north_gap = 1e-5;
constexpr std::int32_t coarse_step = 36;  // 6 h

season_pick search_month_refined(std::int32_t iyear, std::int32_t imon, season_rule rule) {
    std::int32_t nbday = 0;
    cp_nbday_in_month(iyear, imon, nbday);
    const std::int32_t n = nbday * samples_per_day;
    float z[max_month_samples];
    bool known[max_month_samples] = {};
    day_of_year doy;
    float zmax = 0.0f, zmin = 1.0f;
    double znorth = 2.0;  // smallest positive value found
    auto value = [&](std::int32_t i) {
        if (known[i]) return;
        const std::int32_t k = i % samples_per_day;
        const float v = detail::sun_geo_z(iyear, doy.of(iyear, imon, i / samples_per_day + 1), k / 6, (k % 6) * 10, 0);
        z[i] = v;
        known[i] = true;
        zmax = std::fmax(zmax, v);
        zmin = std::fmin(zmin, v);
        if (v > 0.0f && static_cast<double>(v) < znorth) znorth = static_cast<double>(v);
    };
    auto may_matter = [&](std::int32_t a, std::int32_t b) {
        const double mid = 0.5 * (static_cast<double>(z[a]) + static_cast<double>(z[b]));
        const double half = 0.5 * static_cast<double>(b - a) * szgeo_slope + 2.0 * szgeo_noise;
        switch (rule) {
            case season_rule::summer: return mid + half >= static_cast<double>(zmax);
            case season_rule::winter: return mid - half <= static_cast<double>(zmin);
            case season_rule::equinox: return mid + half > 0.0 && mid - half <= znorth + north_gap;
        }
        return true;
    };

    struct stretch {
        std::int32_t a, b;
    };
    stretch todo[max_month_samples / coarse_step + 64];
    std::int32_t ntodo = 0;
    value(0);
    for (std::int32_t a = 0; a < n - 1;) {
        const std::int32_t b = (a + coarse_step < n - 1) ? a + coarse_step : n - 1;
        value(b);
        todo[ntodo++] = {a, b};
        a = b;
    }
    while (ntodo > 0) {
        const stretch s = todo[--ntodo];
        if (s.b - s.a <= 1 || !may_matter(s.a, s.b)) continue;
        const std::int32_t m = (s.a + s.b) / 2;
        value(m);
        todo[ntodo++] = {m, s.b};
        todo[ntodo++] = {s.a, m};
    }

    season_search search;
    search.rule = rule;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!known[i]) continue;
        const std::int32_t k = i % samples_per_day;
        search.take(z[i], i / samples_per_day + 1, k / 6, (k % 6) * 10);
    }
    return search.pick;
}

// Writes a kept sample: the day, and hh:mm ("(i2.2,':',i2.2)") into the first 5 characters.
void put_season(const season_pick& pick, std::int32_t& id, std::span<char> ct) {
    if (pick.iday == 0) return;
    id = pick.iday;
    rt::line_buffer line;
    rt::put_i(line, pick.ih, 2, 2);
    rt::put_a(line, ":");
    rt::put_i(line, pick.im, 2, 2);
    rt::assign(ct.first(5), line.view());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sunrise, sunset and meridian transit
// ---------------------------------------------------------------------------------------------

// Sunrise, sunset and meridian transit of a place for one UT date, by sampling the sun every 10 s.
// Given:    iyear, imon, iday  the UT date, from 1950-01-02 (the day before and the day after must
//                              be dates that cp_time_param accepts)
//           rlat, rlon         geographic latitude (positive north) and east longitude, radians
//           icor               horizon: 0 or below the true horizon; 1 the sun 0.61 deg below it;
//                              2 (and 4 and above) 50' below it; 3 as 2, with Bennett's refraction
//                              in sunele and elemer
// Returned: tmer               transit time hh:mm:ss, or "night" (at least 8 characters; the rest
//                              of the field blank, as for the three others)
//           tris, tset         sunrise and sunset hh:mm:ss, or "no SR", "no SS"
//           durd               length of the day, the hours blank-padded (" 9:05:30"); "00:00:00"
//                              without rise and set; "24:00:00" in polar day
//           elemer, azimer     sun elevation and azimuth at the transit, degrees (999: not found)
//           eleris, aziris     the same at sunrise, true elevation
//           eleset, aziset     the same at sunset, true elevation
// Notes:    Azimuths count from north towards east, in [-90, 270): north-west is -90..0.
//           An event's time is that of the first sample at or after it, the last one of its kind
//           in the window 23:59:30 of the day before to 00:00:30 of the next day. A crossing found
//           on the next day keeps its time of day and is evaluated on the date (kept on purpose).
//           A text shorter than 8 characters writes two lines and stops the run (tmer, tris,
//           tset, durd checked in this order); 1950-01-01 stops in cv_doty_to_date. A third
//           meridian crossing writes two lines and is not recorded. The meridian crossings are
//           those of the true sun, also for a sun that the correction raises over the zenith.
//           Writes all of sunvdh (minute k - 1 of the date in entry k). Leaves the time-parameter
//           state at the last instant evaluated: the sunset, else the sunrise, else the transit,
//           else 00:00:30 of the next day.
void cp_sunrise_sunset(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat, float rlon,
                       std::span<char> tmer, std::span<char> tris, std::span<char> tset, std::span<char> durd,
                       float& elemer, float& azimer, float& eleris, float& aziris, float& eleset,
                       float& aziset, std::int32_t icor) {
    check_length_8(tmer, "tmer");
    check_length_8(tris, "tris");
    check_length_8(tset, "tset");
    check_length_8(durd, "durd");

    const dates date{iyear, imon, iday};
    std::int32_t jd00 = 0;
    cv_date_to_jul2000(iyear, imon, iday, jd00);

    day_events ev;
    const state_sampler on_state{rlat, rlon};
    // Sampled without the time-parameter state where cp_time_param would neither print nor stop
    // for the day before, the date and the day after (the same numbers); elsewhere through it.
    const std::int32_t prev_year = (imon == 1 && iday == 1) ? iyear - 1 : iyear;
    const std::int32_t next_year = (imon == 12 && iday == 31) ? iyear + 1 : iyear;
    if (prev_year >= first_quiet_year && next_year <= last_quiet_year) {
        direct_sampler direct(rlat, rlon);
        sample_day_skipping(direct, jd00, date, icor, ev);
        // The state of the last sample, 00:00:30 of the next day.
        std::int32_t ny = 0, nm = 0, nd = 0;
        cv_jul2000_to_date(jd00 + 1, ny, nm, nd);
        cp_time_param(ny, nm, nd, 0, 0, 30);
    } else {
        state_sampler plain = on_state;
        sample_day(plain, jd00, date, icor, ev);
    }

    rt::assign(tmer, "night");
    rt::assign(tris, "no SR");
    rt::assign(tset, "no SS");
    rt::assign(durd, "00:00:00");
    elemer = not_found;
    azimer = not_found;
    eleris = not_found;
    aziris = not_found;
    eleset = not_found;
    aziset = not_found;

    std::int32_t milmer = -1;
    if (ev.imer > 0) milmer = (ev.vemer[0] > ev.vemer[1]) ? ev.mimer[0] : ev.mimer[1];
    if (milmer >= 0) {
        put_time(tmer, milmer, false);
        event_position(on_state, date, milmer, icor == 3, elemer, azimer);
    }

    bool polar_day = false;
    if (ev.milris >= 0 && ev.milset >= 0) {
        std::int32_t idiff = ev.milset - ev.milris;
        if (idiff < 0) idiff += ms_per_day;
        put_time(durd, idiff, true);
    } else if (milmer >= 0 && elemer > 0.0f && elemer < 180.0f) {
        rt::assign(durd, "24:00:00");
        polar_day = true;
    }
    if (ev.milmin >= 0 && polar_day) {
        ev.milris = ev.milmin;
        ev.milset = ev.milmin;
    }

    if (ev.milris >= 0) {
        put_time(tris, ev.milris, false);
        event_position(on_state, date, ev.milris, false, eleris, aziris);
    }
    if (ev.milset >= 0) {
        put_time(tset, ev.milset, false);
        event_position(on_state, date, ev.milset, false, eleset, aziset);
    }
}

// ---------------------------------------------------------------------------------------------
// Solstices and equinoxes
// ---------------------------------------------------------------------------------------------

// Day and UT time (to 10 minutes) of the solstices and equinoxes of a year.
// Given:    iyear                    the year (1901 to 2099)
// Returned: id_sso, id_wso           day of June, of December of the summer and winter solstice
//           id_seq, id_feq           day of March, of September of the spring and fall equinox
//           ct_sso, ct_wso,          UT time hh:mm of each; only the first 5 characters are
//           ct_seq, ct_feq           written, the rest is left as it was
// Notes:    A day 0 and "?    " mean not found. Samples every 10 min of March, September, June,
//           December (in this order): the spring equinox is the first sample of March with the sun
//           north of the equator, the fall equinox the last of September, the solstices the first
//           sample of the highest and of the lowest sun.
//           A text shorter than 5 characters ends the run with an error before anything is set
//           (checked in the order ct_sso, ct_wso, ct_seq, ct_feq). A year refused by
//           cp_nbday_in_month or cp_time_param stops the run there. Prints nothing of its own.
//           Leaves the time-parameter state at 31 December, 23:50 UT of the year.
void cp_seasons(std::int32_t iyear, std::int32_t& id_sso, std::int32_t& id_wso, std::int32_t& id_seq,
                std::int32_t& id_feq, std::span<char> ct_sso, std::span<char> ct_wso, std::span<char> ct_seq,
                std::span<char> ct_feq) {
    rt::require_length(ct_sso, 5, "cp_seasons", "ct_sso");
    rt::require_length(ct_wso, 5, "cp_seasons", "ct_wso");
    rt::require_length(ct_seq, 5, "cp_seasons", "ct_seq");
    rt::require_length(ct_feq, 5, "cp_seasons", "ct_feq");

    id_sso = 0;
    id_wso = 0;
    id_seq = 0;
    id_feq = 0;
    rt::assign(ct_sso.first(5), "?");
    rt::assign(ct_wso.first(5), "?");
    rt::assign(ct_seq.first(5), "?");
    rt::assign(ct_feq.first(5), "?");

    season_pick seq, feq, sso, wso;
    if (iyear >= first_quiet_year && iyear <= last_quiet_year) {
        seq = search_month_refined(iyear, 3, season_rule::equinox);
        feq = search_month_refined(iyear, 9, season_rule::equinox);
        sso = search_month_refined(iyear, 6, season_rule::summer);
        wso = search_month_refined(iyear, 12, season_rule::winter);
        // The state of the last sample.
        cp_time_param(iyear, 12, 31, 23, 50, 0);
    } else {
        seq = search_month(iyear, 3, season_rule::equinox);
        feq = search_month(iyear, 9, season_rule::equinox);
        sso = search_month(iyear, 6, season_rule::summer);
        wso = search_month(iyear, 12, season_rule::winter);
    }
    put_season(seq, id_seq, ct_seq);
    put_season(feq, id_feq, ct_feq);
    put_season(sso, id_sso, ct_sso);
    put_season(wso, id_wso, ct_wso);
}

}  // namespace ruzadedu
