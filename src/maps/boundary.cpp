// The open-closed boundary on the inner sphere: a coarse scan of every meridian, then bisection of
// every change of class, all meridians of a round in one call of the classifier; the open flux and
// the polar-cap area from the changes found.
#include <algorithm>
#include <cmath>
#include <string>

#include "field_maps.h"
#include "runtime.h"

namespace norvane {

namespace {

// Latitudes are kept in degrees throughout and turned into radians only inside trigonometric
// functions and integration steps.
constexpr double rad_per_deg = M_PI / 180.0;
constexpr double deg_per_rad = 180.0 / M_PI;
constexpr double tesla_per_nT = 1e-9;
constexpr double m_per_km = 1e3;

// Divides by the length without a test, so the vector must not be zero. The magnetic_frame
// constructor checks that before calling.
void normalise(double v[3]) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] /= n;
}

// One meridian: a sector in a hemisphere, its coarse classes and its brackets.
struct bracket {
    // The ends are unsigned latitudes in both hemispheres; the sign comes back only through
    // meridian::hemisphere. Bisection keeps c_lo and c_hi different.
    double lo, hi;            // |latitude|, lo equatorward
    line_class c_lo, c_hi;
};
struct meridian {
    int sector;
    int hemisphere;
    double mlt;
    std::vector<line_class> coarse;
    std::vector<bracket> brackets;
};

// Gauss-Legendre nodes and weights on [-1, 1] by Newton's method on the Legendre polynomial.
void gauss_legendre(int n, std::vector<double>& t, std::vector<double>& w) {
    t.assign(static_cast<std::size_t>(n), 0.0);
    w.assign(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        // A close first guess for root i, which lets Newton's method settle on a different root
        // for each i. The nodes come out in descending order.
        double x = std::cos(M_PI * (i + 0.75) / (n + 0.5));
        double dp = 1.0;
        for (int it = 0; it < 100; ++it) {
            // The three-term recurrence leaves the polynomial of degree n in p1 and that of degree
            // n - 1 in p0; the derivative below needs both.
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            if (n == 1) p0 = 1.0;
            dp = n * (x * p1 - p0) / (x * x - 1.0);
            const double dx = p1 / dp;
            x -= dx;
            if (std::fabs(dx) < 1e-15) break;
        }
        t[static_cast<std::size_t>(i)] = x;
        // The standard weight from the derivative at the root. For n = 1 the node is 0 and the
        // weight 2, the midpoint rule on an interval of length 2.
        w[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - x * x) * dp * dp);
    }
}

}  // namespace

std::string_view line_class_name(line_class c) {
    switch (c) {
        case line_class::closed: return "closed";
        case line_class::open: return "open";
        case line_class::other: return "other";
    }
    return "other";
}

magnetic_frame::magnetic_frame() : ex_{1, 0, 0}, ey_{0, 1, 0}, ez_{0, 0, 1} {}

// Builds a right-handed orthonormal frame: z along the dipole axis, x the part of the sun
// direction perpendicular to it, y completing the set. Neither input needs unit length.
magnetic_frame::magnetic_frame(const double axis[3], const double sun[3]) {
    const double na = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // Written as a negated comparison so that NaN is refused as well as zero.
    if (!(na > 0.0) || !std::isfinite(na)) rt::runtime_error("magnetic frame: the dipole axis has no direction");
    for (int i = 0; i < 3; ++i) ez_[i] = axis[i] / na;
    const double along = sun[0] * ez_[0] + sun[1] * ez_[1] + sun[2] * ez_[2];
    for (int i = 0; i < 3; ++i) ex_[i] = sun[i] - along * ez_[i];
    const double nx = std::sqrt(ex_[0] * ex_[0] + ex_[1] * ex_[1] + ex_[2] * ex_[2]);
    const double ns = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    // Compares the perpendicular part with the length of sun, so the test doesn't depend on its
    // units. A sun direction almost parallel to the axis would leave ex_ made up of rounding
    // error.
    if (!(nx > 1e-9 * ns) || !std::isfinite(nx)) {
        rt::runtime_error("magnetic frame: the sun direction is along the dipole axis or has no direction");
    }
    normalise(ex_);
    ey_[0] = ez_[1] * ex_[2] - ez_[2] * ex_[1];
    ey_[1] = ez_[2] * ex_[0] - ez_[0] * ex_[2];
    ey_[2] = ez_[0] * ex_[1] - ez_[1] * ex_[0];
}

void magnetic_frame::point(double mlat_deg, double mlt_h, double r, double p[3]) const {
    // Local time 12 lies on the sunward x axis and each hour is 15 degrees: 18 h gives phi = 90
    // degrees, along y, and 0 h gives -180 degrees, away from the sun.
    const double lat = mlat_deg * rad_per_deg, phi = (mlt_h - 12.0) * 15.0 * rad_per_deg;
    const double a = r * std::cos(lat) * std::cos(phi), b = r * std::cos(lat) * std::sin(phi), c = r * std::sin(lat);
    for (int i = 0; i < 3; ++i) p[i] = a * ex_[i] + b * ey_[i] + c * ez_[i];
}

