// Topology of a traced line, its footpoints, and their geophysical coordinates.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "ruzadedu.h"
#include "trace_lines.h"

namespace norvane {

namespace {

// Turns the two ends of a joined line into a topology and footpoints, then gives a footpoint its
// geomagnetic and geographic coordinates. classify_line tests each end against r0 and has
// foot_between place a footpoint for an end that is inside. add_frame_coordinates works on such a
// footpoint later, with the time parameters that set_frame_epoch last put into the library, so the
// epoch must be set first. Frame names and instants given as text are parsed here too.
constexpr double deg = 180.0 / M_PI;

// The footpoint between point `in` (inside r0) and point `out` (outside, or the same point): the
// point of the segment at radius r0, in double.
footpoint foot_between(const double in[3], const double out[3], double r0) {
    double p[3] = {in[0], in[1], in[2]};
    const double d[3] = {out[0] - in[0], out[1] - in[1], out[2] - in[2]};
    const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double b = 2.0 * (in[0] * d[0] + in[1] * d[1] + in[2] * d[2]);
    const double c = in[0] * in[0] + in[1] * in[1] + in[2] * in[2] - r0 * r0;
    if (a > 0.0 && c < 0.0) {
        // Solves |in + t*d| = r0. With c < 0 the roots have opposite signs, and the plus sign
        // takes the one towards out. For in = (0.9, 0, 0), out = (1.1, 0, 0) and r0 = 1: a = 0.04,
        // b = 0.36, c = -0.19, so t = (-0.36 + 0.4) / 0.08 = 0.5 and x = 1.
        const double t = (-b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);  // the root in [0, 1]
        for (int i = 0; i < 3; ++i) p[i] = in[i] + t * d[i];
    } else {
        // No segment leaves the sphere: the end itself, carried out to the sphere.
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        // A point at the origin has no direction to be carried along and stays there.
        if (r > 0.0) {
            for (double& v : p) v *= r0 / r;
        }
    }
    footpoint f;
    f.present = true;
    f.x = static_cast<float>(p[0]);
    f.y = static_cast<float>(p[1]);
    f.z = static_cast<float>(p[2]);
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // Rounding may push the ratio just past 1, where asin would give NaN.
    f.lat = static_cast<float>(r > 0.0 ? std::asin(std::clamp(p[2] / r, -1.0, 1.0)) * deg : 0.0);
    f.lon = static_cast<float>(std::atan2(p[1], p[0]) * deg);
    // atan2 gives -180 when y is -0 and x is negative; the range kept is (-180, 180].
    if (f.lon <= -180.0f) f.lon = 180.0f;
    return f;
}

bool inside(const seed_line& l, std::size_t i, float r0) {
    const float x = l.xt[i], y = l.yt[i], z = l.zt[i];
    return std::sqrt(x * x + y * y + z * z) < r0;
}

void point(const seed_line& l, std::size_t i, double p[3]) {
    p[0] = static_cast<double>(l.xt[i]);
    p[1] = static_cast<double>(l.yt[i]);
    p[2] = static_cast<double>(l.zt[i]);
}

}  // namespace

std::string_view line_type_name(line_type t) {
    switch (t) {
        case line_type::closed: return "closed";
        case line_type::open_north: return "open_north";
        case line_type::open_south: return "open_south";
        case line_type::detached: return "detached";
    }
    return "detached";
}

line_info classify_line(const seed_line& line, float r0, std::int32_t max_points) {
    line_info info;
    // The half traced along the field is minus, the other plus. Both flags are set before the
    // return for an empty line, which stays detached without footpoints.
    info.limit_along = line.minus.n >= max_points;
    info.limit_against = line.plus.n >= max_points;
    if (line.lt <= 0) return info;
    const std::size_t last = static_cast<std::size_t>(line.lt - 1);
    const bool in_first = inside(line, 0, r0);
    const bool in_last = inside(line, last, r0);
    double a[3], b[3];
    if (in_first) {
        point(line, 0, a);
        // A line of one point has no neighbour, so the same point is passed twice and foot_between
        // scales it out to the sphere. Being both ends, such a point inside r0 makes the line
        // closed.
        point(line, last > 0 ? 1 : 0, b);
        info.along = foot_between(a, b, static_cast<double>(r0));
    }
    if (in_last) {
        point(line, last, a);
        point(line, last > 0 ? last - 1 : 0, b);
        info.against = foot_between(a, b, static_cast<double>(r0));
    }
    if (in_first && in_last) {
        info.type = line_type::closed;
    } else if (in_first || in_last) {
        // The hemisphere comes from the traced end point itself, not from the footpoint at r0.
        const float z = in_first ? line.zt[0] : line.zt[last];
        info.type = z >= 0.0f ? line_type::open_north : line_type::open_south;
    } else {
        info.type = line_type::detached;
    }
    return info;
}

geo_frame geo_frame_of(std::string_view name) {
    std::string n;
    // tolower is undefined for negative values, which a plain char may hold.
    for (char c : name) n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (n == "gei") return geo_frame::gei;
    if (n == "geo") return geo_frame::geo;
    if (n == "mag") return geo_frame::mag;
    if (n == "sm") return geo_frame::sm;
    if (n == "gsm") return geo_frame::gsm;
    if (n == "gse") return geo_frame::gse;
    if (n == "gseq") return geo_frame::gseq;
    return geo_frame::none;
}

bool parse_instant(std::string_view text, instant& t) {
    const std::string s(text);
    instant r;
    char sep = 0;
    int n = 0, used = 0;
    r.second = 0;
    // The first %n records the length read up to the minutes and the second overwrites it after
    // the seconds. "2005-03-05T20:36" gives n = 6 and used = 16, its full length; with a trailing
    // colon used stays 16 against a size of 17, and the text is refused.
    n = std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d%n:%2d%n", &r.year, &r.month, &r.day, &sep, &r.hour, &r.minute, &used,
                    &r.second, &used);
    if (n < 6 || static_cast<std::size_t>(used) != s.size() || (sep != 'T' && sep != ' ')) return false;
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked first because it indexes mdays. February passes here with 29 days; the
    // leap-year test then refuses 1900-02-29 and accepts 2000-02-29.
    if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > mdays[r.month - 1]) return false;
    const bool leap = (r.year % 4 == 0 && r.year % 100 != 0) || r.year % 400 == 0;
    if (r.month == 2 && r.day == 29 && !leap) return false;
    if (r.hour < 0 || r.hour > 23 || r.minute < 0 || r.minute > 59 || r.second < 0 || r.second > 59) return false;
    t = r;
    return true;
}

