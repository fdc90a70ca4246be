// What is computed from a field line: the equatorial crossing in the field the line was traced in,
// the integrals along a line (length, flux-tube volume), mirror points, the second invariant,
// McIlwain's L and L*.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "equator_crossing.h"
#include "field_source.h"
#include "geodetic.h"
#include "grid_gen.h"
#include "dipole_line.h"
#include "invariants.h"
#include "line_sweep.h"

namespace {

using namespace norvane;
using namespace norvane::dipole_line;

constexpr double rad = M_PI / 180.0;

// Every seed of `seeds` swept in `source`, with its crossing found in that field.
struct swept {
    std::vector<equator_crossing> with_field, points_only;
    std::vector<double> least_stored;  // least |B| among the line's points (0: no line)
};
swept sweep_crossings(const field_source& source, const std::vector<seed_point>& seeds) {
    swept out;
    out.with_field.resize(seeds.size());
    out.points_only.resize(seeds.size());
    out.least_stored.assign(seeds.size(), 0.0);
    sweep_settings s;
    s.threads = 2;
    s.interpolation = source.interpolation();
    auto finish = [&](seed_line& line) {
        const auto i = static_cast<std::size_t>(line.index);
        out.with_field[i] = find_equator_crossing(line, source);
        out.points_only[i] = find_equator_crossing(line);
        double least = HUGE_VAL;
        for (std::int32_t t = 0; t < line.lt; ++t) {
            const auto k = static_cast<std::size_t>(t);
            if (line.has_field[k] != point_state::field) continue;
            const double bx = line.bx[k], by = line.by[k], bz = line.bz[k];
            least = std::min(least, std::sqrt(bx * bx + by * by + bz * bz));
        }
        out.least_stored[i] = line.lt > 0 ? least : 0.0;
    };
    sweep_lines(source, seeds, s, finish, [](seed_line&) {});
    return out;
}

// A dipole traced with the dipole taken in closed form (the grid holds the rest, nothing): the
// least strength along a line of equatorial distance L is B0 / L^3, in both interpolations.
TEST(EquatorCrossing, DipoleClosedFormInBothInterpolations) {
    grid_gen_options o;
    o.nx = o.ny = o.nz = 40;
    o.model = grid_model::dipole;
    o.hole_radius_re = 2.0;
    const field_grid grid = make_grid(o);
    struct seed_case {
        double r, lambda_deg, lon_deg;
    };
    const seed_case cases[] = {{3.0, 0.0, 0.0}, {4.0, 20.0, 30.0}, {6.6, -15.0, 200.0}, {8.0, 35.0, 95.0},
                               {10.0, -5.0, 300.0}, {5.0, 40.0, 150.0}};
    std::vector<seed_point> seeds;
    for (const seed_case& c : cases) {
        const double cl = std::cos(c.lambda_deg * rad);
        seeds.push_back({static_cast<float>(c.r * cl * std::cos(c.lon_deg * rad)),
                         static_cast<float>(c.r * cl * std::sin(c.lon_deg * rad)),
                         static_cast<float>(c.r * std::sin(c.lambda_deg * rad))});
    }
    for (const field_interpolation mode : {field_interpolation::tent, field_interpolation::trilinear}) {
        const field_source source(grid.store(), grid.rint(), mode, internal_model::tilted_dipole(b0_nT, 0.0), grid_holds::total);
        const swept s = sweep_crossings(source, seeds);
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            const seed_case& c = cases[i];
            SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + ", r " + std::to_string(c.r) +
                         ", lambda " + std::to_string(c.lambda_deg));
            const double cl = std::cos(c.lambda_deg * rad);
            const double L = c.r / (cl * cl);
            const equator_crossing& e = s.with_field[i];
            ASSERT_TRUE(e.found);
            // The traced line drifts from its seed's dipole line by the integrator's tolerance
            // (1e-4 Earth radii a step): measured 2.6e-5 relative in B and 8.7e-6 in r at most
            // here, in both modes alike (the search along the parabola places the minimum to 1e-8
            // of the bracket); about four times those.
            EXPECT_NEAR(e.b, b0_nT / (L * L * L), 1e-4 * b0_nT / (L * L * L));
            EXPECT_NEAR(e.r, L, 3e-5 * L);
            EXPECT_NEAR(e.z, 0.0, 1e-3 * L);
            EXPECT_LE(e.b, s.least_stored[i]);
        }
    }
}

