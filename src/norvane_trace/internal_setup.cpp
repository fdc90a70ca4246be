// The internal model of a request: frames at the epoch, the dipole of the epoch, IGRF, the fit, and
// the tilt checks.
#include "internal_setup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "run_conventions.h"
#include "ruzadedu.h"
#include "runtime.h"

namespace norvane {

namespace {

constexpr double deg_per_rad = 180.0 / 3.14159265358979323846;

// A vector of `frame` in GEO through the library.
void to_geo(geo_frame frame, float x, float y, float z, float& gx, float& gy, float& gz) {
    using namespace ruzadedu;
    // The turning depends on the instant last given to set_frame_epoch, so that must be set first.
    // geo and none leave the switch and are copied unchanged.
    switch (frame) {
        case geo_frame::gei: return t_gei_to_geo(x, y, z, gx, gy, gz);
        case geo_frame::mag: return t_mag_to_geo(x, y, z, gx, gy, gz);
        case geo_frame::sm: return t_sm_to_geo(x, y, z, gx, gy, gz);
        case geo_frame::gsm: return t_gsm_to_geo(x, y, z, gx, gy, gz);
        case geo_frame::gse: return t_gse_to_geo(x, y, z, gx, gy, gz);
        case geo_frame::gseq: return t_gseq_to_geo(x, y, z, gx, gy, gz);
        case geo_frame::geo:
        case geo_frame::none: break;
    }
    gx = x;
    gy = y;
    gz = z;
}

// The angle between two unit vectors, degrees.
double angle_deg(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    // The dot product gives the cosine and the length of the cross product the sine. atan2 of the
    // two stays accurate near 0 and 180 degrees, where acos would lose digits, and it needs no
    // clamp when rounding lifts c just above 1.
    const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), c) * deg_per_rad;
}

// The dta of a grid file's name (columns 21 to 23: p or m, two digits), if it carries one.
std::optional<double> name_dta(std::string_view name) {
    // Index 20 is column 21, so the name needs at least 23 characters before the three columns can
    // be read.
    if (name.size() < 23 || (name[20] != 'p' && name[20] != 'm')) return std::nullopt;
    std::int32_t v = 0;
    // Both digits must be there: a blank in either column means no dta, not a one-digit number.
    // "p07" gives 7 and "m15" gives -15.
    if (name[21] == ' ' || name[22] == ' ' || !read_i2(name.substr(21, 2), v)) return std::nullopt;
    return name[20] == 'm' ? -v : v;
}

// Only double conversions may stand in `f`, since all five arguments are passed as doubles; those
// that `f` does not use are ignored. Text beyond 255 characters is cut, so counts and names of any
// length are joined on outside.
std::string format(const char* f, double a, double b = 0.0, double c = 0.0, double d = 0.0, double e = 0.0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a, b, c, d, e);
    return buf;
}

}  // namespace

rotation33 frame_to_geo(geo_frame frame) {
    rotation33 m{};
    for (int j = 0; j < 3; ++j) {
        float g[3] = {0.0f, 0.0f, 0.0f};
        // Unit vector j turned to GEO is column j of the matrix, stored by rows: the GEO x
        // component of the frame's z axis (i = 0, j = 2) lands in m[2]. The library works in
        // float, so the matrix is a rotation only to float precision.
        to_geo(frame, j == 0 ? 1.0f : 0.0f, j == 1 ? 1.0f : 0.0f, j == 2 ? 1.0f : 0.0f, g[0], g[1], g[2]);
        for (int i = 0; i < 3; ++i) m[static_cast<std::size_t>(3 * i + j)] = static_cast<double>(g[i]);
    }
    return m;
}

