// Maps made from field lines: the equatorial crossing, the open-closed boundary with its open flux,
// orbit files and footprints, and the map commands of norvane-trace.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "field_maps.h"
#include "grid_gen.h"
#include "maps_engine.h"
#include "ruzadedu.h"
#include "test_support.h"

namespace {

using namespace norvane;
namespace fs = std::filesystem;

constexpr double rad = M_PI / 180.0;
constexpr double b0_nT = 30000.0;  // the generated dipole's equatorial field at 1 Earth radius

// ---------------------------------------------------------------------------------------------
// Analytic fields in double
// ---------------------------------------------------------------------------------------------

// A dipole of northern axis `a` (unit; moment along -a, +b0 along a on its equator at r = 1) plus
// a uniform field -bs along a.
struct dipole_uniform {
    std::array<double, 3> a{0, 0, 1};
    double bs = 0;
    void operator()(const double p[3], double b[3]) const {
        const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        const double r = std::sqrt(r2), r5 = r2 * r2 * r;
        const double mp = -(a[0] * p[0] + a[1] * p[1] + a[2] * p[2]);  // m . p with m = -a
        for (int i = 0; i < 3; ++i) b[i] = b0_nT * (3.0 * mp * p[i] / r5 - (-a[i]) / (r2 * r)) - bs * a[i];
    }
};

// Follows the line from a seed just above r0 outward with classical RK4 on the unit field direction,
// steps of 1 % of the radius between 0.002 and 0.05 Earth radii: closed when it comes back inside
// r0, open beyond 60 Earth radii (the uniform field carries every open line away), other after
// 200000 steps.
line_class classify_analytic(const dipole_uniform& f, const double seed[3], double r0) {
    double p[3] = {seed[0], seed[1], seed[2]};
    double b[3];
    f(p, b);
    const double sense = (b[0] * p[0] + b[1] * p[1] + b[2] * p[2]) >= 0.0 ? 1.0 : -1.0;
    auto dir = [&](const double q[3], double d[3]) {
        double v[3];
        f(q, v);
        const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i) d[i] = sense * v[i] / n;
    };
    for (int step = 0; step < 200000; ++step) {
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (r < r0) return line_class::closed;
        if (r > 60.0) return line_class::open;
        const double h = std::clamp(0.01 * r, 0.002, 0.05);
        double k1[3], k2[3], k3[3], k4[3], q[3];
        dir(p, k1);
        for (int i = 0; i < 3; ++i) q[i] = p[i] + 0.5 * h * k1[i];
        dir(q, k2);
        for (int i = 0; i < 3; ++i) q[i] = p[i] + 0.5 * h * k2[i];
        dir(q, k3);
        for (int i = 0; i < 3; ++i) q[i] = p[i] + h * k3[i];
        dir(q, k4);
        for (int i = 0; i < 3; ++i) p[i] += h * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]) / 6.0;
    }
    return line_class::other;
}

// The boundary's magnetic latitude (degrees) on the sphere r0 = 1 from the flux function of the
// dipole plus uniform field, -sin^2(theta) (b0 / r + bs r^2 / 2), equal there to its value at the
// neutral ring r_n = (b0 / bs)^(1/3) on the equator.
double boundary_lat_closed_form(double bs) {
    const double q = bs / b0_nT;
    const double s2 = 1.5 * std::cbrt(q) / (1.0 + 0.5 * q);
    return std::acos(std::sqrt(s2)) / rad;
}

// |open flux| of a hemisphere, Wb: 2 pi R^2 |psi| at the boundary = 3 pi R^2 b0^(2/3) bs^(1/3).
double open_flux_closed_form(double bs) {
    const double r_m = earth_radius_km * 1e3;
    return 3.0 * M_PI * r_m * r_m * std::cbrt(b0_nT * b0_nT * bs) * 1e-9;
}

// ---------------------------------------------------------------------------------------------
// Equatorial crossing
// ---------------------------------------------------------------------------------------------

struct line_arrays {
    std::vector<float> x, y, z, bx, by, bz;
    std::vector<point_state> has;
    equator_crossing find() const { return find_equator_crossing(x, y, z, bx, by, bz, has); }
    void add(double px, double py, double pz, double fx, double fy, double fz, point_state h = point_state::field) {
        x.push_back(static_cast<float>(px));
        y.push_back(static_cast<float>(py));
        z.push_back(static_cast<float>(pz));
        bx.push_back(static_cast<float>(fx));
        by.push_back(static_cast<float>(fy));
        bz.push_back(static_cast<float>(fz));
        has.push_back(h);
    }
};

// The dipole line of equatorial distance L in the meridian of longitude lon, sampled from
// latitude -50 to 50 degrees every h degrees, starting at an offset so that no point lies on the
// equator.
line_arrays dipole_line(double L, double h_deg, double lon_deg, double offset) {
    line_arrays l;
    const dipole_uniform f;
    for (double lat = -50.0 + offset * h_deg; lat <= 50.0; lat += h_deg) {
        const double r = L * std::cos(lat * rad) * std::cos(lat * rad);
        const double p[3] = {r * std::cos(lat * rad) * std::cos(lon_deg * rad), r * std::cos(lat * rad) * std::sin(lon_deg * rad),
                             r * std::sin(lat * rad)};
        double b[3];
        f(p, b);
        l.add(p[0], p[1], p[2], b[0], b[1], b[2]);
    }
    return l;
}

TEST(EquatorCrossing, DipoleLineMinimumOnTheEquatorAtL) {
    struct row {
        double L, h_deg, lon_deg, offset;
    };
    const row rows[] = {{3, 2, 0, 0.37}, {5, 5, 40, 0.21}, {10, 3, -120, 0.5}, {6.6, 4, 200, 0.9}};
    for (const row& c : rows) {
        SCOPED_TRACE("L " + std::to_string(c.L) + ", step " + std::to_string(c.h_deg));
        const line_arrays l = dipole_line(c.L, c.h_deg, c.lon_deg, c.offset);
        const equator_crossing e = l.find();
        ASSERT_TRUE(e.found);
        EXPECT_TRUE(e.refined);
        // Arc length between points near the equator: h = L * step (radians), the spacing of the
        // samples. |B| is even about the equator, B_eq (1 + c s^2 + e s^4) with c and e of order
        // 1 / L^2 and 1 / L^4; the parabola through three points spaced h, the middle one a from
        // the minimum, puts its vertex (e / c) a (h^2 - 4 a^2) from it, less than h^3 / L^2. The
        // point sits on the line there, so z is off by as much and r by its square over L.
        const double h = c.L * c.h_deg * rad;
        const double bound = h * h * h / (c.L * c.L);
        EXPECT_NEAR(e.z, 0.0, bound);
        EXPECT_NEAR(e.r, c.L, bound);
        EXPECT_NEAR(std::atan2(e.y, e.x) / rad, std::remainder(c.lon_deg, 360.0), 1e-4);  // float positions
        const double beq = b0_nT / (c.L * c.L * c.L);
        // |B| is b0 / L^3 (1 + 4.5 u^2 + 4.9 u^4 + ...) in u = s / L (the dipole's series); the
        // parabola through three points holds the first two terms and misses the quartic by its
        // interpolation error at the vertex, 3 a |a| (h^2 - a^2) u^4 / s^4 <= 0.75 (h / L)^4 of
        // the 4.9: 3.7 (h / L)^4 relative, and the float field 1e-6.
        const double hl = h / c.L;
        EXPECT_NEAR(e.b, beq, beq * (3.7 * hl * hl * hl * hl + 1e-6));
        // The stored point alone would be off by up to h / 2: the refinement is what meets the bound.
        const auto i = static_cast<std::size_t>(e.index);
        EXPECT_GT(std::fabs(static_cast<double>(l.z[i])) + std::fabs(static_cast<double>(std::hypot(l.x[i], l.y[i], l.z[i])) - c.L), 2.0 * bound);
    }
}

