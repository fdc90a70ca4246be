// Topology of a traced line, its footpoints, and their geophysical coordinates.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "ruzadedu.h"
#include "equator_crossing.h"
#include "topology.h"

namespace norvane {

namespace {

constexpr double deg = 180.0 / M_PI;

// The footpoint between point `in` (inside r0) and point `out` (outside, or the same point): the
// point of the segment at radius r0, in double.
footpoint foot_between(const double in[3], const double out[3], double r0) {
    double p[3] = {in[0], in[1], in[2]};
    const double d[3] = {out[0] - in[0], out[1] - in[1], out[2] - in[2]};
    // Coefficients of |in + t*d|^2 = r0^2 as a quadratic in t. With in = (0.5, 0, 0), out = (1.5,
    // 0, 0) and r0 = 1: a = 1, b = 1, c = -0.75, so t = (-1 + 2) / 2 = 0.5 and the footpoint is
    // (1, 0, 0).
    const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double b = 2.0 * (in[0] * d[0] + in[1] * d[1] + in[2] * d[2]);
    const double c = in[0] * in[0] + in[1] * in[1] + in[2] * in[2] - r0 * r0;
    // c < 0 means that `in` lies strictly inside the sphere; the roots then have opposite signs
    // and the positive one points towards `out`. It is at most 1 only if `out` is on or outside
    // the sphere. a > 0 keeps coinciding points from dividing by zero.
    if (a > 0.0 && c < 0.0) {
        const double t = (-b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);  // the root in [0, 1]
        for (int i = 0; i < 3; ++i) p[i] = in[i] + t * d[i];
    } else {
        // No segment leaves the sphere: the end itself, carried out to the sphere.
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        // A point at the origin has no direction to be carried along, so it stays there.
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
    // Rounding can push the ratio just past 1 in size, where asin would give NaN; the clamp
    // prevents that.
    f.lat = static_cast<float>(r > 0.0 ? std::asin(std::clamp(p[2] / r, -1.0, 1.0)) * deg : 0.0);
    f.lon = static_cast<float>(std::atan2(p[1], p[0]) * deg);
    // atan2 gives -180 degrees for a negative x with y equal to minus zero; folding it to 180
    // keeps the longitude in (-180, 180].
    if (f.lon <= -180.0f) f.lon = 180.0f;
    return f;
}

// The footpoint at the point p (on the sphere, or carried out to it by foot_between).
footpoint foot_at(const float p[3]) {
    const double in[3] = {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
    const double r = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    // The point's own radius is passed as r0 and both ends are the same, so foot_between takes its
    // scaling branch with a factor of r / r = 1: the position stays put and only the angles are
    // worked out.
    return foot_between(in, in, r);
}

// The footpoint of a half that reached the sphere r0: its crossing where the sweep found one,
// else on the segment from its last point (inside) to the point before it.
footpoint foot_of_half(const line_half& h, float r0) {
    if (h.crossing.found) {
        const float p[3] = {h.crossing.x, h.crossing.y, h.crossing.z};
        return foot_at(p);
    }
    // A half with a single point has no point before it. Using the last point twice gives a
    // segment of no length, which foot_between carries radially to r0.
    const std::array<float, 3>& before = h.n > 1 ? h.before : h.last;
    auto d = [](float v) { return static_cast<double>(v); };
    const double in[3] = {d(h.last[0]), d(h.last[1]), d(h.last[2])};
    const double out[3] = {d(before[0]), d(before[1]), d(before[2])};
    return foot_between(in, out, static_cast<double>(r0));
}

double dot(const footpoint_frame::vec& a, const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

std::string_view line_type_name(line_type t) {
    switch (t) {
        case line_type::closed: return "closed";
        case line_type::open_north: return "open_north";
        case line_type::open_south: return "open_south";
        case line_type::detached: return "detached";
        case line_type::unknown: return "unknown";
        case line_type::not_traced: return "not_traced";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "unknown";
}

line_info classify_line(const seed_line& line, float r0, const footpoint_frame& frame) {
    line_info info;
    info.end_along = line.along.end;
    info.end_against = line.against.end;
    info.limit_along = info.end_along == half_end::point_limit;
    info.limit_against = info.end_against == half_end::point_limit;
    // The ends and limit flags are already filled in, so a line that was not traced still reports
    // them, while its type and footpoints keep their defaults.
    if (line.lt <= 0) return info;  // not_traced
    // A half must also hold at least one point, since foot_of_half may read its last one. A half
    // marked reached_r0 with no points gets no footpoint and leads to the type unknown.
    const bool at_along = info.end_along == half_end::reached_r0 && line.along.n > 0;
    const bool at_against = info.end_against == half_end::reached_r0 && line.against.n > 0;
    if (at_along) info.along = foot_of_half(line.along, r0);
    if (at_against) info.against = foot_of_half(line.against, r0);
    const bool left_along = info.end_along == half_end::left_grid;
    const bool left_against = info.end_against == half_end::left_grid;
    if (at_along && at_against) {
        info.type = line_type::closed;
    } else if ((at_along && left_against) || (at_against && left_along)) {
        const footpoint& f = at_along ? info.along : info.against;
        const double p[3] = {static_cast<double>(f.x), static_cast<double>(f.y), static_cast<double>(f.z)};
        // The sign of the projection on the axis picks the side, and a footpoint exactly on the
        // magnetic equator counts as north. With the default axis (0, 0, 1), a footpoint at z =
        // -0.3 gives open_south.
        info.type = dot(frame.axis, p) >= 0.0 ? line_type::open_north : line_type::open_south;
    } else if (left_along && left_against) {
        info.type = line_type::detached;
    } else {
        info.type = line_type::unknown;
    }
    // Called for both halves without a test, because an absent footpoint or a frame that is not
    // geophysical returns at once and leaves the values NaN.
    add_frame_coordinates(info.along, frame);
    add_frame_coordinates(info.against, frame);
    return info;
}

// The integer is ignored and serves only to select this overload. The default frame has z as its
// axis, so north and south follow the sign of the footpoint's z, and mlat, mlt, glat and glon stay
// NaN.
line_info classify_line(const seed_line& line, float r0, std::int32_t) { return classify_line(line, r0, footpoint_frame{}); }

footpoint_frame footpoint_frame::of_library(geo_frame frame, const instant& t) {
    using namespace ruzadedu;
    footpoint_frame f;
    // Returns before the epoch is set, so asking for no frame leaves the library's process-wide
    // time parameters as they were.
    if (frame == geo_frame::none) return f;
    // Has to precede the transformations below, which work at the instant held in the library's
    // time parameters.
    set_frame_epoch(t);
    // Column j of the rotation to GEO: the grid's unit vector j in GEO.
    for (int j = 0; j < 3; ++j) {
        const float e[3] = {j == 0 ? 1.0f : 0.0f, j == 1 ? 1.0f : 0.0f, j == 2 ? 1.0f : 0.0f};
        // Starts as the unit vector itself, so a grid already in GEO gets the identity matrix
        // without any call.
        float g[3] = {e[0], e[1], e[2]};
        switch (frame) {
            case geo_frame::none:
            case geo_frame::geo: break;
            case geo_frame::gei: t_gei_to_geo(e[0], e[1], e[2], g[0], g[1], g[2]); break;
            case geo_frame::mag: t_mag_to_geo(e[0], e[1], e[2], g[0], g[1], g[2]); break;
            case geo_frame::sm: t_sm_to_geo(e[0], e[1], e[2], g[0], g[1], g[2]); break;
            case geo_frame::gsm: t_gsm_to_geo(e[0], e[1], e[2], g[0], g[1], g[2]); break;
            case geo_frame::gse: t_gse_to_geo(e[0], e[1], e[2], g[0], g[1], g[2]); break;
            case geo_frame::gseq: t_gseq_to_geo(e[0], e[1], e[2], g[0], g[1], g[2]); break;
        }
        // The images of the unit vectors become columns, so each row is a GEO axis written in grid
        // axes. add_frame_coordinates relies on this when it takes the dot product of a row and a
        // grid vector to get one GEO component.
        for (int i = 0; i < 3; ++i) f.to_geo[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = static_cast<double>(g[i]);
    }
    // The dipole axis (MAG z) and the sun (GSM x) in GEO, carried to the grid's axes (the
    // transpose of the rotation).
    float m[3] = {0, 0, 0}, s[3] = {0, 0, 0};
    t_mag_to_geo(0.0f, 0.0f, 1.0f, m[0], m[1], m[2]);
    t_gsm_to_geo(1.0f, 0.0f, 0.0f, s[0], s[1], s[2]);
    auto to_grid = [&f](const float v[3]) {
        vec out{0.0, 0.0, 0.0};
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t i = 0; i < 3; ++i) out[j] += f.to_geo[i][j] * static_cast<double>(v[i]);
        }
        return out;
    };
    f.sun = to_grid(s);
    f.geophysical = true;
    // with_axis copies the frame as it stands, so to_geo, sun and geophysical must be set before
    // this call. It also brings the axis to unit length, which the float transformations give only
    // to rounding.
    return f.with_axis(to_grid(m));
}

// Works on a copy and leaves the original frame unchanged. The sun is kept as it is, not made
// normal to the new axis; add_frame_coordinates does that projection for each footpoint.
footpoint_frame footpoint_frame::with_axis(const vec& a) const {
    footpoint_frame f = *this;
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (std::size_t i = 0; i < 3; ++i) f.axis[i] = a[i] / n;
    return f;
}

void add_frame_coordinates(footpoint& f, const footpoint_frame& frame) {
    if (!f.present || !frame.geophysical) return;
    const double p[3] = {static_cast<double>(f.x), static_cast<double>(f.y), static_cast<double>(f.z)};
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (!(r > 0.0)) return;
    const double u[3] = {p[0] / r, p[1] / r, p[2] / r};
    const footpoint_frame::vec& m = frame.axis;
    f.mlat = static_cast<float>(std::asin(std::clamp(dot(m, u), -1.0, 1.0)) * deg);
    // SM: z the axis, x towards the sun in the plane of the axis and the sun, y = z cross x.
    const double sm = dot(m, frame.sun.data());
    double x[3] = {frame.sun[0] - sm * m[0], frame.sun[1] - sm * m[1], frame.sun[2] - sm * m[2]};
    const double xn = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& v : x) v /= xn;
    const double y[3] = {m[1] * x[2] - m[2] * x[1], m[2] * x[0] - m[0] * x[2], m[0] * x[1] - m[1] * x[0]};
    // The angle from the sun's meridian at 15 degrees an hour, with noon at 12: +90 degrees gives
    // 18 h, -90 gives 6 h, and +180 gives 24, which the next line folds to 0.
    double mlt = 12.0 + std::atan2(y[0] * u[0] + y[1] * u[1] + y[2] * u[2], x[0] * u[0] + x[1] * u[1] + x[2] * u[2]) *
                            deg / 15.0;
    if (mlt >= 24.0) mlt -= 24.0;
    f.mlt = static_cast<float>(mlt);
    // Narrowing can round a double just below 24, such as 23.99999999, up to 24.0f, so the range
    // [0, 24) is enforced again on the float.
    if (f.mlt >= 24.0f) f.mlt = 0.0f;
    double g[3];
    for (std::size_t i = 0; i < 3; ++i) g[i] = dot(frame.to_geo[i], u);
    // to_geo was filled from float results, so the rotated vector is of unit length only to
    // rounding; dividing by its true length corrects for that.
    const double gr = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    f.glat = static_cast<float>(std::asin(std::clamp(g[2] / gr, -1.0, 1.0)) * deg);
    f.glon = static_cast<float>(std::atan2(g[1], g[0]) * deg);
    if (f.glon <= -180.0f) f.glon = 180.0f;
}

geo_frame geo_frame_of(std::string_view name) {
    std::string n;
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which a plain char may hold.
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
    // %n stores the characters read so far and is not counted in n. "2005-03-05T20:36" gives n = 6
    // and used = 16, its full length; adding ":07" gives n = 7 and used = 19. With ":xx" instead,
    // used stays at 16 while the text has 19 characters, so the length test below rejects it.
    n = std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d%n:%2d%n", &r.year, &r.month, &r.day, &sep, &r.hour, &r.minute, &used,
                    &r.second, &used);
    if (n < 6 || static_cast<std::size_t>(used) != s.size() || (sep != 'T' && sep != ' ')) return false;
    // February is allowed 29 days here; the leap-year test below then refuses the 29th in common
    // years, so 1900 fails and 2000 passes.
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > mdays[r.month - 1]) return false;
    const bool leap = (r.year % 4 == 0 && r.year % 100 != 0) || r.year % 400 == 0;
    if (r.month == 2 && r.day == 29 && !leap) return false;
    if (r.hour < 0 || r.hour > 23 || r.minute < 0 || r.minute > 59 || r.second < 0 || r.second > 59) return false;
    // Written only after every check has passed, so the caller's instant is unchanged when the
    // result is false.
    t = r;
    return true;
}

void set_frame_epoch(const instant& t) { ruzadedu::cp_time_param(t.year, t.month, t.day, t.hour, t.minute, t.second); }

void add_frame_coordinates(footpoint& f, geo_frame frame) {
    using namespace ruzadedu;
    if (!f.present || frame == geo_frame::none) return;
    // geo starts as the position itself, which is why the geo case below fills only mag and sm.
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
        // MAG and SM are reached in two steps, through GSM; only GEO comes directly from the
        // position. The gseq case follows the same path.
        case geo_frame::gse: {
            float g[3];
            t_gse_to_geo(x, y, z, geo[0], geo[1], geo[2]);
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
    // teta is the angle from the pole in radians, so the latitude is its complement: 0.5236 rad is
    // 30 degrees and gives a latitude of 60.
    f.mlat = 90.0f - teta * rad_to_deg;
    t_car_to_sph(sm[0], sm[1], sm[2], r, teta, phi);
    // phi is the SM longitude in radians. At 270 degrees it adds 18 hours to noon, and the
    // resulting 30 is folded to 6.
    float mlt = 12.0f + phi * rad_to_deg / 15.0f;
    if (mlt >= 24.0f) mlt -= 24.0f;
    f.mlt = mlt;
    t_car_to_sph(geo[0], geo[1], geo[2], r, teta, phi);
    f.glat = 90.0f - teta * rad_to_deg;
    f.glon = phi * rad_to_deg;
}

}  // namespace norvane