std::array<double, 3> epoch_dipole_axis(geo_frame frame) {
    using namespace ruzadedu;
    // Without a frame the answer is fixed, and the library's time state is not read.
    if (frame == geo_frame::none) return {0.0, 0.0, 1.0};
    float a[3] = {0.0f, 0.0f, 1.0f}, g[3] = {0.0f, 0.0f, 0.0f};
    switch (frame) {
        case geo_frame::gei: t_mag_to_gei(0.0f, 0.0f, 1.0f, a[0], a[1], a[2]); break;
        case geo_frame::geo: t_mag_to_geo(0.0f, 0.0f, 1.0f, a[0], a[1], a[2]); break;
        case geo_frame::sm: t_mag_to_sm(0.0f, 0.0f, 1.0f, a[0], a[1], a[2]); break;
        case geo_frame::gsm: t_mag_to_gsm(0.0f, 0.0f, 1.0f, a[0], a[1], a[2]); break;
        case geo_frame::gse:
            // GSE and GSEQ are reached by way of GSM, in two steps. For mag no call is needed: `a`
            // starts as the z axis, which is the dipole axis there.
            t_mag_to_gsm(0.0f, 0.0f, 1.0f, g[0], g[1], g[2]);
            t_gsm_to_gse(g[0], g[1], g[2], a[0], a[1], a[2]);
            break;
        case geo_frame::gseq:
            t_mag_to_gsm(0.0f, 0.0f, 1.0f, g[0], g[1], g[2]);
            t_gsm_to_gseq(g[0], g[1], g[2], a[0], a[1], a[2]);
            break;
        case geo_frame::mag:
        case geo_frame::none: break;
    }
    const double ax = static_cast<double>(a[0]), ay = static_cast<double>(a[1]), az = static_cast<double>(a[2]);
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    // The float results are not exactly of unit length, hence the division. The negated test also
    // catches a NaN length, which n <= 0.0 would let through.
    if (!(n > 0.0)) return {0.0, 0.0, 1.0};
    return {ax / n, ay / n, az / n};
}

std::string check_internal_request(const internal_request& r) {
    if (r.internal != "none" && r.internal != "dipole" && r.internal != "igrf") {
        return "--internal: \"" + r.internal + "\" is not none, dipole or igrf";
    }
    if (r.grid_holds != "total" && r.grid_holds != "external") {
        return "--grid-holds: \"" + r.grid_holds + "\" is not total or external";
    }
    if (r.inner_rest != "none" && r.inner_rest != "potential") {
        return "--inner-rest: \"" + r.inner_rest + "\" is not none or potential";
    }
    if (r.inner_rest == "potential" && r.internal == "none") return "--inner-rest potential needs --internal dipole or igrf";
    // `own` means that the user described the dipole, by a B0, by "fit" or by a tilt. The dipole
    // of the epoch is meant only when all of these are absent.
    const bool own = !r.dipole_b0.empty() || r.dipole_tilt.has_value();
    if (own && r.internal != "dipole") return "--dipole-b0 and --dipole-tilt need --internal dipole";
    if (r.dipole_b0 == "fit" && r.dipole_tilt) return "--dipole-b0 fit finds the tilt: give no --dipole-tilt";
    if (!r.dipole_b0.empty() && r.dipole_b0 != "fit") {
        char* end = nullptr;
        const double v = std::strtod(r.dipole_b0.c_str(), &end);
        // Three refusals: no number at all ("abc"), text after the number ("30000nT"), and a value
        // that is infinite or NaN, including an overflow such as "1e999". make_internal_model
        // relies on this and converts the same text without testing it again.
        if (end == r.dipole_b0.c_str() || *end != '\0' || !std::isfinite(v)) {
            return "--dipole-b0: \"" + r.dipole_b0 + "\" is neither a number of nT nor fit";
        }
    }
    if (r.dipole_tilt && !std::isfinite(*r.dipole_tilt)) return "--dipole-tilt: not a finite number";
    // A dipole of the user's own is placed in the grid's axes and needs no frame. IGRF and the
    // epoch's dipole must be turned into those axes, which cannot be done without knowing them.
    if (r.frame == geo_frame::none && (r.internal == "igrf" || (r.internal == "dipole" && !own))) {
        return "--internal " + r.internal +
               " takes the field of the epoch in the grid's frame: give --frame (and --epoch), or --dipole-b0 / "
               "--dipole-tilt for a dipole in the grid's own axes";
    }
    return "";
}