TEST(EquatorCrossing, EdgeCases) {
    line_arrays empty;
    EXPECT_FALSE(empty.find().found);

    line_arrays one;
    one.add(1, 2, 2, 0, 0, 5);
    equator_crossing e = one.find();
    EXPECT_TRUE(e.found);
    EXPECT_FALSE(e.refined);
    EXPECT_EQ(e.index, 0);
    EXPECT_DOUBLE_EQ(e.r, 3.0);
    EXPECT_DOUBLE_EQ(e.b, 5.0);

    line_arrays two;
    two.add(4, 0, 0, 0, 0, 9);
    two.add(5, 0, 0, 0, 0, 4);
    e = two.find();
    EXPECT_EQ(e.index, 1);
    EXPECT_FALSE(e.refined);
    EXPECT_DOUBLE_EQ(e.x, 5.0);

    line_arrays none;  // no point has a field
    none.add(1, 0, 0, 0, 0, 1, point_state::none);
    none.add(2, 0, 0, 0, 0, 1, point_state::pending);
    EXPECT_FALSE(none.find().found);

    // The smallest strength at a point without a field is ignored; the minimum at the last point
    // with one is not refined (its next neighbour has none).
    line_arrays gap;
    gap.add(1, 0, 0, 0, 0, 10);
    gap.add(2, 0, 0, 0, 0, 6);
    gap.add(3, 0, 0, 0, 0, 3);
    gap.add(4, 0, 0, 0, 0, 0.5, point_state::none);
    gap.add(5, 0, 0, 0, 0, 8);
    e = gap.find();
    EXPECT_EQ(e.index, 2);
    EXPECT_FALSE(e.refined);
    EXPECT_DOUBLE_EQ(e.b, 3.0);

    // A line through a null between points at s = -1, 0, 0.1 (|B| 1, 0.05, 1): the parabola's vertex
    // lies at -1.9; the strength is 0, not negative.
    line_arrays null_line;
    for (const double sx : {-2.0, -1.0, 0.0, 0.1, 1.0}) null_line.add(sx, 0, 0, 0, 0, sx == 0.0 ? 0.05 : 1.0);
    e = null_line.find();
    EXPECT_TRUE(e.refined);
    EXPECT_EQ(e.b, 0.0);

    // A minimum at the first point: that point.
    line_arrays end;
    end.add(2, 0, 0, 0, 0, 1);
    end.add(3, 0, 0, 0, 0, 2);
    end.add(4, 0, 0, 0, 0, 3);
    e = end.find();
    EXPECT_EQ(e.index, 0);
    EXPECT_FALSE(e.refined);
    EXPECT_DOUBLE_EQ(e.x, 2.0);

    // |B| = 1 + (s - 0.3)^2 on a straight line with points at s = -1 .. 3: the least stored
    // value is at s = 0, and the parabola through s = -1, 0, 1 is |B| itself, vertex at 0.3.
    line_arrays par;
    for (int k = -1; k <= 3; ++k) par.add(k, 0, 0, 0, 0, 1.0 + (k - 0.3) * (k - 0.3));
    e = par.find();
    EXPECT_TRUE(e.refined);
    EXPECT_NEAR(e.x, 0.3, 1e-6);  // float field values 1.09 and 1.49: rounding 1e-7 relative
    EXPECT_NEAR(e.b, 1.0, 1e-6);
    // The same with the least point written twice, as a joined line writes its seed: the
    // neighbours are the points at a distance.
    line_arrays twice;
    for (int k = -1; k <= 3; ++k) {
        twice.add(k, 0, 0, 0, 0, 1.0 + (k - 0.3) * (k - 0.3));
        if (k == 0) twice.add(k, 0, 0, 0, 0, 1.0 + (k - 0.3) * (k - 0.3));
    }
    e = twice.find();
    EXPECT_TRUE(e.refined);
    EXPECT_NEAR(e.x, 0.3, 1e-6);
}

// ---------------------------------------------------------------------------------------------
// Open-closed boundary
// ---------------------------------------------------------------------------------------------

// The unit vector of (x, y, z).
std::array<double, 3> unit(double x, double y, double z) {
    const double n = std::sqrt(x * x + y * y + z * z);
    return {x / n, y / n, z / n};
}

TEST(OpenClosedBoundary, DipolePlusSouthwardFieldMatchesTheClosedForm) {
    struct row {
        double bs;
        std::array<double, 3> axis, sun;
        int sectors;
    };
    const row rows[] = {
        {10.0, {0, 0, 1}, {1, 0, 0}, 8},
        {40.0, unit(0.5, -0.2, 1.0), unit(1.0, 0.3, 0.1), 6},  // tilted axis, sun off the grid's x
    };
    for (const row& c : rows) {
        SCOPED_TRACE("Bs " + std::to_string(c.bs));
        dipole_uniform f;
        f.a = c.axis;
        f.bs = c.bs;
        boundary_settings s;
        s.sectors = c.sectors;
        auto classify = [&](std::span<const seed_point> seeds, std::span<line_class> out) {
            for (std::size_t i = 0; i < seeds.size(); ++i) {
                const double p[3] = {seeds[i].x, seeds[i].y, seeds[i].z};
                out[i] = classify_analytic(f, p, s.r0);
            }
        };
        auto field = [&](const double p[3], double b[3]) {
            f(p, b);
            return true;
        };
        const magnetic_frame frame(c.axis.data(), c.sun.data());
        const boundary_map map = open_closed_boundary(classify, field, frame, s);
        const double lat = boundary_lat_closed_form(c.bs);
        ASSERT_EQ(map.crossings.size(), static_cast<std::size_t>(2 * c.sectors));
        for (const boundary_crossing& x : map.crossings) {
            EXPECT_EQ(x.equatorward, line_class::closed);
            EXPECT_EQ(x.poleward, line_class::open);
            // Bisection leaves the change within tolerance / 2 = 0.005 degrees. The seeds sit
            // lift = 1e-5 above r0: the line through the boundary meets them cot(lat) lift / 2 rad
            // equatorward (cos^2(lat) / r is constant along a dipole line). The RK4 classifier's
            // own error is far smaller (steps of at most 0.05 Earth radii; lines 0.005 degrees
            // off the boundary pass the neutral ring 0.3 Earth radii away).
            const double seed_shift = 0.5 * s.seed_lift / std::tan(lat * rad) / rad;
            EXPECT_NEAR(std::fabs(x.mlat_deg), lat - seed_shift, 0.005 + 1e-4) << "sector " << x.sector;
            EXPECT_EQ(x.mlat_deg > 0, x.hemisphere > 0);
            EXPECT_DOUBLE_EQ(x.mlt_h, (x.sector + 0.5) * 24.0 / c.sectors);
        }
        // Open flux: the north is the field's inward end (negative), the south outward. The
        // boundary's error (0.01 degrees) changes sin^2(theta) by 2 tan(lat) 1.7e-4, 0.1 %, and
        // Gauss-Legendre on the smooth cos(lat) sin(lat) is exact to far less: within 0.5 %.
        const double flux = open_flux_closed_form(c.bs);
        EXPECT_NEAR(-map.north.open_flux_wb, flux, 5e-3 * flux);
        EXPECT_NEAR(map.south.open_flux_wb, flux, 5e-3 * flux);
        // The cap's area, 2 pi R^2 (1 - sin(lat)), within the same relative error.
        const double area = 2.0 * M_PI * earth_radius_km * earth_radius_km * (1.0 - std::sin(lat * rad));
        EXPECT_NEAR(map.north.polar_cap_km2, area, 5e-3 * area);
        EXPECT_NEAR(map.south.polar_cap_km2, area, 5e-3 * area);
        EXPECT_EQ(map.north.boundaries, c.sectors);
    }
}