// The tent interpolation's field jumps where a node enters its box; a parabola through the least
// stored strengths of such a line dips to 0 (0 nT on 263 of the 2181 lines of this grid before).
// The crossing found with the field is the field at the point it names, never above the line's
// least stored strength, never 0.
TEST(EquatorCrossing, TentFieldThatJumpsGivesAFieldValueOfTheLine) {
    grid_gen_options o;
    o.nx = o.ny = o.nz = 80;
    o.model = grid_model::dipole_uniform;
    o.uniform_nT[2] = -20.0;
    o.hole_radius_re = 1.5;
    const field_grid grid = make_grid(o);
    const field_source source(grid.store(), grid.rint(), field_interpolation::tent);
    // The run's seeds at 2 Earth radii, the ring where the parabola failed most.
    std::vector<seed_point> seeds;
    for (int a = 0; a <= 72; ++a) {
        for (const float z : {-0.5f, 0.0f, 0.5f}) {
            const float phi = static_cast<float>(a * 5) * static_cast<float>(rad);
            seeds.push_back({2.0f * std::cos(phi), 2.0f * std::sin(phi), z});
        }
    }
    const swept s = sweep_crossings(source, seeds);
    int parabola_zero = 0;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(i));
        const equator_crossing& e = s.with_field[i];
        ASSERT_TRUE(e.found);
        if (s.points_only[i].b == 0.0) ++parabola_zero;
        EXPECT_GT(e.b, 0.5 * s.least_stored[i]);
        EXPECT_LE(e.b, s.least_stored[i]);
        float bx = 0, by = 0, bz = 0;
        std::int32_t iout = 1;
        source.give_model_b(static_cast<float>(e.x), static_cast<float>(e.y), static_cast<float>(e.z), bx, by, bz, iout);
        ASSERT_EQ(iout, 0);
        const double fx = bx, fy = by, fz = bz;
        EXPECT_EQ(e.b, std::sqrt(fx * fx + fy * fy + fz * fz));  // the field there, to the bit
    }
    EXPECT_GT(parabola_zero, 0);  // the fixture shows the fault the field search mends
}

// ---------------------------------------------------------------------------------------------
// Integrals, mirror points and invariants on closed forms
// ---------------------------------------------------------------------------------------------


TEST(LineIntegrals, DipoleLengthAndFluxTubeVolumeMatchTheClosedForms) {
    const field_at field = dipole_uniform_field(0.0);
    struct seed_case {
        double L, lambda_deg, lon_deg, r0;
    };
    const seed_case cases[] = {{3.0, 0.0, 0.0, 1.0}, {6.6, 25.0, 130.0, 1.0}, {10.0, -40.0, 250.0, 1.0172664},
                               {4.5, 10.0, 60.0, 1.5}};
    for (const seed_case& c : cases) {
        SCOPED_TRACE("L " + std::to_string(c.L) + ", r0 " + std::to_string(c.r0));
        const double cl = std::cos(c.lambda_deg * rad), r = c.L * cl * cl;
        const double seed[3] = {r * cl * std::cos(c.lon_deg * rad), r * cl * std::sin(c.lon_deg * rad),
                                r * std::sin(c.lambda_deg * rad)};
        line_trace_settings st;
        st.r0 = c.r0;
        const tight_line line = trace_tight_line(field, seed, st);
        ASSERT_TRUE(line.closed());
        const double xf = std::sqrt(1.0 - c.r0 / c.L);  // the footpoints: cos^2(lat) = r0 / L
        const double length = 2.0 * dipole_arc(c.L, xf), volume = 2.0 * dipole_volume(c.L, xf);
        // The goal is 1e-5 relative; the tight trace (1e-10 a step) gives 1.2e-11 at most
        // (bench_invariants, L 2 to 10).
        EXPECT_NEAR(line.volume, volume, 1e-5 * volume);
        EXPECT_NEAR(line.length, length, 1e-5 * length);
        EXPECT_NEAR(line.b_min, b0_nT / (c.L * c.L * c.L), 1e-7 * b0_nT / (c.L * c.L * c.L));
        EXPECT_NEAR(line.p_min[2], 0.0, 1e-4);
    }
}