internal_choice make_internal_model(const internal_request& r, const dim_grid_rec& grid, std::string_view grid_name,
                                    std::vector<std::string>& notes, std::vector<std::string>& warnings) {
    internal_choice c;
    c.holds = r.grid_holds == "external" ? grid_holds::external : grid_holds::total;
    c.inner = r.inner_rest == "potential" ? inner_rest::potential : inner_rest::none;
    if (r.internal == "none") return c;
    // This must come before frame_to_geo and epoch_dipole_axis below, which give the directions of
    // the instant set here.
    if (r.frame != geo_frame::none) set_frame_epoch(r.epoch);
    const instant& t = r.epoch;
    const double year = decimal_year(t.year, t.month, t.day, t.hour, t.minute, t.second);
    igrf_epoch_coefficients coefficients;
    // The result is only kept here. An epoch outside the tables stops the run just where the
    // coefficients are used, so a fit or a given B0 still works for it.
    const bool have_igrf = igrf_coefficients_at(year, coefficients);
    const bool own = !r.dipole_b0.empty() || r.dipole_tilt.has_value();
    auto igrf_b0 = [&] {
        if (!have_igrf) {
            rt::runtime_error(format("the epoch %.3f lies outside the IGRF tables (1900 to 2030): give --dipole-b0", year));
        }
        // The dipole's equatorial strength is the length of the vector of the three degree 1
        // coefficients: -29000, -2000 and 5000 nT give about 29496 nT. The signs drop out, the
        // direction being carried by the axis.
        const double g10 = coefficients.g[1][0], g11 = coefficients.g[1][1], h11 = coefficients.h[1][1];
        return std::sqrt(g10 * g10 + g11 * g11 + h11 * h11);
    };
    if (r.internal == "igrf") {
        if (!have_igrf) rt::runtime_error(format("--internal igrf: the epoch %.3f lies outside 1900 to 2030", year));
        c.model = internal_model::spherical_harmonics(coefficients, frame_to_geo(r.frame));
    } else if (r.dipole_b0 == "fit") {
        const dipole_fit f = fit_dipole(grid);
        if (!f.ok) rt::runtime_error("--dipole-b0 fit: fewer than 3 nodes with data between 2 and 5 Earth radii");
        c.model = internal_model::dipole(f.b0, f.axis);
        notes.push_back(format("fitted dipole: B0 %.1f nT, tilt %.2f degrees, axis (%.5f, %.5f, %.5f)", f.b0,
                               c.model.dipole_tilt_deg(), f.axis[0], f.axis[1], f.axis[2]) +
                        ", from " + std::to_string(f.nodes) + " nodes between 2 and 5 Earth radii");
    } else if (own) {
        // A tilt without a B0 takes the strength from IGRF at r.epoch, even when no frame is
        // given; a B0 without a tilt stands along +z.
        const double b0 = r.dipole_b0.empty() ? igrf_b0() : std::strtod(r.dipole_b0.c_str(), nullptr);
        c.model = internal_model::tilted_dipole(b0, r.dipole_tilt.value_or(0.0));
    } else {
        c.model = internal_model::dipole(igrf_b0(), epoch_dipole_axis(r.frame));
    }
    // The checks of the tilt.
    if (const auto dta = name_dta(grid_name)) {
        // This runs for IGRF as well as for the dipoles. A tilt of -12.3 against "m12" differs by
        // 0.3 and passes; against "m11" it differs by 1.3 and warns. The model is kept either way.
        const double tilt = c.model.dipole_tilt_deg();
        if (std::fabs(tilt - *dta) > 0.5) {
            warnings.push_back(format("the internal dipole's tilt, %.2f degrees, differs from the grid name's dta, "
                                      "%.0f, by more than half a degree",
                                      tilt, *dta) +
                               " (" + std::string(grid_name) + ")");
        }
    }
    // A fitted dipole counts as `own` and is checked too. The epoch's dipole is left out, since it
    // was made from the very axis it would be compared with.
    if (r.frame != geo_frame::none && r.internal == "dipole" && own) {
        const double a = angle_deg(c.model.dipole_axis(), epoch_dipole_axis(r.frame));
        if (a > 0.5) {
            warnings.push_back(format("the internal dipole's axis is %.2f degrees from the dipole of the epoch in "
                                      "the grid's frame (more than half a degree)",
                                      a));
        }
    }
    return c;
}

std::string describe_inner_fit(const field_source& source) {
    const inner_rest_fit& f = source.inner_fit();
    if (!f.done) return "";
    // `shell` is a thickness, so the outer radius is the sum: rmin 2.5 and shell 0.5 print as
    // 2.500 and 3.000.
    return format("rest below %.3f Earth radii as a potential field fitted on the shell to %.3f", static_cast<double>(f.rmin),
                  static_cast<double>(f.rmin) + static_cast<double>(f.shell)) +
           ": " + std::to_string(f.fitted) + " nodes fitted" + format(" (misfit %.3g nT rms), ", f.rms) +
           std::to_string(f.filled) + " nodes filled";
}

}  // namespace norvane