// A classifier of latitude and local time alone, from the grid's axes with the sun along +y and
// the axis along +z: MLT 12 at +y, 18 at -x, 0 at -y.
struct patchy_map {
    static void coords(const seed_point& p, double& mlat, double& mlt) {
        const double x = p.x, y = p.y, z = p.z;
        mlat = std::atan2(z, std::hypot(x, y)) / rad;
        mlt = std::fmod(12.0 + std::atan2(-x, y) / rad / 15.0 + 24.0, 24.0);
    }
    // North: open poleward of 75 + 5 cos(MLT angle), and in a band 60 to 64 degrees from MLT 6 to
    // 12; a band of `other` (say detached lines) between 55 and 57 at MLT 0 to 3. South: open
    // poleward of 70 + 3 sin(MLT angle).
    static double north_lat(double mlt) { return 75.0 + 5.0 * std::cos(mlt * 15.0 * rad); }
    static double south_lat(double mlt) { return 70.0 + 3.0 * std::sin(mlt * 15.0 * rad); }
    static line_class at(double mlat, double mlt) {
        if (mlat >= 0) {
            if (mlat > north_lat(mlt)) return line_class::open;
            if (mlt >= 6 && mlt < 12 && mlat > 60 && mlat < 64) return line_class::open;
            if (mlt < 3 && mlat > 55 && mlat < 57) return line_class::other;
            return line_class::closed;
        }
        return -mlat > south_lat(mlt) ? line_class::open : line_class::closed;
    }
};

TEST(OpenClosedBoundary, EveryChangeOfEverySectorAtItsLocalTime) {
    boundary_settings s;
    s.sectors = 8;  // centres 1.5, 4.5, ..., 22.5 h
    int calls = 0;
    auto classify = [&](std::span<const seed_point> seeds, std::span<line_class> out) {
        ++calls;
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            double mlat, mlt;
            patchy_map::coords(seeds[i], mlat, mlt);
            out[i] = patchy_map::at(mlat, mlt);
        }
    };
    const double axis[3] = {0, 0, 1}, sun[3] = {0, 1, 0};
    const boundary_map map = open_closed_boundary(classify, field_probe{}, magnetic_frame(axis, sun), s);
    EXPECT_EQ(calls, map.rounds);
    // One coarse round and the bisection of a 2-degree bracket down to 0.01: 8 halvings.
    EXPECT_EQ(map.rounds, 1 + 8);
    struct expected {
        int sector, hemisphere;
        double lat;
        line_class eq, pole;
    };
    std::vector<expected> want;
    for (int k = 0; k < 8; ++k) {
        const double mlt = (k + 0.5) * 3.0;
        if (mlt < 3) {
            want.push_back({k, 1, 55, line_class::closed, line_class::other});
            want.push_back({k, 1, 57, line_class::other, line_class::closed});
        }
        if (mlt >= 6 && mlt < 12) {
            want.push_back({k, 1, 60, line_class::closed, line_class::open});
            want.push_back({k, 1, 64, line_class::open, line_class::closed});
        }
        want.push_back({k, 1, patchy_map::north_lat(mlt), line_class::closed, line_class::open});
        want.push_back({k, -1, -patchy_map::south_lat(mlt), line_class::closed, line_class::open});
    }
    ASSERT_EQ(map.crossings.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const boundary_crossing& c = map.crossings[i];
        SCOPED_TRACE("crossing " + std::to_string(i));
        EXPECT_EQ(c.sector, want[i].sector);
        EXPECT_EQ(c.hemisphere, want[i].hemisphere);
        EXPECT_NEAR(c.mlat_deg, want[i].lat, 0.005 + 1e-9);  // half the final bracket
        EXPECT_EQ(c.equatorward, want[i].eq);
        EXPECT_EQ(c.poleward, want[i].pole);
    }
    // No field probe: no flux, but the cap's area.
    EXPECT_EQ(map.north.open_flux_wb, 0.0);
    EXPECT_GT(map.north.polar_cap_km2, 0.0);
}

TEST(OpenClosedBoundary, FluxOfAUniformRadialFieldIsItsAreaTimesTheField) {
    // Open poleward of 70 degrees in both hemispheres; a radial field of 1000 nT outward. The cap
    // is 2 pi R^2 r0^2 (1 - sin 70); its error is the bracket's (0.005 degrees: 6e-5 relative of
    // the area for d(area)/area = cos(70) / (1 - sin 70) * 8.7e-5 = 5e-4), and the flux must be
    // the area times the field in both hemispheres to rounding.
    boundary_settings s;
    s.sectors = 5;
    s.r0 = 1.2;
    auto classify = [](std::span<const seed_point> seeds, std::span<line_class> out) {
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            const double r = std::sqrt(seeds[i].x * seeds[i].x + seeds[i].y * seeds[i].y + seeds[i].z * seeds[i].z);
            out[i] = std::fabs(static_cast<double>(seeds[i].z)) / r > std::sin(70.0 * rad) ? line_class::open : line_class::closed;
        }
    };
    auto field = [](const double p[3], double b[3]) {
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        for (int i = 0; i < 3; ++i) b[i] = 1000.0 * p[i] / r;
        return true;
    };
    const boundary_map map = open_closed_boundary(classify, field, magnetic_frame(), s);
    const double rk = 1.2 * earth_radius_km;
    const double area = 2.0 * M_PI * rk * rk * (1.0 - std::sin(70.0 * rad));
    for (const hemisphere_summary* h : {&map.north, &map.south}) {
        EXPECT_NEAR(h->polar_cap_km2, area, 5e-4 * area);
        EXPECT_NEAR(h->open_flux_wb, h->polar_cap_km2 * 1e6 * 1000e-9, 1e-9 * std::fabs(h->open_flux_wb));
    }
}

TEST(OpenClosedBoundary, RefusesSettingsItCannotUse) {
    auto classify = [](std::span<const seed_point>, std::span<line_class>) {};
    struct row {
        const char* what;
        boundary_settings s;
    };
    std::vector<row> rows;
    boundary_settings s;
    s.sectors = 0;
    rows.push_back({"sectors", s});
    s = {};
    s.tolerance_deg = 0;
    rows.push_back({"tolerance", s});
    s = {};
    s.lat_min_deg = 89.5;
    rows.push_back({"scan", s});
    s = {};
    s.r0 = -1;
    rows.push_back({"r0", s});
    for (const row& r : rows) {
        const auto res = test_support::run_to_stop([&] { open_closed_boundary(classify, {}, magnetic_frame(), r.s); });
        EXPECT_TRUE(res.stopped) << r.what;
        EXPECT_NE(res.err.find(r.what), std::string::npos) << res.err;
    }
    const double axis[3] = {0, 0, 2}, sun[3] = {0, 0, -1};
    const auto res = test_support::run_to_stop([&] { magnetic_frame f(axis, sun); });
    EXPECT_TRUE(res.stopped);
    EXPECT_NE(res.err.find("sun direction"), std::string::npos) << res.err;
}

// ---------------------------------------------------------------------------------------------
// Times, frames, orbit files
// ---------------------------------------------------------------------------------------------

TEST(OrbitTime, ParsesFormatsAndCountsSeconds) {
    struct row {
        const char* text;
        bool ok;
        double seconds;  // from 1970
    };
    const row rows[] = {
        {"2005-03-05T20:36:00", true, 1110054960.0},
        {"2005-03-05 20:36", true, 1110054960.0},
        {"2005-03-05T20:36:07.25Z", true, 1110054967.25},
        {"2000-02-29T00:00:00", true, 951782400.0},
        {"1969-12-31T23:59:59", true, -1.0},
        {"2001-02-29T00:00:00", false, 0},
        {"2005-03-05T24:00:00", false, 0},
        {"2005-03-05T20:60:00", false, 0},
        {"2005-13-05T20:00:00", false, 0},
        {"2005-03-05T20:36:00.", false, 0},
        {"2005-03-05", false, 0},
        {"time", false, 0},
    };
    for (const row& r : rows) {
        orbit_time t;
        EXPECT_EQ(parse_orbit_time(r.text, t), r.ok) << r.text;
        if (!r.ok) continue;
        EXPECT_DOUBLE_EQ(seconds_of(t), r.seconds) << r.text;
        const orbit_time back = time_of(seconds_of(t));
        EXPECT_EQ(format_orbit_time(back), format_orbit_time(t)) << r.text;
    }
    orbit_time t;
    ASSERT_TRUE(parse_orbit_time("2005-03-05T20:36:07.25", t));
    EXPECT_EQ(format_orbit_time(t), "2005-03-05T20:36:07.250");
    // check_orbit_time: the form, then the library's years (their ends included).
    const std::pair<const char*, const char*> checks[] = {
        {"1901-01-01T00:00:00", ""},
        {"2099-12-31T23:59:59.5Z", ""},
        {"1900-12-31T23:59:59", "year out of range (accepted: "},
        {"2100-01-01T00:00:00", "year out of range (accepted: "},
        {"0000-01-01T00:00:00", "year out of range (accepted: "},
        {"2005-02-30T00:00:00", "not an instant (accepted: "},
    };
    for (const auto& [text, message] : checks) {
        orbit_time c{1970, 1, 1, 0, 0, 0};
        const std::string got = check_orbit_time(text, c);
        if (*message == 0) {
            EXPECT_EQ(got, "") << text;
            EXPECT_NE(c.year, 1970) << text;
        } else {
            EXPECT_EQ(got.rfind(message, 0), 0u) << text << ": " << got;
            EXPECT_NE(got.find("years 1901 to 2099"), std::string::npos) << got;
            EXPECT_EQ(c.year, 1970) << text;  // left as it was
        }
    }
}