TEST(Invariants, DipoleMirrorPointsAndSecondInvariantMatchTheClosedForm) {
    const field_at field = dipole_uniform_field(0.0);
    const double pitches[] = {5.0, 20.0, 45.0, 70.0, 89.0};
    double worst_lm = 0.0;
    for (const double L : {2.5, 4.0, 6.6, 9.0}) {
        const double seed[3] = {L, 0.0, 0.0};
        const tight_line line = trace_tight_line(field, seed, line_trace_settings{});
        ASSERT_TRUE(line.closed());
        for (const double pitch : pitches) {
            SCOPED_TRACE("L " + std::to_string(L) + ", pitch " + std::to_string(pitch));
            const double sa = std::sin(pitch * rad), bm = b0_nT / (L * L * L) / (sa * sa);
            const mirror_result m = mirror_points(line, bm, field);
            const double xm = dipole_mirror_x(L, bm);
            if (L * (1.0 - xm * xm) < 1.0) {  // in the loss cone: the line meets r0 before Bm
                EXPECT_FALSE(m.found);
                continue;
            }
            ASSERT_TRUE(m.found);
            // Goal 1e-5 relative for I and the mirror points; measured 2.8e-7 for I and 3.4e-9
            // for the mirror points' r at most (bench_invariants).
            const double i = dipole_i(L, bm);
            EXPECT_NEAR(m.i, i, 1e-5 * i);
            const double rm = L * (1.0 - xm * xm);
            for (const auto& p : {m.first, m.last}) {
                const double pr = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                EXPECT_NEAR(pr, rm, 1e-5 * rm);
                EXPECT_NEAR(std::fabs(p[2]) / pr, xm, 1e-5);
            }
            EXPECT_LT(m.first[2] * m.last[2], 0.0);  // one on each side of the equator
            const double lm = mcilwain_l(m.i, bm, b0_nT);
            worst_lm = std::max(worst_lm, std::fabs(lm - L) / L);
            // Hilton's relation: its own error, 9.2e-5 at most over these cases (bench_invariants).
            EXPECT_NEAR(lm, L, 2e-4 * L);
        }
    }
    RecordProperty("worst_lm_relative", std::to_string(worst_lm));
}

// L* of the axisymmetric dipole plus uniform southward field: the shell through equatorial
// distance r_e bounds the flux 2 pi psi, psi = b0 / r_e + bs r_e^2 / 2, so L* = b0 / psi for every
// pitch angle; the pure dipole gives L* = L and Lm = L.
TEST(Invariants, LstarOfAxisymmetricFieldsMatchesTheClosedForm) {
    struct lstar_case {
        double bs, re, pitch;
    };
    const lstar_case cases[] = {{0.0, 4.0, 90.0}, {0.0, 6.6, 40.0}, {20.0, 5.0, 90.0}, {20.0, 7.0, 30.0},
                                {10.0, 3.0, 60.0}};
    drift_shell_settings st;
    st.sectors = 6;
    for (const lstar_case& c : cases) {
        SCOPED_TRACE("Bs " + std::to_string(c.bs) + ", r_e " + std::to_string(c.re) + ", pitch " + std::to_string(c.pitch));
        const field_at field = dipole_uniform_field(c.bs);
        const double point[3] = {c.re * std::cos(0.3), c.re * std::sin(0.3), 0.0};
        const invariants v = compute_invariants(field, point, c.pitch, {0.0, 0.0, 1.0}, b0_nT, st);
        ASSERT_EQ(v.flags, 0u);
        const double lstar = 1.0 / (1.0 / c.re + c.bs * c.re * c.re / (2.0 * b0_nT));
        EXPECT_NEAR(v.lstar, lstar, 1e-4 * lstar);
        for (const double r : v.shell_r) EXPECT_NEAR(r, c.re, 1e-6 * c.re);  // a ring: the shell is the point's
        if (c.bs == 0.0) {
            EXPECT_NEAR(v.lm, c.re, 2e-4 * c.re);
        }
    }
}