void magnetic_frame::coordinates(const double p[3], double& mlat_deg, double& mlt_h) const {
    const double a = p[0] * ex_[0] + p[1] * ex_[1] + p[2] * ex_[2];
    const double b = p[0] * ey_[0] + p[1] * ey_[1] + p[2] * ey_[2];
    const double c = p[0] * ez_[0] + p[1] * ez_[1] + p[2] * ez_[2];
    // atan2 with hypot needs no division by the radius and stays accurate near the poles, where an
    // arcsine loses digits.
    mlat_deg = std::atan2(c, std::hypot(a, b)) * deg_per_rad;
    double h = 12.0 + std::atan2(b, a) * deg_per_rad / 15.0;
    // atan2 reaches +180 degrees, which gives exactly 24 h; this folds it to 0 so that the result
    // stays in [0, 24).
    if (h >= 24.0) h -= 24.0;
    if (h < 0.0) h += 24.0;
    mlt_h = h;
}

boundary_map open_closed_boundary(const batch_classifier& classify, const field_probe& field,
                                  const magnetic_frame& frame, const boundary_settings& s) {
    if (s.sectors < 1) rt::runtime_error("open-closed boundary: sectors must be at least 1, not " + std::to_string(s.sectors));
    if (!(s.r0 > 0.0)) rt::runtime_error("open-closed boundary: r0 must be positive");
    if (!(s.seed_lift >= 0.0)) rt::runtime_error("open-closed boundary: the seed lift must not be negative");
    if (!(s.tolerance_deg >= min_boundary_tolerance_deg) || !std::isfinite(s.tolerance_deg)) {
        rt::runtime_error("open-closed boundary: the tolerance must be finite and at least 1e-05 degrees (the "
                          "seeds' float resolution)");
    }
    // The upper limit makes sure that the scan below has at least one latitude, which lats.front()
    // and coarse.front() need later.
    if (!(s.lat_step_deg > 0.0) || !(s.lat_min_deg >= 0.0) || !(s.lat_min_deg + 0.5 * s.lat_step_deg <= 90.0)) {
        rt::runtime_error("open-closed boundary: the scan needs 0 <= lat_min and lat_min + step / 2 <= 90 and a positive "
                          "step");
    }
    if (s.flux_points < 1 || s.flux_mlt_points < 1) rt::runtime_error("open-closed boundary: flux points must be at least 1");

    boundary_map map;
    std::vector<double> lats;
    for (int j = 0;; ++j) {
        const double lat = s.lat_min_deg + j * s.lat_step_deg;
        // The scan stops half a step short of the pole, where all meridians meet. From 50 degrees
        // in steps of 2 it runs to 88. The small slack keeps a latitude that rounding has pushed
        // just over the limit.
        if (lat > 90.0 - 0.5 * s.lat_step_deg + 1e-12) break;
        lats.push_back(lat);
    }
    const double r_seed = s.r0 * (1.0 + s.seed_lift);
    const double sector_h = 24.0 / s.sectors;

    std::vector<meridian> ms;
    for (int k = 0; k < s.sectors; ++k) {
        // Each meridian stands at the middle of its sector: with 24 sectors they lie at 0.5 h, 1.5
        // h and so on, north before south in each.
        for (int h : {1, -1}) ms.push_back(meridian{k, h, (k + 0.5) * sector_h, {}, {}});
    }
    std::vector<seed_point> seeds;
    std::vector<line_class> out;
    auto add_seed = [&](const meridian& m, double lat) {
        double p[3];
        frame.point(m.hemisphere * lat, m.mlt, r_seed, p);
        seeds.push_back(seed_point{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
    };
    auto run = [&]() {
        // Every entry starts as other, so a seed that the classifier leaves unset still has a
        // definite class. The results must come back in the order of the seeds, which is how they
        // are matched to meridians and brackets.
        out.assign(seeds.size(), line_class::other);
        classify(seeds, out);
        map.probes += static_cast<std::int64_t>(seeds.size());
        ++map.rounds;
    };

    // The coarse scan of every meridian in one round.
    seeds.clear();
    for (const meridian& m : ms) {
        for (double lat : lats) add_seed(m, lat);
    }
    run();
    std::size_t at = 0;
    for (meridian& m : ms) {
        m.coarse.assign(out.begin() + static_cast<std::ptrdiff_t>(at),
                        out.begin() + static_cast<std::ptrdiff_t>(at + lats.size()));
        at += lats.size();
        for (std::size_t j = 0; j < lats.size(); ++j) {
            map.scan.push_back(scan_seed{m.sector, m.mlt, m.hemisphere, m.hemisphere * lats[j], m.coarse[j]});
        }
        for (std::size_t j = 0; j + 1 < lats.size(); ++j) {
            // Only a difference between neighbours makes a bracket. Two changes within one step
            // that return to the same class go unseen, so the step sets the narrowest region sure
            // to be found.
            if (m.coarse[j] != m.coarse[j + 1]) m.brackets.push_back(bracket{lats[j], lats[j + 1], m.coarse[j], m.coarse[j + 1]});
        }
    }

    // Bisection: every bracket wider than the tolerance is halved in each round.
    for (;;) {
        seeds.clear();
        // Entry i belongs to seed i of this round. The pointers stay valid because no bracket is
        // added or removed while bisection runs.
        std::vector<bracket*> open_brackets;
        for (meridian& m : ms) {
            for (bracket& b : m.brackets) {
                // A bracket whose middle is one of its ends can be halved no further.
                const double mid = 0.5 * (b.lo + b.hi);
                // A bracket of 2 degrees and a tolerance of 0.01 takes eight rounds, ending at
                // about 0.0078 degrees wide.
                if (b.hi - b.lo > s.tolerance_deg && mid > b.lo && mid < b.hi) {
                    add_seed(m, 0.5 * (b.lo + b.hi));
                    open_brackets.push_back(&b);
                }
            }
        }
        if (seeds.empty()) break;
        run();
        for (std::size_t i = 0; i < open_brackets.size(); ++i) {
            bracket& b = *open_brackets[i];
            const double mid = 0.5 * (b.lo + b.hi);
            // A third class in the middle: the change kept is the one next to the equatorward class.
            if (out[i] == b.c_lo) {
                b.lo = mid;
            } else {
                b.hi = mid;
                b.c_hi = out[i];
            }
        }
    }

    // Crossings, and the open region of each meridian for the flux and the area.
    std::vector<double> gt, gw;
    gauss_legendre(s.flux_points, gt, gw);
    const double radius_m = s.r0 * earth_radius_km * m_per_km;
    const double radius_km = s.r0 * earth_radius_km;
    // The width of a sector in radians of longitude: 1 h gives 15 degrees, about 0.262.
    const double dphi = sector_h * 15.0 * rad_per_deg;
    for (const meridian& m : ms) {
        hemisphere_summary& hs = m.hemisphere > 0 ? map.north : map.south;
        hs.hemisphere = m.hemisphere;
        // Intervals of |latitude| with their class: from lat_min to the first change, ..., to the pole.
        std::vector<double> edges{lats.front()};
        std::vector<line_class> classes{m.coarse.front()};
        for (const bracket& b : m.brackets) {
            const double lat = 0.5 * (b.lo + b.hi);
            map.crossings.push_back(boundary_crossing{m.sector, m.mlt, m.hemisphere, m.hemisphere * lat, b.c_lo, b.c_hi});
            ++hs.boundaries;
            edges.push_back(lat);
            // A change narrowed down next to a third class carries that class in c_hi, and it is
            // then taken to hold up to the next edge.
            classes.push_back(b.c_hi);
        }
        edges.push_back(90.0);
        for (std::size_t i = 0; i < classes.size(); ++i) {
            if (classes[i] != line_class::open) continue;
            const double a = edges[i], b = edges[i + 1];
            if (!(b > a)) continue;
            // The exact area of a strip on a sphere: R squared times the width in longitude times
            // the difference of the sines. It needs no field, so it is added before the test for a
            // probe.
            hs.polar_cap_km2 += radius_km * radius_km * dphi * (std::sin(b * rad_per_deg) - std::sin(a * rad_per_deg));
            if (!field) continue;
            double flux = 0.0;
            for (int q = 0; q < s.flux_mlt_points; ++q) {
                // Midpoints of equal parts of the sector. With two parts of a 1 h sector starting
                // at 0 h they are 0.25 h and 0.75 h.
                const double mlt = m.sector * sector_h + (q + 0.5) * sector_h / s.flux_mlt_points;
                for (std::size_t g = 0; g < gt.size(); ++g) {
                    // Maps a node from [-1, 1] to [a, b]; the factor 0.5 * (b - a) in the sum
                    // below belongs to the same change of variable.
                    const double lat = 0.5 * (a + b) + 0.5 * (b - a) * gt[g];
                    double p[3], bv[3] = {0, 0, 0};
                    frame.point(m.hemisphere * lat, mlt, s.r0, p);
                    if (!field(p, bv)) continue;
                    // The outward radial part of the field. p has length r0, so dividing by r0
                    // makes it a unit vector. The sign is kept, so the flux is positive where the
                    // field points outward and negative where it points inward.
                    const double br = (bv[0] * p[0] + bv[1] * p[1] + bv[2] * p[2]) / s.r0;
                    flux += gw[g] * 0.5 * (b - a) * rad_per_deg * std::cos(lat * rad_per_deg) * br;
                }
            }
            // Brings the sum to webers: the longitude width of one part, the radius in metres
            // squared, and nanotesla to tesla.
            hs.open_flux_wb += flux * (dphi / s.flux_mlt_points) * radius_m * radius_m * tesla_per_nT;
        }
    }
    // Orders by sector, north first. Latitude isn't compared, so the sort has to be stable to keep
    // the changes of one meridian in order from the equator to the pole.
    std::stable_sort(map.crossings.begin(), map.crossings.end(), [](const boundary_crossing& a, const boundary_crossing& b) {
        if (a.sector != b.sector) return a.sector < b.sector;
        return a.hemisphere > b.hemisphere;
    });
    map.north.hemisphere = 1;
    map.south.hemisphere = -1;
    return map;
}

}  // namespace norvane