TEST(Frames, ConversionsFollowTheLibrary) {
    ruzadedu::cp_time_param(2005, 3, 5, 20, 36, 0);
    const double v[3] = {3.0, -4.0, 2.5};
    double out[3];
    // The same frame: the vector itself.
    convert_frame(space_frame::gse, space_frame::gse, v, out);
    EXPECT_EQ(out[0], 3.0);
    EXPECT_EQ(out[2], 2.5);
    // Through GSM the library's direct routine, to float rounding of two rotations (1e-6 of |v| ~ 5).
    float g[3];
    ruzadedu::t_gse_to_geo(3.0f, -4.0f, 2.5f, g[0], g[1], g[2]);
    convert_frame(space_frame::gse, space_frame::geo, v, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], g[i], 1e-5);
    // Every frame there and back.
    for (space_frame a : {space_frame::gei, space_frame::geo, space_frame::mag, space_frame::sm, space_frame::gsm,
                          space_frame::gse, space_frame::gseq}) {
        double w[3], back[3];
        convert_frame(space_frame::sm, a, v, w);
        convert_frame(a, space_frame::sm, w, back);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], v[i], 1e-5) << space_frame_name(a);  // float rotations
        space_frame f;
        EXPECT_TRUE(space_frame_of(std::string(space_frame_name(a)), f));
        EXPECT_EQ(f, a);
    }
    space_frame f;
    EXPECT_FALSE(space_frame_of("gsx", f));
}

TEST(Orbit, ReadsFilesAndNamesTheFaultyLine) {
    const fs::path dir = fs::temp_directory_path() / ("norvane_maps_orbit_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    const std::string good = write("good.csv",
                                   "# spacecraft A\n"
                                   "time,x,y,z\n"
                                   "\n"
                                   "2005-03-05T20:36:00, 5.0, -1.5, 0.25\r\n"
                                   "2005-03-05 20:37:00 6 1e-1 +2\n");
    const auto s = read_orbit_csv(good);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].line, 4);
    EXPECT_EQ(s[0].p[1], -1.5);
    EXPECT_EQ(s[1].line, 5);
    EXPECT_DOUBLE_EQ(s[1].t - s[0].t, 60.0);
    EXPECT_EQ(s[1].p[2], 2.0);

    struct row {
        const char* name;
        const char* text;
        const char* message;
    };
    const row rows[] = {
        {"bad_time.csv", "2005-03-05T20:36:00,1,2,3\n2005-02-30T00:00:00,1,2,3\n", "line 2: \"2005-02-30T00:00:00,1,2,3\": the time"},
        {"two_values.csv", "2005-03-05T20:36:00,1,2\n", "line 1: \"2005-03-05T20:36:00,1,2\": expected a time"},
        {"not_number.csv", "t,x,y,z\n2005-03-05T20:36:00,1,x2,3\n", "line 2: \"2005-03-05T20:36:00,1,x2,3\": \"x2\" is not a number"},
        {"nan.csv", "2005-03-05T20:36:00,1,nan,3\n", "line 1: \"2005-03-05T20:36:00,1,nan,3\": a value is not a finite number"},
        {"second_header.csv", "t,x,y,z\nu,v,w,q\n", "line 2: \"u,v,w,q\": the time"},
        {"empty.csv", "# nothing\n", "holds no sample"},
        // Years the library's time parameters would stop on are refused with the file and line.
        {"late.csv", "2005-03-05T20:36:00,1,2,3\n2100-01-01T00:00:00,1,2,3\n",
         "line 2: \"2100-01-01T00:00:00,1,2,3\": the time: year out of range (accepted: "},
        {"early.csv", "1900-12-31 23:59:59 1 2 3\n", "line 1: \"1900-12-31 23:59:59 1 2 3\": the time: year out of range"},
    };
    for (const row& r : rows) {
        const std::string path = write(r.name, r.text);
        const auto res = test_support::run_to_stop([&] { read_orbit_csv(path); });
        EXPECT_TRUE(res.stopped) << r.name;
        EXPECT_NE(res.err.find("orbit file " + path), std::string::npos) << res.err;
        EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
    }
    const auto res = test_support::run_to_stop([&] { read_orbit_csv((dir / "missing.csv").string()); });
    EXPECT_NE(res.err.find("cannot be opened"), std::string::npos) << res.err;
    fs::remove_all(dir);
}

TEST(Orbit, NearestGrid) {
    const double grids[] = {0.0, 3600.0, 7200.0};
    const double times[] = {-50.0, 1799.0, 1800.0, 1801.0, 5000.0, 99999.0};
    const std::vector<std::int32_t> want = {0, 0, 0, 1, 1, 2};  // 1800: a tie, the earlier grid
    EXPECT_EQ(nearest_grid(times, grids), want);
}

TEST(Orbit, BracketingGridsAndWeights) {
    const double grids[] = {3600.0, 0.0, 7200.0};  // not in order
    const double times[] = {-50.0, 0.0, 900.0, 3600.0, 6300.0, 99999.0};
    struct want {
        std::int32_t a, b;
        double w;
    };
    const want rows[] = {{1, 1, 0.0}, {1, 1, 0.0}, {1, 0, 0.25}, {0, 0, 0.0}, {0, 2, 0.75}, {2, 2, 0.0}};
    const auto got = bracketing_grids(times, grids);
    ASSERT_EQ(got.size(), std::size(rows));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].a, rows[i].a) << i;
        EXPECT_EQ(got[i].b, rows[i].b) << i;
        EXPECT_EQ(got[i].weight_b, rows[i].w) << i;  // quarters: exact
    }
}

TEST(Orbit, InterpolatedFootprintsWrapMltAndLongitude) {
    auto fp = [](double mlat, double mlt, double glat, double glon) {
        footprint f;
        f.present = true;
        f.x = 1, f.y = 2, f.z = 3;
        f.mlat = mlat, f.mlt = mlt, f.glat = glat, f.glon = glon;
        return f;
    };
    struct row {
        footprint a, b;
        double w;
        double mlat, mlt, glon;
    };
    const row rows[] = {
        {fp(60, 10, 50, 10), fp(70, 14, 60, 30), 0.25, 62.5, 11.0, 15.0},   // no wrap
        {fp(60, 23.5, 50, 170), fp(60, 0.5, 50, -170), 0.5, 60, 0.0, 180.0},  // across midnight and the date line
        {fp(60, 23.0, 50, 175), fp(60, 1.0, 50, -165), 0.25, 60, 23.5, 180.0},
        {fp(60, 1.0, 50, -170), fp(60, 23.0, 50, 170), 0.75, 60, 23.5, 175.0},  // backwards across both
        {fp(60, 6.0, 50, 0), fp(60, 6.0, 50, 0), 0.3, 60, 6.0, 0.0},
    };
    for (const row& r : rows) {
        const footprint f = interpolate_footprint(r.a, r.b, r.w);
        EXPECT_TRUE(f.present);
        EXPECT_NEAR(f.mlat, r.mlat, 1e-12);
        EXPECT_NEAR(f.mlt, r.mlt, 1e-12) << r.a.mlt << " " << r.b.mlt;
        EXPECT_GE(f.mlt, 0.0);
        EXPECT_LT(f.mlt, 24.0);
        EXPECT_NEAR(f.glon, r.glon, 1e-12) << r.a.glon << " " << r.b.glon;
        EXPECT_GT(f.glon, -180.0);
        EXPECT_LE(f.glon, 180.0);
        EXPECT_EQ(f.x, 1.0);
    }
}