// The same field on an 80-node grid with the dipole split off (the grid holds the uniform rest,
// which both interpolations hold exactly but for the float rounding of the residual nodes).
TEST(Invariants, LstarOnAGridWithTheDipoleSplitOff) {
    grid_gen_options o;
    o.nx = o.ny = o.nz = 80;
    o.model = grid_model::dipole_uniform;
    o.uniform_nT[2] = -20.0;
    o.hole_radius_re = 1.5;
    const field_grid grid = make_grid(o);
    drift_shell_settings st;
    st.sectors = 6;
    for (const field_interpolation mode : {field_interpolation::trilinear, field_interpolation::tent}) {
        const field_source source(grid.store(), grid.rint(), mode, internal_model::tilted_dipole(b0_nT, 0.0),
                                  grid_holds::total);
        for (const double re : {4.0, 7.0}) {
            SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + ", r_e " + std::to_string(re));
            const double point[3] = {0.0, -re, 0.0};
            const invariants v = compute_invariants(field_of(source), point, 50.0, {0.0, 0.0, 1.0}, b0_nT, st);
            ASSERT_EQ(v.flags, 0u);
            const double lstar = 1.0 / (1.0 / re + 20.0 * re * re / (2.0 * b0_nT));
            EXPECT_NEAR(v.lstar, lstar, 1e-3 * lstar);  // the goal on a grid
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Geodetic footpoints
// ---------------------------------------------------------------------------------------------

// The ellipsoid's closed forms: a point of reduced latitude beta on it, (a cos(beta), b sin(beta)),
// has geodetic latitude atan(a / b tan(beta)); moved by h along its normal it keeps that latitude
// with height h. The conversion gives them to 1e-10 degrees and 1e-7 km (the goal is 1e-6 degrees),
// and the round trip holds everywhere, the poles and the equator included.
TEST(Geodetic, ClosedFormsOfTheEllipsoidAndTheRoundTrip) {
    const double a = wgs84_a_km, b = a * (1.0 - 1.0 / wgs84_inverse_flattening);
    for (const double beta_deg : {-89.9, -60.0, -30.0, 0.0, 0.5, 45.0, 75.0, 89.99}) {
        for (const double h : {0.0, 110.0, 800.0, 35786.0}) {
            SCOPED_TRACE("beta " + std::to_string(beta_deg) + ", h " + std::to_string(h));
            const double beta = beta_deg * rad, lon = 37.0 * rad;
            const double phi = std::atan2(a * std::sin(beta), b * std::cos(beta));  // atan(a/b tan(beta))
            const double n[2] = {std::cos(phi), std::sin(phi)};                     // the normal
            const double w = a * std::cos(beta) + h * n[0], zz = b * std::sin(beta) + h * n[1];
            const std::array<double, 3> p = {w * std::cos(lon) / earth_radius_unit_km,
                                             w * std::sin(lon) / earth_radius_unit_km, zz / earth_radius_unit_km};
            const geodetic_point g = geodetic_of_geo(p);
            EXPECT_NEAR(g.lat_deg, phi / rad, 1e-10);
            EXPECT_NEAR(g.lon_deg, 37.0, 1e-10);
            EXPECT_NEAR(g.h_km, h, 1e-7);
            const std::array<double, 3> q = geo_of_geodetic(g);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[static_cast<std::size_t>(i)], p[static_cast<std::size_t>(i)], 1e-12);
        }
    }
    // The poles: z = (b + h) / 6371.2, longitude 0.
    const std::array<double, 3> north = geo_of_geodetic({90.0, 0.0, 100.0});
    EXPECT_NEAR(north[2], (b + 100.0) / earth_radius_unit_km, 1e-12);
    const geodetic_point s = geodetic_of_geo({0.0, 0.0, -(b + 5.0) / earth_radius_unit_km});
    EXPECT_NEAR(s.lat_deg, -90.0, 1e-10);
    EXPECT_NEAR(s.h_km, 5.0, 1e-7);
}

// A line of the dipole ending on the ellipsoid at 110 km: its ends lie at that height to the
// bisection's 1e-13 Earth radii, and between the sphere of 110 km above the equatorial radius and
// the one above the polar radius.
TEST(Geodetic, TightLineEndsAtAHeightAboveTheEllipsoid) {
    const field_at field = dipole_uniform_field(0.0);
    line_trace_settings st;
    st.above = [](const double p[3]) {
        return (geodetic_of_geo({p[0], p[1], p[2]}).h_km - 110.0) / earth_radius_unit_km;
    };
    const double seed[3] = {5.0, 1.0, 0.3};
    const tight_line line = trace_tight_line(field, seed, st);
    ASSERT_TRUE(line.closed());
    for (const std::size_t k : {std::size_t{0}, line.s.size() - 1}) {
        const geodetic_point g = geodetic_of_geo({line.x[k], line.y[k], line.z[k]});
        EXPECT_NEAR(g.h_km, 110.0, 1e-6);
        const double r = std::sqrt(line.x[k] * line.x[k] + line.y[k] * line.y[k] + line.z[k] * line.z[k]);
        EXPECT_GT(r * earth_radius_unit_km, wgs84_a_km * (1.0 - 1.0 / wgs84_inverse_flattening) + 110.0 - 1e-6);
        EXPECT_LT(r * earth_radius_unit_km, wgs84_a_km + 110.0 + 1e-6);
    }
}

// ---------------------------------------------------------------------------------------------
// norvane-trace invariants
// ---------------------------------------------------------------------------------------------

int run(const std::string& cmd) {
    const int w = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
}

// The command on a grid file of the dipole plus 20 nT southward, the dipole split off and the rest
// extended below the data as a potential field: L* of the closed form for every point and pitch
// angle, the volume of the line, flags 0; a point on an open line is flagged; bad options exit 2.
TEST(InvariantsCommand, TableMatchesTheClosedFormAndRefusesBadOptions) {
    namespace fs = std::filesystem;
    const std::string prog = std::string(NORVANE_BINARY_DIR) + "/norvane-trace";
    const fs::path dir = fs::temp_directory_path() / ("norvane_invariants_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    grid_gen_options o;
    o.nx = o.ny = o.nz = 40;
    o.model = grid_model::dipole_uniform;
    o.uniform_nT[2] = -20.0;
    o.hole_radius_re = 1.5;
    const std::string grid = (dir / "g.dat").string();
    ASSERT_EQ(write_grid_file(o, grid), "");
    const std::string points = (dir / "p.csv").string();
    std::ofstream(points) << "x,y,z\n4,0,0\n0,-6,0\n-19,0,0\n";
    const std::string out = (dir / "inv.csv").string();
    ASSERT_EQ(run(prog + " invariants -q --internal dipole --dipole-b0 30000 --inner-rest potential --sectors 4 "
                         "--pitch-angle 40,90 " + grid + " --points " + points + " -o " + out),
              0);
    std::ifstream in(out);
    std::string header, row;
    std::getline(in, header);
    ASSERT_EQ(header.substr(0, 60), "point,x,y,z,pitch_deg,closed,length_re,volume_re_per_nT,b_eq");
    int rows = 0;
    while (std::getline(in, row)) {
        std::vector<std::string> f;
        std::stringstream ss(row);
        for (std::string v; std::getline(ss, v, ',');) f.push_back(v);
        ASSERT_EQ(f.size(), 32u) << row;
        ++rows;
        const double re = std::fabs(std::stod(f[1])) + std::fabs(std::stod(f[2]));
        SCOPED_TRACE(row);
        if (re > 10.0) {  // beyond the neutral ring (15.9 Earth radii): open
            EXPECT_EQ(f[5], "0");
            EXPECT_EQ(f[31], "1");
            continue;
        }
        EXPECT_EQ(f[31], "0");
        const double lstar = 1.0 / (1.0 / re + 20.0 * re * re / (2.0 * b0_nT));
        EXPECT_NEAR(std::stod(f[15]), lstar, 1e-3 * lstar);  // the goal on a grid
        EXPECT_GT(std::stod(f[7]), 0.0);
    }
    EXPECT_EQ(rows, 6);
    // Each particle's drift shell is searched on its own: the same bytes on one thread and on two.
    auto text_of = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    const std::string one = (dir / "one.csv").string(), two = (dir / "two.csv").string();
    const std::string again = prog + " invariants -q --internal dipole --dipole-b0 30000 --inner-rest potential "
                              "--sectors 4 --pitch-angle 40,90 " + grid + " --points " + points;
    ASSERT_EQ(run(again + " --threads 1 -o " + one), 0);
    ASSERT_EQ(run(again + " --threads 2 -o " + two), 0);
    EXPECT_EQ(text_of(one), text_of(two));
    EXPECT_EQ(text_of(one), text_of(out));
    EXPECT_EQ(run(prog + " invariants " + grid + " --points " + points + " --pitch-angle 95 -o " + out), 2);
    EXPECT_EQ(run(prog + " invariants " + grid + " -o " + out), 2);  // no --points
    EXPECT_EQ(run(prog + " invariants " + grid + " --points " + (dir / "none.csv").string() + " -o " + out), 2);
    fs::remove_all(dir);
}

// Seeds in the ionosphere, traced outward: (MLAT, MLT) at 110 km about the dipole in use, and
// geodetic points in a grid given in GEO with lines ending 110 km above WGS84. In the split dipole
// the conjugate footpoint mirrors the seed across the equator and the crossing lies at
// r0 / cos^2(MLAT); the geodetic seed's own end is the seed.
TEST(InvariantsCommand, IonosphereSeedsTracedOutward) {
    namespace fs = std::filesystem;
    const std::string prog = std::string(NORVANE_BINARY_DIR) + "/norvane-trace";
    const fs::path dir = fs::temp_directory_path() / ("norvane_ionosphere_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    grid_gen_options o;
    o.nx = o.ny = o.nz = 40;
    o.model = grid_model::dipole;
    o.hole_radius_re = 2.0;
    const std::string grid = (dir / "g.dat").string();
    ASSERT_EQ(write_grid_file(o, grid), "");
    const std::string common = prog + " invariants -q --no-lstar --internal dipole --dipole-b0 30000 " + grid;
    auto rows_of = [](const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        std::vector<std::vector<std::string>> rows;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream ss(line);
            for (std::string v; std::getline(ss, v, ',');) f.push_back(v);
            rows.push_back(f);
        }
        return rows;
    };
    // Columns: 9..11 eq_x..z, 23..26 foot1 lat, lon, mlat, mlt, 27..30 foot2, 31 flags.
    const std::string mag = (dir / "mag.csv").string(), out = (dir / "m.csv").string();
    std::ofstream(mag) << "mlat,mlt,alt_km\n60,12,110\n-65,3,110\n";
    ASSERT_EQ(run(common + " --points-kind magnetic --footpoint-altitude 110 --points " + mag + " -o " + out), 0);
    const auto m = rows_of(out);
    ASSERT_EQ(m.size(), 2u);
    const double r0 = 1.0 + 110.0 / 6371.2;
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("row " + std::to_string(k));
        ASSERT_EQ(m[k].size(), 32u);
        EXPECT_EQ(m[k][31], "0");
        const double mlat = k == 0 ? 60.0 : -65.0, cl = std::cos(mlat * rad);
        const double eq[3] = {std::stod(m[k][9]), std::stod(m[k][10]), std::stod(m[k][11])};
        // The tight trace: 1e-8 relative in r at the equator; 1e-6 leaves room for float nodes.
        EXPECT_NEAR(std::sqrt(eq[0] * eq[0] + eq[1] * eq[1] + eq[2] * eq[2]), r0 / (cl * cl), 1e-6 * r0 / (cl * cl));
        const double m1 = std::stod(m[k][25]), m2 = std::stod(m[k][29]);
        EXPECT_NEAR(std::min(m1, m2), -std::fabs(mlat), 1e-5);  // the seed and its conjugate
        EXPECT_NEAR(std::max(m1, m2), std::fabs(mlat), 1e-5);
        EXPECT_NEAR(std::stod(m[k][26]), k == 0 ? 12.0 : 3.0, 1e-6);
    }
    const std::string geo = (dir / "geo.csv").string();
    std::ofstream(geo) << "lat,lon,h_km\n65.1234567,10.7654321,110\n";  // digits beyond a float
    ASSERT_EQ(run(common + " --frame geo --surface wgs84 --footpoint-altitude 110 --points-kind geodetic --points " +
                  geo + " -o " + out),
              0);
    const auto g = rows_of(out);
    ASSERT_EQ(g.size(), 1u);
    ASSERT_EQ(g[0].size(), 32u);
    const bool first = std::fabs(std::stod(g[0][23]) - 65.1234567) < std::fabs(std::stod(g[0][27]) - 65.1234567);
    EXPECT_NEAR(std::stod(g[0][first ? 23 : 27]), 65.1234567, 1e-6);  // the goal for the conversion
    EXPECT_NEAR(std::stod(g[0][first ? 24 : 28]), 10.7654321, 1e-6);
    // Traced outward: the other end is the conjugate point, across the magnetic equator.
    EXPECT_LT(std::stod(g[0][25]) * std::stod(g[0][29]), 0.0);
    EXPECT_GT(std::hypot(std::stod(g[0][9]), std::stod(g[0][10]), std::stod(g[0][11])), 4.0);
    EXPECT_EQ(run(common + " --surface wgs84 --points " + geo + " -o " + out), 2);  // needs --frame
    // A carried variable (the generator's v0): its two columns before the flags; the integral is
    // empty, as the line runs through the grid's hole where there is no data.
    ASSERT_EQ(run(common + " --values v0 --points-kind magnetic --points " + mag + " -o " + out), 0);
    const auto v = rows_of(out);
    ASSERT_EQ(v.size(), 2u);
    ASSERT_EQ(v[0].size(), 34u);
    EXPECT_GT(std::stod(v[0][31]), 0.0);  // v0 where |B| is least
    EXPECT_EQ(v[0][32], "");              // its integral
    EXPECT_EQ(v[0][33], "0");
    EXPECT_EQ(run(common + " --values density --points " + mag + " -o " + out), 2);  // not in the grid
    fs::remove_all(dir);
}

}  // namespace