void set_frame_epoch(const instant& t) { ruzadedu::cp_time_param(t.year, t.month, t.day, t.hour, t.minute, t.second); }

void add_frame_coordinates(footpoint& f, geo_frame frame) {
    using namespace ruzadedu;
    if (!f.present || frame == geo_frame::none) return;
    // geo starts as the position itself, which the geo case relies on; the other frames overwrite
    // it.
    float geo[3] = {f.x, f.y, f.z}, mag[3] = {0, 0, 0}, sm[3] = {0, 0, 0};
    const float x = f.x, y = f.y, z = f.z;
    switch (frame) {
        case geo_frame::none: return;
        case geo_frame::gei:
            t_gei_to_geo(x, y, z, geo[0], geo[1], geo[2]);
            t_gei_to_mag(x, y, z, mag[0], mag[1], mag[2]);
            t_gei_to_sm(x, y, z, sm[0], sm[1], sm[2]);
            break;
        case geo_frame::geo:
            t_geo_to_mag(x, y, z, mag[0], mag[1], mag[2]);
            t_geo_to_sm(x, y, z, sm[0], sm[1], sm[2]);
            break;
        case geo_frame::mag:
            t_mag_to_geo(x, y, z, geo[0], geo[1], geo[2]);
            mag[0] = x, mag[1] = y, mag[2] = z;
            t_mag_to_sm(x, y, z, sm[0], sm[1], sm[2]);
            break;
        case geo_frame::sm:
            t_sm_to_geo(x, y, z, geo[0], geo[1], geo[2]);
            t_sm_to_mag(x, y, z, mag[0], mag[1], mag[2]);
            sm[0] = x, sm[1] = y, sm[2] = z;
            break;
        case geo_frame::gsm:
            t_gsm_to_geo(x, y, z, geo[0], geo[1], geo[2]);
            t_gsm_to_mag(x, y, z, mag[0], mag[1], mag[2]);
            t_gsm_to_sm(x, y, z, sm[0], sm[1], sm[2]);
            break;
        case geo_frame::gse: {
            float g[3];
            t_gse_to_geo(x, y, z, geo[0], geo[1], geo[2]);
            // mag and sm are reached through gsm, so this conversion must come before the two that
            // read g.
            t_gse_to_gsm(x, y, z, g[0], g[1], g[2]);
            t_gsm_to_mag(g[0], g[1], g[2], mag[0], mag[1], mag[2]);
            t_gsm_to_sm(g[0], g[1], g[2], sm[0], sm[1], sm[2]);
            break;
        }
        case geo_frame::gseq: {
            float g[3];
            t_gseq_to_geo(x, y, z, geo[0], geo[1], geo[2]);
            t_gseq_to_gsm(x, y, z, g[0], g[1], g[2]);
            t_gsm_to_mag(g[0], g[1], g[2], mag[0], mag[1], mag[2]);
            t_gsm_to_sm(g[0], g[1], g[2], sm[0], sm[1], sm[2]);
            break;
        }
    }
    const float rad_to_deg = 57.29578f;
    float r = 0, teta = 0, phi = 0;
    t_car_to_sph(mag[0], mag[1], mag[2], r, teta, phi);
    // teta is the angle from the pole in radians, hence latitude is 90 minus it.
    f.mlat = 90.0f - teta * rad_to_deg;
    t_car_to_sph(sm[0], sm[1], sm[2], r, teta, phi);
    // Noon lies at phi = 0 and an hour is 15 degrees: 90 degrees gives 18, while 270 would give 30
    // and wraps to 6.
    float mlt = 12.0f + phi * rad_to_deg / 15.0f;
    if (mlt >= 24.0f) mlt -= 24.0f;
    f.mlt = mlt;
    t_car_to_sph(geo[0], geo[1], geo[2], r, teta, phi);
    f.glat = 90.0f - teta * rad_to_deg;
    f.glon = phi * rad_to_deg;
}

}  // namespace norvane