// Linear in time: two grids of the same dipole give either grid's footprints; where the two
// lines' types differ, the nearer line's type and footprints, marked.
TEST(Footprints, LinearInTimeBetweenTwoGrids) {
    std::vector<orbit_sample> samples(4);
    const char* when[] = {"2005-03-05T20:00:00", "2005-03-05T20:15:00", "2005-03-05T20:45:00", "2005-03-05T21:30:00"};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(parse_orbit_time(when[i], samples[i].time));
        samples[i].t = seconds_of(samples[i].time);
        samples[i].p[0] = 5.0 * std::cos(0.7 * i);
        samples[i].p[1] = 5.0 * std::sin(0.7 * i);
        samples[i].p[2] = 0.5;
    }
    const double grid_times[] = {seconds_of(samples[0].time), seconds_of(samples[0].time) + 3600.0};
    // A dipole along z: the footpoints of the line through p at cos^2(lat) = r0 cos^2(lat_p) / r.
    bool differ = false;
    std::vector<std::int32_t> traced_in;
    auto trace = [&](std::int32_t g, std::span<const seed_point> seeds, std::span<traced_line> out) {
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            traced_in.push_back(g);
            const double sx = seeds[i].x, sy = seeds[i].y, sz = seeds[i].z;
            traced_line& l = out[i];
            l.traced = true;
            l.type = differ && g == 1 ? "open_north" : "closed";
            const double r = std::sqrt(sx * sx + sy * sy + sz * sz), lat = std::asin(sz / r);
            const double f = std::acos(std::sqrt(std::cos(lat) * std::cos(lat) / r)), lon = std::atan2(sy, sx);
            l.has_a = true;
            l.has_b = !(differ && g == 1);
            l.end_a = seed_point{static_cast<float>(std::cos(f) * std::cos(lon)), static_cast<float>(std::cos(f) * std::sin(lon)),
                                 static_cast<float>(-std::sin(f))};
            l.end_b = seed_point{l.end_a.x, l.end_a.y, -l.end_a.z};
            l.equator.found = true;
            l.equator.x = r;
            l.equator.r = r;
            l.equator.b = g == 0 ? 100.0 : 200.0;
        }
    };
    const magnetic_frame own;
    const auto nearest = orbit_footprints(samples, space_frame::sm, space_frame::sm, grid_times, 2, trace, &own);
    traced_in.clear();
    const auto linear = orbit_footprints(samples, space_frame::sm, space_frame::sm, grid_times, 2, trace, &own,
                                         time_interpolation::linear);
    // The samples inside the series in both grids, the others in one.
    EXPECT_EQ(traced_in.size(), 6u);
    const double w[] = {0.0, 0.25, 0.75, 0.0};
    const std::int32_t grid_b[] = {-1, 1, 1, -1};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        const footprint_row &l = linear[i], &n = nearest[i];
        EXPECT_EQ(l.grid_b, grid_b[i]);
        EXPECT_EQ(l.weight_b, w[i]);
        EXPECT_FALSE(l.types_differ);
        EXPECT_EQ(l.line.type, "closed");
        // The same footprint twice: the interpolation is that footprint (to rounding of u + w (u - u)
        // and of the longitude's wrap, 1e-13 degrees).
        for (auto [a, b] : {std::pair{&l.north, &n.north}, std::pair{&l.south, &n.south}}) {
            EXPECT_EQ(a->x, b->x);
            EXPECT_EQ(a->mlat, b->mlat);
            EXPECT_EQ(a->mlt, b->mlt);
            EXPECT_NEAR(a->glon, b->glon, 1e-13);
        }
        // The crossing's strength differs between the grids (100 and 200 nT): weighted by time.
        const double b[] = {100.0, 125.0, 175.0, 200.0};  // the last after the series: the second grid
        EXPECT_DOUBLE_EQ(l.line.equator.b, b[i]);
    }
    // Types that differ: the nearer grid's type and footprints, the row marked.
    differ = true;
    const auto mixed = orbit_footprints(samples, space_frame::sm, space_frame::sm, grid_times, 2, trace, &own,
                                        time_interpolation::linear);
    EXPECT_TRUE(mixed[1].types_differ);
    EXPECT_EQ(mixed[1].line.type, "closed");  // 0.25: the earlier grid is nearer
    EXPECT_EQ(mixed[1].other_type, "open_north");
    EXPECT_TRUE(mixed[1].south.present);
    EXPECT_EQ(mixed[1].north.mlat, nearest[1].north.mlat);  // both have it: interpolated (the same here)
    EXPECT_TRUE(mixed[2].types_differ);
    EXPECT_EQ(mixed[2].line.type, "open_north");  // 0.75: the later grid is nearer
    EXPECT_EQ(mixed[2].other_type, "closed");
    EXPECT_FALSE(mixed[2].north.present);  // only the farther line has a northern end
    EXPECT_TRUE(std::isnan(mixed[2].north.mlat));
    EXPECT_EQ(mixed[2].south.mlat, nearest[2].south.mlat);
    EXPECT_FALSE(mixed[0].types_differ);  // on the first grid's time: that grid alone
}

// The footprints of a pure dipole along SM's z (the library's dipole axis): a tracer of the test
// gives the dipole line's ends in closed form, cos^2(MLAT) = r0 cos^2(lat) / r at the seed's
// longitude; the library's MAG latitude and SM local time of the ends must be those.
TEST(Footprints, DipoleFootprintsAndGridsInTime) {
    const orbit_time t0{2005, 3, 5, 20, 0, 0};
    std::vector<orbit_sample> samples;
    const double pts[][3] = {{6.6, 0, 0}, {0, -5, 2}, {-4, 1, -1.5}, {3, 3, 0.5}};
    for (int i = 0; i < 4; ++i) {
        orbit_sample o;
        o.t = seconds_of(t0) + 1200.0 * i;  // 20:00, 20:20, 20:40, 21:00
        o.time = time_of(o.t);
        for (int k = 0; k < 3; ++k) o.p[k] = pts[i][k];
        samples.push_back(o);
    }
    const double grid_times[] = {seconds_of(t0), seconds_of(t0) + 3600.0};
    std::vector<std::vector<std::size_t>> calls(2);
    auto trace = [&](std::int32_t g, std::span<const seed_point> seeds, std::span<traced_line> out) {
        calls[static_cast<std::size_t>(g)].push_back(seeds.size());
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            const double x = seeds[i].x, y = seeds[i].y, z = seeds[i].z;
            const double r = std::sqrt(x * x + y * y + z * z), lat = std::asin(z / r), lon = std::atan2(y, x);
            const double f = std::acos(std::sqrt(std::cos(lat) * std::cos(lat) / r));  // r0 = 1
            traced_line& l = out[i];
            l.traced = true;
            l.type = "closed";
            l.has_a = l.has_b = true;
            // The southern end first: the library orders them.
            l.end_a = seed_point{static_cast<float>(std::cos(f) * std::cos(lon)), static_cast<float>(std::cos(f) * std::sin(lon)),
                                 static_cast<float>(-std::sin(f))};
            l.end_b = seed_point{l.end_a.x, l.end_a.y, -l.end_a.z};
        }
    };
    const auto rows = orbit_footprints(samples, space_frame::sm, space_frame::sm, grid_times, 2, trace);
    ASSERT_EQ(rows.size(), 4u);
    // 20:00 and 20:20 go to the first grid, 20:40 and 21:00 to the second: one batch each.
    EXPECT_EQ(calls[0], std::vector<std::size_t>{2});
    EXPECT_EQ(calls[1], std::vector<std::size_t>{2});
    const std::int32_t want_grid[] = {0, 0, 1, 1};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        const footprint_row& r = rows[i];
        EXPECT_EQ(r.grid, want_grid[i]);
        const double* p = pts[i];
        const double rr = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double lat = std::asin(p[2] / rr);
        const double mlat = std::acos(std::sqrt(std::cos(lat) * std::cos(lat) / rr)) / rad;
        double mlt = std::fmod(12.0 + std::atan2(p[1], p[0]) / rad / 15.0 + 24.0, 24.0);
        // Float footpoints and the library's float SM-MAG rotation: 1e-4 degrees.
        EXPECT_NEAR(r.north.mlat, mlat, 1e-4);
        EXPECT_NEAR(r.south.mlat, -mlat, 1e-4);
        EXPECT_NEAR(r.north.mlt, mlt, 1e-4 / 15.0 * 10.0);
        EXPECT_NEAR(r.north.z, -r.south.z, 1e-7);
        EXPECT_GT(r.north.z, 0.0);
        EXPECT_TRUE(std::isfinite(r.north.glat) && std::isfinite(r.north.glon));
    }
    // The same dipole in a GSM grid with MLAT and MLT about the grid's own axis (+z, sun +x): the
    // closed form again, whatever the library's dipole tilt at the instants.
    const magnetic_frame own;
    const auto in_gsm = orbit_footprints(samples, space_frame::gsm, space_frame::gsm, grid_times, 2, trace, &own);
    for (std::size_t i = 0; i < in_gsm.size(); ++i) {
        const double* p = pts[i];
        const double rr = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double lat = std::asin(p[2] / rr);
        EXPECT_NEAR(in_gsm[i].north.mlat, std::acos(std::sqrt(std::cos(lat) * std::cos(lat) / rr)) / rad, 1e-4);  // float ends
        EXPECT_NEAR(in_gsm[i].south.mlt, std::fmod(12.0 + std::atan2(p[1], p[0]) / rad / 15.0 + 24.0, 24.0), 1e-4);
    }
}

