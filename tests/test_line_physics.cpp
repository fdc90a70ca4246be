// What is computed from a field line: the equatorial crossing in the field the line was traced in,
// the integrals along a line (length, flux-tube volume), mirror points, the second invariant,
// McIlwain's L and L*.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "equator_crossing.h"
#include "field_source.h"
#include "grid_gen.h"
#include "line_sweep.h"

namespace {

using namespace norvane;

constexpr double rad = M_PI / 180.0;
constexpr double b0_nT = 30000.0;  // the generated dipole's equatorial field at 1 Earth radius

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

}  // namespace