TEST(Footprints, PositionsConvertedAtEachSampleInstant) {
    std::vector<orbit_sample> samples(2);
    parse_orbit_time("2005-03-05T00:00:00", samples[0].time);
    parse_orbit_time("2005-09-05T12:00:00", samples[1].time);
    for (orbit_sample& o : samples) {
        o.t = seconds_of(o.time);
        o.p[0] = 7.0;
        o.p[1] = 1.0;
        o.p[2] = -2.0;
    }
    std::vector<seed_point> seen;
    auto trace = [&](std::int32_t, std::span<const seed_point> seeds, std::span<traced_line> out) {
        seen.assign(seeds.begin(), seeds.end());
        for (traced_line& l : out) l.type = "detached";
    };
    const auto rows = orbit_footprints(samples, space_frame::gse, space_frame::geo, {}, 1, trace);
    ASSERT_EQ(seen.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        ruzadedu::cp_time_param(samples[i].time.year, samples[i].time.month, samples[i].time.day, samples[i].time.hour, 0, 0);
        float g[3];
        ruzadedu::t_gse_to_geo(7.0f, 1.0f, -2.0f, g[0], g[1], g[2]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rows[i].g[k], g[k], 1e-5);  // float rotations through GSM
        EXPECT_EQ(seen[i].x, static_cast<float>(rows[i].g[0]));
        EXPECT_FALSE(rows[i].north.present);
        EXPECT_TRUE(std::isnan(rows[i].north.mlat));
    }
    // Different instants give different GEO positions (the Earth turned half a day).
    EXPECT_GT(std::fabs(rows[0].g[0] - rows[1].g[0]), 1.0);
}

// ---------------------------------------------------------------------------------------------
// The engine's callbacks and the commands
// ---------------------------------------------------------------------------------------------

TEST(MapsEngine, ClassifierAndTracerOnAGeneratedDipole) {
    grid_gen_options o;
    o.nx = o.ny = o.nz = 41;  // nodes 1 Earth radius apart
    const field_grid grid = make_grid(o);
    sweep_settings s;
    s.interpolation = field_interpolation::trilinear;
    s.threads = 2;
    const std::vector<seed_point> seeds = {
        {0.0f, 0.0f, 1.001f},   // the pole: the line leaves the grid
        {0.64f, 0.0f, 0.77f},   // 50 degrees: closed, L = 2.4
        {5.0f, 0.0f, 0.0f},     // on the equator
        {30.0f, 0.0f, 0.0f},    // outside the grid: nothing traced
    };
    std::vector<line_class> cls(seeds.size(), line_class::closed);
    engine_classifier(grid, s)(seeds, cls);
    EXPECT_EQ(cls[0], line_class::open);
    EXPECT_EQ(cls[1], line_class::closed);
    EXPECT_EQ(cls[2], line_class::closed);
    EXPECT_EQ(cls[3], line_class::other);

    std::vector<traced_line> lines(seeds.size());
    engine_tracer(grid, s)(seeds, lines);
    EXPECT_EQ(lines[2].type, "closed");
    ASSERT_TRUE(lines[2].has_a && lines[2].has_b);
    EXPECT_LT(lines[2].end_a.z * lines[2].end_b.z, 0.0f);  // one end in each hemisphere
    ASSERT_TRUE(lines[2].equator.found);
    EXPECT_TRUE(lines[2].equator.refined);
    EXPECT_FALSE(lines[3].traced);
    EXPECT_EQ(lines[3].type, "not_traced");
    EXPECT_EQ(lines[0].type, "open_north");
}

// The boundary through the engine with the internal dipole in closed form and the grid for the
// rest (a 40-node grid of a dipole plus a uniform field -bs along its axis), against the closed form
// in every sector of both hemispheres, about the model's axis, untilted and tilted.
TEST(MapsEngine, BoundaryWithSplittingMatchesTheClosedForm) {
    struct boundary_case {
        double tilt_deg;
        double bs;
        field_interpolation interpolation;
    };
    const boundary_case cases[] = {
        {0.0, 10.0, field_interpolation::trilinear},
        {20.0, 10.0, field_interpolation::trilinear},
        {0.0, 20.0, field_interpolation::tent},
    };
    for (const boundary_case& c : cases) {
        SCOPED_TRACE("tilt " + std::to_string(c.tilt_deg) + ", Bs " + std::to_string(c.bs));
        const double t = c.tilt_deg * rad;
        const std::array<double, 3> axis{std::sin(t), 0.0, std::cos(t)};
        grid_gen_options o;
        o.nx = o.ny = o.nz = 40;
        o.model = grid_model::composite;
        o.parts = part_dipole | part_uniform;
        o.tilt_deg = c.tilt_deg;
        for (int i = 0; i < 3; ++i) o.uniform_nT[i] = -c.bs * axis[static_cast<std::size_t>(i)];
        const field_grid grid = make_grid(o);
        const field_source source(grid.store(), grid.rint(), c.interpolation,
                                  internal_model::tilted_dipole(b0_nT, c.tilt_deg), grid_holds::total);
        sweep_settings s;
        s.interpolation = c.interpolation;
        s.threads = 2;
        boundary_settings bs;
        bs.sectors = 8;
        const double sun[3] = {1.0, 0.0, 0.0};
        const magnetic_frame frame(source.dipole_axis().data(), sun);
        const boundary_map map = open_closed_boundary(engine_classifier(source, s), engine_field(source), frame, bs);
        const double q = c.bs / b0_nT;
        const double lat = std::acos(std::sqrt(1.5 * std::cbrt(q) / (1.0 + 0.5 * q))) / rad;
        ASSERT_EQ(map.crossings.size(), 16u);  // one change closed -> open in every sector and hemisphere
        for (const boundary_crossing& x : map.crossings) {
            EXPECT_EQ(x.equatorward, line_class::closed);
            EXPECT_EQ(x.poleward, line_class::open);
            // The reported latitude is the middle of the last bracket, within tolerance / 2 = 0.005
            // of the change the tracer sees; the seeds' lift (1e-5 r0) moves it 3e-4 at most. Measured
            // 0.0040 at most on these grids (the rest is uniform: both interpolations hold it
            // exactly); 0.006 leaves 1e-3 for the integrator. Without the model the trilinear
            // boundary of this grid is 15 degrees off.
            EXPECT_NEAR(std::fabs(x.mlat_deg), lat, 0.006) << "sector " << x.sector << " hemisphere " << x.hemisphere;
        }
        // Open flux 3 pi R^2 B0^(2/3) Bs^(1/3) of the total field. A boundary 0.005 degrees off moves it
        // by 2 cot(theta) 0.005 degrees = 0.05 % (theta 19 degrees); 0.1 % is twice that.
        const double r_m = earth_radius_km * 1e3;
        const double flux = 3.0 * M_PI * r_m * r_m * std::cbrt(b0_nT * b0_nT * c.bs) * 1e-9;
        EXPECT_NEAR(-map.north.open_flux_wb, flux, 1e-3 * flux);
        EXPECT_NEAR(map.south.open_flux_wb, flux, 1e-3 * flux);
    }
}

// Footprints of a pure dipole through the engine with splitting, on a grid without data inside 3
// Earth radii: a point at distance r and magnetic latitude lambda meets the sphere r0 at
// cos^2(MLAT) = r0 cos^2(lambda) / r, and its line's least field strength lies on the dipole's
// equator at r / cos^2(lambda).
TEST(MapsEngine, DipoleFootprintsWithSplittingMatchTheClosedForm) {
    grid_gen_options o;
    o.nx = o.ny = o.nz = 40;
    o.model = grid_model::composite;
    o.parts = part_dipole;
    o.tilt_deg = 15.0;
    o.hole_radius_re = 3.0;
    const field_grid grid = make_grid(o);
    const field_source source(grid.store(), grid.rint(), field_interpolation::trilinear,
                              internal_model::tilted_dipole(b0_nT, o.tilt_deg), grid_holds::total);
    const double sun[3] = {1.0, 0.0, 0.0};
    const magnetic_frame frame(source.dipole_axis().data(), sun);
    struct point_case {
        double r, lambda_deg, mlt_h;
    };
    const point_case points[] = {{4.0, 0.0, 12.0}, {6.6, 20.0, 3.0}, {10.0, -30.0, 18.0}, {3.5, 45.0, 0.0},
                                 {8.0, -10.0, 7.5}};
    for (const double altitude_km : {0.0, 110.0}) {
        sweep_settings s;
        s.interpolation = field_interpolation::trilinear;
        s.threads = 2;
        s.r0 = static_cast<float>(1.0 + altitude_km / earth_radius_km);
        std::vector<seed_point> seeds;
        for (const point_case& p : points) {
            double x[3];
            frame.point(p.lambda_deg, p.mlt_h, p.r, x);
            seeds.push_back({static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])});
        }
        std::vector<traced_line> lines(seeds.size());
        engine_tracer(source, s)(seeds, lines);
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            const point_case& p = points[i];
            SCOPED_TRACE("r " + std::to_string(p.r) + ", lambda " + std::to_string(p.lambda_deg) + ", altitude " +
                         std::to_string(altitude_km));
            ASSERT_EQ(lines[i].type, "closed") << lines[i].reasons;
            ASSERT_TRUE(lines[i].has_axis);
            const double cl = std::cos(p.lambda_deg * rad);
            const double mlat = std::acos(std::sqrt(static_cast<double>(s.r0) * cl * cl / p.r)) / rad;
            for (const seed_point& e : {lines[i].end_a, lines[i].end_b}) {
                const double x[3] = {e.x, e.y, e.z};
                double m = 0, t = 0;
                frame.coordinates(x, m, t);
                // The crossing refined on the integrator's step: measured 3.1e-5 degrees at most
                // here (the float positions alone give 6e-6); 1e-4 is three times that, ten times
                // below the pure dipole's goal of 1e-3.
                EXPECT_NEAR(std::fabs(m), mlat, 1e-4);
                // A dipole line stays in its meridian: float rounding only (measured 6e-7 h).
                EXPECT_NEAR(std::remainder(t - p.mlt_h, 24.0), 0.0, 1e-5);
            }
            const double x[3] = {lines[i].equator.x, lines[i].equator.y, lines[i].equator.z};
            double m = 0, t = 0;
            frame.coordinates(x, m, t);
            // The parabola through the three least strengths places the minimum between the stored
            // points: measured 5.1e-4 degrees off the equator and 7e-7 relative in r at most
            // (|B| is flat across the equator, r even flatter); four and fifteen times those.
            EXPECT_NEAR(m, 0.0, 2e-3);
            EXPECT_NEAR(lines[i].equator.r, p.r / (cl * cl), 1e-5 * p.r / (cl * cl));
        }
    }
}

int run(const std::string& cmd) {
    const int w = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
}

TEST(MapsCommands, OcbAndFootprintsWriteTheirTables) {
    const std::string prog = std::string(NORVANE_BINARY_DIR) + "/norvane-trace";
    const fs::path dir = fs::temp_directory_path() / ("norvane_maps_cli_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    grid_gen_options o;
    o.nx = o.ny = o.nz = 41;  // nodes 1 Earth radius apart: lines close at low latitudes
    o.model = grid_model::dipole_uniform;
    o.uniform_nT[2] = -20.0;
    const std::string grid = (dir / "g.dat").string();
    ASSERT_EQ(write_grid_file(o, grid), "");
    const std::string out = (dir / "b.csv").string();
    ASSERT_EQ(run(prog + " ocb -q --sectors 3 --lat-step 5 --interpolation trilinear " + grid + " -o " + out), 0);
    auto lines_of = [](const std::string& path) {
        std::ifstream in(path);
        std::vector<std::string> v;
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    };
    const auto table = lines_of(out);
    ASSERT_GE(table.size(), 1u + 6u);  // a change at least in each sector and hemisphere
    EXPECT_EQ(table[0], "grid,sector,mlt,hemisphere,mlat,equatorward,poleward");
    EXPECT_EQ(table[1].rfind("g.dat,0,4.0000,north,", 0), 0u) << table[1];
    const auto flux = lines_of((dir / "b.flux.csv").string());
    ASSERT_EQ(flux.size(), 2u);  // one row per grid: the open flux against time
    EXPECT_EQ(flux[0], "grid,time,open_flux_north_Wb,open_flux_south_Wb,polar_cap_north_km2,polar_cap_south_km2,"
                       "boundaries_north,boundaries_south,probes");
    EXPECT_EQ(flux[1].rfind("g.dat,,-", 0), 0u) << flux[1];  // no --grid-time: no time; the north's flux negative
    // A bad option and a missing grid: status 2, and no table put in place.
    EXPECT_EQ(run(prog + " ocb --sectors 0 " + grid + " -o " + (dir / "x.csv").string()), 2);
    EXPECT_EQ(run(prog + " ocb " + (dir / "none.dat").string() + " -o " + (dir / "x.csv").string()), 2);
    EXPECT_FALSE(fs::exists(dir / "x.csv"));

    std::ofstream(dir / "orbit.csv") << "time,x,y,z\n2005-03-05T20:36:00,5,0,0\n2005-03-05T20:37:00,0,4,1\n";
    const std::string fp = (dir / "fp.csv").string();
    ASSERT_EQ(run(prog + " footprints -q " + (dir / "orbit.csv").string() + " " + grid +
                  " --orbit-frame gsm --frame gsm --interpolation trilinear -o " + fp),
              0);
    const auto rows = lines_of(fp);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].rfind("2005-03-05T20:36:00,5.00000,0.00000,0.00000,g.dat,5.00000,0.00000,0.00000,closed,", 0), 0u)
        << rows[1];
    // With the internal dipole: the boundary of the closed form (Bs 20 nT) in every sector, and a
    // footprint of a pure dipole (no data inside 3 Earth radii) at 110 km at
    // cos^2(MLAT) = r0 / r for a point on the equator (tolerances as in MapsEngine above; the
    // table prints 4 decimals).
    const std::string split = " --interpolation trilinear --internal dipole --dipole-b0 30000";
    ASSERT_EQ(run(prog + " ocb -q --sectors 3" + split + " " + grid + " -o " + out), 0);
    const auto split_table = lines_of(out);
    ASSERT_EQ(split_table.size(), 1u + 6u);
    const double q = 20.0 / b0_nT;
    const double lat = std::acos(std::sqrt(1.5 * std::cbrt(q) / (1.0 + 0.5 * q))) / rad;
    for (std::size_t i = 1; i < split_table.size(); ++i) {
        std::vector<std::string> f;
        std::stringstream ss(split_table[i]);
        for (std::string v; std::getline(ss, v, ',');) f.push_back(v);
        ASSERT_EQ(f.size(), 7u) << split_table[i];
        EXPECT_NEAR(std::fabs(std::stod(f[4])), lat, 0.006) << split_table[i];
    }
    grid_gen_options d;
    d.nx = d.ny = d.nz = 41;
    d.hole_radius_re = 3.0;
    const std::string dipole = (dir / "d.dat").string();
    ASSERT_EQ(write_grid_file(d, dipole), "");
    std::ofstream(dir / "eq.csv") << "2005-03-05T20:36:00,5,0,0\n";
    ASSERT_EQ(run(prog + " footprints -q " + (dir / "eq.csv").string() + " " + dipole + split +
                  " --dipole-tilt 0 --footpoint-altitude 110 --orbit-frame gsm --frame gsm -o " + fp),
              0);
    const auto eq_rows = lines_of(fp);
    ASSERT_EQ(eq_rows.size(), 2u);
    {
        std::vector<std::string> f;
        std::stringstream ss(eq_rows[1]);
        for (std::string v; std::getline(ss, v, ',');) f.push_back(v);
        ASSERT_EQ(f.size(), 29u) << eq_rows[1];
        EXPECT_EQ(f[8], "closed");
        EXPECT_EQ(f[9], "along:reached_r0;against:reached_r0");
        const double r0 = 1.0 + 110.0 / earth_radius_km;
        const double mlat = std::acos(std::sqrt(r0 / 5.0)) / rad;
        EXPECT_NEAR(std::stod(f[13]), mlat, 1e-4 + 5e-5) << eq_rows[1];   // north_mlat, printed to 1e-4
        EXPECT_NEAR(std::stod(f[20]), -mlat, 1e-4 + 5e-5) << eq_rows[1];  // south_mlat
        EXPECT_NEAR(std::stod(f[28]), 5.0, 5e-5) << eq_rows[1];           // eq_r (1e-5 relative, printed to 1e-5)
    }
    // Dipole options without the dipole: a usage error.
    EXPECT_EQ(run(prog + " ocb --dipole-tilt 5 " + grid + " -o " + (dir / "x.csv").string()), 2);
    // A tilt beyond a half turn: refused as norvane-trace refuses it.
    EXPECT_EQ(run(prog + " ocb --internal dipole --dipole-tilt 1e9 " + grid + " -o " + (dir / "x.csv").string()), 2);
    EXPECT_FALSE(fs::exists(dir / "x.csv"));

    // Two grids without times, and instants the library would stop on: refused with status 2,
    // nothing put in place.
    const std::string orbit = (dir / "orbit.csv").string();
    const std::string y = (dir / "y.csv").string();
    EXPECT_EQ(run(prog + " footprints " + orbit + " " + grid + " " + grid + " -o " + y), 2);
    EXPECT_EQ(run(prog + " footprints " + orbit + " " + grid + " --grid-time 2100-01-01T00:00:00 -o " + y), 2);
    EXPECT_EQ(run(prog + " ocb " + grid + " --grid-time 1900-12-31T23:00:00 -o " + y), 2);
    std::ofstream(dir / "late.csv") << "2005-03-05T20:36:00,5,0,0\n2100-03-05T20:36:00,5,0,0\n";
    EXPECT_EQ(run(prog + " footprints " + (dir / "late.csv").string() + " " + grid + " -o " + y), 2);
    EXPECT_FALSE(fs::exists(dir / "y.csv"));
    {
        const std::string err = (dir / "err.txt").string();
        std::system((prog + " footprints " + orbit + " " + grid + " --grid-time 2100-01-01T00:00:00 -o " + y + " 2>" + err).c_str());
        const auto msg = lines_of(err);
        ASSERT_FALSE(msg.empty());
        EXPECT_EQ(msg[0], "norvane-trace footprints: --grid-time \"2100-01-01T00:00:00\": year out of range (accepted: "
                          "YYYY-MM-DDTHH:MM[:SS[.fff]], UT, a blank for the T and a trailing Z allowed, years 1901 to 2099)");
        std::system((prog + " footprints " + (dir / "late.csv").string() + " " + grid + " -o " + y + " 2>" + err).c_str());
        const auto msg2 = lines_of(err);
        ASSERT_FALSE(msg2.empty());
        EXPECT_NE(msg2[0].find("orbit file " + (dir / "late.csv").string() + ", line 2: \"2100-03-05T20:36:00,5,0,0\": "
                               "the time: year out of range"),
                  std::string::npos)
            << msg2[0];
    }

    // A series of two grids of the same field: the flux table has one row per grid with its time,
    // the boundary table a row per grid, sector, hemisphere and change (the same changes twice),
    // and the seeds' classes (--seed-classes) a row per seed of the coarse scan.
    const std::string times = " --grid-time 2005-03-05T20:00:00 --grid-time 2005-03-05T21:00:00";
    ASSERT_EQ(run(prog + " ocb -q --sectors 3 --lat-step 5 --interpolation trilinear --seed-classes " + grid + " " + grid +
                  times + " -o " + out),
              0);
    const auto series = lines_of(out);
    ASSERT_EQ(series.size(), 1 + 2 * (table.size() - 1));
    for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_EQ(series[i], table[i]);
        EXPECT_EQ(series[i + table.size() - 1], table[i]);
    }
    const auto series_flux = lines_of((dir / "b.flux.csv").string());
    ASSERT_EQ(series_flux.size(), 3u);
    EXPECT_EQ(series_flux[1].rfind("g.dat,2005-03-05T20:00:00,-", 0), 0u) << series_flux[1];
    EXPECT_EQ(series_flux[2].rfind("g.dat,2005-03-05T21:00:00,-", 0), 0u) << series_flux[2];
    EXPECT_EQ(series_flux[1].substr(series_flux[1].find(",-")), series_flux[2].substr(series_flux[2].find(",-")));
    const auto seed_rows = lines_of((dir / "b.seeds.csv").string());
    ASSERT_EQ(seed_rows.size(), 1u + 2 * 3 * 2 * 8);  // grids, sectors, hemispheres, latitudes 50, 55, ..., 85
    EXPECT_EQ(seed_rows[0], "grid,sector,mlt,hemisphere,mlat,class");
    EXPECT_EQ(seed_rows[1], "g.dat,0,4.0000,north,50.0000,closed");
    EXPECT_EQ(seed_rows[8].rfind("g.dat,0,4.0000,north,85.0000,", 0), 0u) << seed_rows[8];
    EXPECT_EQ(seed_rows[9], "g.dat,0,4.0000,south,-50.0000,closed");

    // Footprints linear in time between two grids of the same field equal those of either grid: the
    // nearest's columns to the byte, with the later grid, its weight and the same types.
    std::ofstream(dir / "mid.csv") << "2005-03-05T20:15:00,5,0,0\n2005-03-05T20:45:00,0,4,1\n2005-03-05T22:00:00,6,1,0\n";
    const std::string mid = (dir / "mid.csv").string();
    const std::string common = " -q --orbit-frame gsm --frame gsm --interpolation trilinear " + mid + " " + grid + " " + grid + times;
    ASSERT_EQ(run(prog + " footprints" + common + " -o " + fp), 0);
    const auto nearest_rows = lines_of(fp);
    ASSERT_EQ(run(prog + " footprints" + common + " --time-interpolation linear -o " + fp), 0);
    const auto linear_rows = lines_of(fp);
    ASSERT_EQ(linear_rows.size(), 4u);
    EXPECT_EQ(linear_rows[0], nearest_rows[0] + ",grid_b,weight_b,type_b,types_differ");
    EXPECT_EQ(linear_rows[1], nearest_rows[1] + ",g.dat,0.250000,closed,0");
    EXPECT_EQ(linear_rows[2], nearest_rows[2] + ",g.dat,0.750000,closed,0");
    EXPECT_EQ(linear_rows[3], nearest_rows[3] + ",,,,0");  // after the series: its last grid alone
    fs::remove_all(dir);
}

}  // namespace
