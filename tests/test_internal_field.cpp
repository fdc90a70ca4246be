// The internal field in closed form: the IGRF coefficients of an instant, the dipole and the
// spherical-harmonic expansion (identities, reference values, frames), the field source that
// interpolates only the rest, its batched and plain evaluations, and norvane-trace's options.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "batched_tracer.h"
#include "engine_threads.h"
#include "field_batch.h"
#include "field_grid.h"
#include "field_source.h"
#include "grid_gen.h"
#include "igrf_table.h"
#include "internal_field.h"
#include "internal_setup.h"
#include "line_sweep.h"
#include "norvane_run.h"
#include "ruzadedu.h"
#include "test_support.h"
#include "line_output.h"
#include "trace_zq.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;

fs::path scratch_dir() {
    static const fs::path dir = test_support::scratch_dir("norvane_internal_");
    return dir;
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

std::array<double, 3> field_at(const internal_model& m, double x, double y, double z) {
    std::array<double, 3> b{};
    m.field(x, y, z, b[0], b[1], b[2]);
    return b;
}

double norm(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A table value as the table holds it (a float), widened.
constexpr double f32(float v) { return v; }

igrf_epoch_coefficients coefficients_of(double year) {
    igrf_epoch_coefficients c;
    EXPECT_TRUE(igrf_coefficients_at(year, c)) << year;
    return c;
}

// ---------------------------------------------------------------------------------------------
// Coefficients of an instant
// ---------------------------------------------------------------------------------------------

TEST(IgrfCoefficients, EpochsInBetweenAndAfterTheLastEpoch) {
    struct coefficient_case {
        double year;
        int n, m;
        double g, h;  // expected, from the IAGA file's columns
    };
    const coefficient_case cases[] = {
        {1900.0, 1, 0, -31543.0, 0.0},
        {2020.0, 1, 1, f32(-1451.37f), f32(4653.35f)},                                  // an epoch: the column itself
        {2022.5, 1, 0, f32(-29403.41f) + 0.5 * (f32(-29350.0f) - f32(-29403.41f)), 0.0},    // half way
        {2027.0, 1, 1, f32(-1410.3f) + 2.0 * f32(10.0f), f32(4545.5f) + 2.0 * f32(-21.5f)},       // the 2025 model plus 2 years of SV
        {2030.0, 2, 0, f32(-2556.2f) + 5.0 * f32(-11.2f), 0.0},
        {2002.0, 13, 13, f32(0.1f) + 0.4 * (f32(-0.18f) - f32(0.1f)), f32(-0.9f) + 0.4 * (f32(-0.82f) - f32(-0.9f))},
        {1997.5, 13, 13, 0.5 * f32(0.1f), 0.5 * f32(-0.9f)},                             // degree 13 is 0 at 1995
    };
    for (const coefficient_case& c : cases) {
        const igrf_epoch_coefficients k = coefficients_of(c.year);
        // One rounding of the interpolation in double against the same formula written here.
        EXPECT_NEAR(k.g[c.n][c.m], c.g, 1e-9 * (1.0 + std::fabs(c.g))) << c.year << " g" << c.n << c.m;
        EXPECT_NEAR(k.h[c.n][c.m], c.h, 1e-9 * (1.0 + std::fabs(c.h))) << c.year << " h" << c.n << c.m;
    }
    EXPECT_EQ(coefficients_of(1990.0).degree, 10);
    EXPECT_EQ(coefficients_of(1997.0).degree, 13);
    igrf_epoch_coefficients untouched;
    untouched.degree = -7;
    EXPECT_FALSE(igrf_coefficients_at(1899.99, untouched));
    EXPECT_FALSE(igrf_coefficients_at(2030.01, untouched));
    EXPECT_FALSE(igrf_coefficients_at(std::nan(""), untouched));
    EXPECT_EQ(untouched.degree, -7);
    EXPECT_DOUBLE_EQ(decimal_year(2005, 1, 1, 0, 0, 0), 2005.0);
    EXPECT_DOUBLE_EQ(decimal_year(2004, 12, 31, 12, 0, 0), 2004.0 + 365.5 / 366.0);
}

// The northern dipole pole of every year 1971-2018 from g10, g11, h11 against the geocentric rows of
// the pole file derived from IGRF-13 (its rows to 1970 are geodetic; IGRF-14 repeats IGRF-13's
// coefficients up to 2015, and its 2020 model, which 2016-2019 lean on, differs). Tolerance: the
// file rounds to 0.01 degrees.
TEST(IgrfCoefficients, DipolePoleOfEveryYearMatchesThePublishedPoleTable) {
    std::ifstream in(std::string(NORVANE_SOURCE_DIR) + "/tests/fixtures/dipole_pole_by_year.txt");
    ASSERT_TRUE(in) << "the pole table fixture cannot be read";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        int row = 0, year = 0;
        double lat = 0, lon = 0;
        if (std::sscanf(line.c_str(), "%d %d %lf %lf", &row, &year, &lat, &lon) != 4 || year < 1971 || year > 2018) continue;
        const igrf_epoch_coefficients c = coefficients_of(year);
        const double g10 = c.g[1][0], g11 = c.g[1][1], h11 = c.h[1][1];
        const double b0 = std::sqrt(g10 * g10 + g11 * g11 + h11 * h11);
        EXPECT_NEAR(90.0 - std::acos(-g10 / b0) / deg, lat, 0.0051) << year;
        EXPECT_NEAR(std::atan2(-h11, -g11) / deg, lon, 0.0051) << year;
        ++checked;
    }
    EXPECT_EQ(checked, 48);
}

// The engine's IGRF-8 tables hold the same definitive coefficients for 1965-1990: the dipole axis
// that recalc makes from them in single precision against the table's here (relative 1e-6).
TEST(IgrfCoefficients, DipoleAxisOfTheDefinitiveYearsMatchesTheEnginesOwnTables) {
    for (std::int32_t year = 1965; year <= 1990; year += 1) {
        norvane::recalc(year, 1, 0, 0, 0);
        const internal_model m = internal_model::spherical_harmonics(coefficients_of(year), identity33);
        const auto& a = m.dipole_axis();
        EXPECT_NEAR(a[0], norvane::epoch1.stcl, 1e-6) << year;
        EXPECT_NEAR(a[1], norvane::epoch1.stsl, 1e-6) << year;
        EXPECT_NEAR(a[2], norvane::epoch1.ct0, 1e-6) << year;
    }
}

// ---------------------------------------------------------------------------------------------
// The models' fields
// ---------------------------------------------------------------------------------------------

// g10 alone: at the north pole, 2 g10 along z; on the equator -g10 along z (northward). The expansion
// and the formula here round differently: relative 1e-13.
TEST(InternalModel, AxialDipoleAtThePoleAndTheEquator) {
    igrf_epoch_coefficients c;
    c.degree = 1;
    c.g[1][0] = -29403.41;
    const internal_model m = internal_model::spherical_harmonics(c, identity33);
    struct point_case {
        double x, y, z, bx, by, bz;
    };
    const point_case cases[] = {
        {0, 0, 1, 0, 0, 2 * -29403.41},
        {0, 0, -2, 0, 0, 2 * -29403.41 / 8},
        {1, 0, 0, 0, 0, 29403.41},
        {0, -3, 0, 0, 0, 29403.41 / 27},
    };
    for (const point_case& p : cases) {
        const auto b = field_at(m, p.x, p.y, p.z);
        const double tol = 1e-13 * norm({p.bx, p.by, p.bz});
        EXPECT_NEAR(b[0], p.bx, tol) << p.x << " " << p.y << " " << p.z;
        EXPECT_NEAR(b[1], p.by, tol);
        EXPECT_NEAR(b[2], p.bz, tol);
    }
    EXPECT_DOUBLE_EQ(m.dipole_b0(), 29403.41);
    EXPECT_EQ(m.dipole_axis()[2], 1.0);
}

// The degree-1 terms of an epoch, in a turned frame, against the closed-form dipole of the same
// moment (B0 = |(g11, h11, g10)|, northern axis along -(g11, h11, g10)); relative 1e-12 (two
// formulas in double).
TEST(InternalModel, DegreeOneTermsAreTheDipole) {
    igrf_epoch_coefficients c = coefficients_of(2005.2);
    c.degree = 1;
    const double a = 0.3, b = -1.1;  // a rotation about z then about x
    const rotation33 rz = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    const rotation33 rx = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
    rotation33 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[3 * i + j] += rx[3 * i + k] * rz[3 * k + j];
    const internal_model h = internal_model::spherical_harmonics(c, r);
    const internal_model d = internal_model::dipole(h.dipole_b0(), h.dipole_axis());
    // The axis in the grid's axes turned into GEO is -(g11, h11, g10)/B0.
    const auto& ax = h.dipole_axis();
    for (int i = 0; i < 3; ++i) {
        const double geo = r[3 * i] * ax[0] + r[3 * i + 1] * ax[1] + r[3 * i + 2] * ax[2];
        const double want = -(i == 0 ? c.g[1][1] : i == 1 ? c.h[1][1] : c.g[1][0]) / h.dipole_b0();
        EXPECT_NEAR(geo, want, 1e-15);
    }
    for (const auto& p : std::vector<std::array<double, 3>>{{1, 0, 0}, {0.3, -0.8, 0.6}, {-4, 2, 7}, {0, 0, -1.5}, {2e-3, 0, 1}}) {
        const auto bh = field_at(h, p[0], p[1], p[2]);
        const auto bd = field_at(d, p[0], p[1], p[2]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(bh[i], bd[i], 1e-12 * norm(bd)) << p[0] << " " << p[1] << " " << p[2];
    }
}

// Divergence and curl of the full expansion and of a tilted dipole, by central differences of step
// 1e-4 Earth radii: the truncation error h^2/6 B''' is below 1e-6 |B| per Earth radius for degree
// 13 at r >= 1 (B''' <= (16/r)^3 |B| roughly), the rounding error below 1e-11 |B|; so 1e-5 |B|.
TEST(InternalModel, DivergenceAndCurlVanish) {
    const internal_model models[] = {internal_model::spherical_harmonics(coefficients_of(2024.5), identity33),
                                      internal_model::spherical_harmonics(coefficients_of(1950.0), identity33),
                                      internal_model::tilted_dipole(31000.0, -17.0)};
    const double h = 1e-4;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const internal_model& m : models) {
        for (int k = 0; k < 40; ++k) {
            std::array<double, 3> p{u(rng), u(rng), u(rng)};
            const double r = 1.0 + 2.0 * (k % 4);  // 1, 3, 5, 7 Earth radii
            const double n = norm(p);
            for (double& v : p) v *= r / n;
            double d[3][3];  // d[i][j] = dB_i / dx_j
            for (int j = 0; j < 3; ++j) {
                auto q1 = p, q2 = p;
                q1[j] += h;
                q2[j] -= h;
                const auto b1 = field_at(m, q1[0], q1[1], q1[2]);
                const auto b2 = field_at(m, q2[0], q2[1], q2[2]);
                for (int i = 0; i < 3; ++i) d[i][j] = (b1[i] - b2[i]) / (2 * h);
            }
            const double scale = 1e-5 * norm(field_at(m, p[0], p[1], p[2]));
            EXPECT_NEAR(d[0][0] + d[1][1] + d[2][2], 0.0, scale) << "r " << r;
            EXPECT_NEAR(d[2][1] - d[1][2], 0.0, scale) << "r " << r;
            EXPECT_NEAR(d[0][2] - d[2][0], 0.0, scale) << "r " << r;
            EXPECT_NEAR(d[1][0] - d[0][1], 0.0, scale) << "r " << r;
        }
    }
}

// On the polar axis the expansion takes the limit: the field there against the field 1e-7 radians
// off the axis (continuous; relative 1e-5, the field's change over 1e-7 Earth radii).
TEST(InternalModel, PolarAxisIsTheLimitOfTheNearbyField) {
    const internal_model m = internal_model::spherical_harmonics(coefficients_of(2015.0), identity33);
    for (double z : {1.0, -1.0, 3.0}) {
        const auto on = field_at(m, 0, 0, z);
        const auto off = field_at(m, 1e-7 * std::fabs(z), 0, z);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(on[i], off[i], 1e-5 * norm(off)) << z;
    }
    const auto centre = field_at(m, 0, 0, 0);
    EXPECT_EQ(centre[0], 0.0);
    EXPECT_EQ(centre[2], 0.0);
}

// ---------------------------------------------------------------------------------------------
// Frames: every pair
// ---------------------------------------------------------------------------------------------

// A vector of frame `a` in frame `b`, through GEI with the library (a route of its own, not the
// GEO one of frame_to_geo).
std::array<double, 3> library_turn(geo_frame a, geo_frame b, const std::array<double, 3>& v) {
    using namespace ruzadedu;
    float x = static_cast<float>(v[0]), y = static_cast<float>(v[1]), z = static_cast<float>(v[2]);
    float g[3] = {x, y, z}, o[3] = {x, y, z};
    switch (a) {
        case geo_frame::geo: t_geo_to_gei(x, y, z, g[0], g[1], g[2]); break;
        case geo_frame::mag: t_mag_to_gei(x, y, z, g[0], g[1], g[2]); break;
        case geo_frame::sm: t_sm_to_gei(x, y, z, g[0], g[1], g[2]); break;
        case geo_frame::gsm: t_gsm_to_gei(x, y, z, g[0], g[1], g[2]); break;
        case geo_frame::gse: t_gse_to_gei(x, y, z, g[0], g[1], g[2]); break;
        case geo_frame::gseq: t_gseq_to_gei(x, y, z, g[0], g[1], g[2]); break;
        default: break;
    }
    switch (b) {
        case geo_frame::geo: t_gei_to_geo(g[0], g[1], g[2], o[0], o[1], o[2]); break;
        case geo_frame::mag: t_gei_to_mag(g[0], g[1], g[2], o[0], o[1], o[2]); break;
        case geo_frame::sm: t_gei_to_sm(g[0], g[1], g[2], o[0], o[1], o[2]); break;
        case geo_frame::gsm: t_gei_to_gsm(g[0], g[1], g[2], o[0], o[1], o[2]); break;
        case geo_frame::gse: t_gei_to_gse(g[0], g[1], g[2], o[0], o[1], o[2]); break;
        case geo_frame::gseq: t_gei_to_gseq(g[0], g[1], g[2], o[0], o[1], o[2]); break;
        default: std::copy(g, g + 3, o); break;
    }
    return {o[0], o[1], o[2]};
}

// The IGRF field at a point given in frame A against the field, turned into A, at the same point
// given in frame B; and the epoch's dipole axis of A turned into B against that of B. The library
// turns vectors in single precision: relative 2e-6 (a few float roundings of each rotation, and the
// field's change over the point's rounding).
TEST(InternalFrames, EveryFramePairGivesTheSameField) {
    const geo_frame frames[] = {geo_frame::gei, geo_frame::geo, geo_frame::mag, geo_frame::sm,
                                geo_frame::gsm, geo_frame::gse, geo_frame::gseq};
    for (const instant t : {instant{2005, 3, 5, 20, 36, 0}, instant{1987, 7, 14, 3, 10, 55}}) {
        set_frame_epoch(t);
        const igrf_epoch_coefficients c = coefficients_of(decimal_year(t.year, t.month, t.day, t.hour, t.minute, t.second));
        for (geo_frame a : frames) {
            const internal_model ma = internal_model::spherical_harmonics(c, frame_to_geo(a));
            for (geo_frame b : frames) {
                const internal_model mb = internal_model::spherical_harmonics(c, frame_to_geo(b));
                for (const auto& p : std::vector<std::array<double, 3>>{{1.2, 0.3, -0.4}, {-2, 5, 3}, {0.1, -0.2, -1.5}}) {
                    const auto pb = library_turn(a, b, p);
                    const auto ba = field_at(ma, p[0], p[1], p[2]);
                    const auto bb = field_at(mb, pb[0], pb[1], pb[2]);
                    const auto bb_in_a = library_turn(b, a, bb);
                    for (int i = 0; i < 3; ++i) {
                        EXPECT_NEAR(bb_in_a[i], ba[i], 2e-6 * norm(ba))
                            << static_cast<int>(a) << " to " << static_cast<int>(b) << ", component " << i;
                    }
                }
                const auto axis = library_turn(a, b, epoch_dipole_axis(a));
                const auto want = epoch_dipole_axis(b);
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(axis[i], want[i], 2e-6);
            }
        }
        // The library's dipole is that of the IGRF degree-1 terms (its pole table comes from the same
        // coefficients, rounded to 0.01 degrees): within 0.02 degrees.
        const internal_model geo = internal_model::spherical_harmonics(c, identity33);
        const auto lib = epoch_dipole_axis(geo_frame::geo);
        const auto& own = geo.dipole_axis();
        const double cosang = lib[0] * own[0] + lib[1] * own[1] + lib[2] * own[2];
        EXPECT_LT(std::acos(std::min(1.0, cosang)) / deg, 0.02) << t.year;
        float dg[3], dgeo[3];
        ruzadedu::g_gei_geo_dipole_dir(dg[0], dg[1], dg[2], dgeo[0], dgeo[1], dgeo[2]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(dgeo[i], lib[i], 2e-6) << "the library's dipole direction is MAG z";
    }
}

// ---------------------------------------------------------------------------------------------
// The field source
// ---------------------------------------------------------------------------------------------

// A grid of n nodes per axis over -20..20 with the field f at the nodes farther than `hole` from
// the centre (no data nearer).
template <class F>
field_grid grid_of(std::int32_t n, double hole, F f) {
    const std::size_t count = static_cast<std::size_t>(n) * n * n;
    std::vector<float> vx(count), vy(count), vz(count), v0(count);
    std::vector<std::int32_t> nval(count);
    std::size_t p = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double x = -20.0 + (i + 0.5) * 40.0 / n;
        for (std::int32_t j = 0; j < n; ++j) {
            const double y = -20.0 + (j + 0.5) * 40.0 / n;
            for (std::int32_t k = 0; k < n; ++k, ++p) {
                const double z = -20.0 + (k + 0.5) * 40.0 / n;
                if (x * x + y * y + z * z < hole * hole) continue;
                const auto b = f(x, y, z);
                vx[p] = static_cast<float>(b[0]);
                vy[p] = static_cast<float>(b[1]);
                vz[p] = static_cast<float>(b[2]);
                nval[p] = 1;
            }
        }
    }
    return field_grid::from_arrays(n, n, n, vx, vy, vz, v0, nval);
}

std::vector<std::array<float, 3>> random_points(std::size_t n, float lo, float hi, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<std::array<float, 3>> pts(n);
    for (auto& p : pts) p = {u(rng), u(rng), u(rng)};
    return pts;
}

// Without a model the source is the interpolation itself, to the bit.
TEST(FieldSource, WithoutModelIsTheInterpolation) {
    const internal_model dip = internal_model::tilted_dipole(30000.0, 10.0);
    const field_grid g = grid_of(20, 2.0, [&](double x, double y, double z) { return field_at(dip, x, y, z); });
    for (field_interpolation interp : {field_interpolation::tent, field_interpolation::trilinear}) {
        const field_source plain(g.store(), g.rint(), interp);
        const field_source none(g.store(), g.rint(), interp, internal_model{}, grid_holds::total);
        EXPECT_FALSE(none.splits());
        for (const auto& p : random_points(300, -21.0f, 21.0f, 3)) {
            float a[3] = {7, 7, 7}, b[3] = {7, 7, 7}, c[3] = {7, 7, 7};
            std::int32_t ia = 0, ib = 0, ic = 0;
            if (interp == field_interpolation::tent) {
                give_model_b(g.store(), g.rint(), p[0], p[1], p[2], a[0], a[1], a[2], ia);
            } else {
                give_model_b_trilinear(g.store(), p[0], p[1], p[2], a[0], a[1], a[2], ia);
            }
            plain.give_model_b(p[0], p[1], p[2], b[0], b[1], b[2], ib);
            none.give_model_b(p[0], p[1], p[2], c[0], c[1], c[2], ic);
            EXPECT_EQ(ia, ib);
            EXPECT_EQ(ia, ic);
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(a[i], b[i]) && same_bits(a[i], c[i]));
        }
    }
}

// The grid of a model plus a uniform field, split by that model: the field is the model plus the
// uniform field wherever the point lies under the data or among it, and none beyond the faces. The
// rest at the nodes is the uniform field up to the rounding of the node values to float (2^-24 of
// the total), so the error is at most about 2^-23 |B node| + 2^-24 |B|: 2e-7 of the largest field
// near the point; the uniform field of a trilinear interpolation is exact, the tent's too (a
// weighted mean of equal values).
TEST(FieldSource, SplittingGivesTheModelPlusTheRest) {
    struct split_case {
        const char* what;
        internal_model model;
        grid_holds holds;
        field_interpolation interp;
        double hole;
    };
    const internal_model dip = internal_model::tilted_dipole(30000.0, 20.0);
    const internal_model igrf = internal_model::spherical_harmonics(coefficients_of(2005.0), identity33);
    const split_case cases[] = {
        {"dipole, total, trilinear, hole 3", dip, grid_holds::total, field_interpolation::trilinear, 3.0},
        {"dipole, total, tent, hole 1.5", dip, grid_holds::total, field_interpolation::tent, 1.5},
        {"igrf, total, trilinear, hole 3", igrf, grid_holds::total, field_interpolation::trilinear, 3.0},
        {"dipole, external, trilinear, hole 3", dip, grid_holds::external, field_interpolation::trilinear, 3.0},
        {"igrf, external, tent, hole 2", igrf, grid_holds::external, field_interpolation::tent, 2.0},
    };
    const std::array<double, 3> uniform{3.0, -4.0, -20.0};
    for (const split_case& c : cases) {
        const field_grid g = grid_of(24, c.hole, [&](double x, double y, double z) {
            auto b = c.holds == grid_holds::total ? field_at(c.model, x, y, z) : std::array<double, 3>{};
            for (int i = 0; i < 3; ++i) b[i] += uniform[i];
            return b;
        });
        const field_source s(g.store(), g.rint(), c.interp, c.model, c.holds);
        EXPECT_TRUE(s.splits());
        // The nearest node with data of a 24-node grid (cells of 5/3) plus a cell diagonal.
        EXPECT_GT(s.inner_radius(), c.hole);
        EXPECT_LT(s.inner_radius(), c.hole + 2 * std::sqrt(3.0) * 40.0 / 24.0);
        for (const auto& p : random_points(2000, -20.0f, 20.0f, 11)) {
            const double px = p[0], py = p[1], pz = p[2];
            const double r = std::sqrt(px * px + py * py + pz * pz);
            if (r < 1.0) continue;
            float b[3];
            std::int32_t iout = 0;
            s.give_model_b(p[0], p[1], p[2], b[0], b[1], b[2], iout);
            ASSERT_EQ(iout, 0) << c.what << " at " << p[0] << " " << p[1] << " " << p[2];
            auto want = field_at(c.model, p[0], p[1], p[2]);
            for (int i = 0; i < 3; ++i) want[i] += uniform[i];
            // The largest model field among the nodes around the point: that at r - a cell diagonal.
            const double rn = std::max(r - 3.0, std::max(1.0, c.hole - 0.1));
            const double tol = 2e-7 * (norm(field_at(c.model, 0, 0, rn)) * 2.0 + 20.0) + 1e-3;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], want[i], tol) << c.what << " at r " << r;
        }
        // Beyond the faces: none.
        float b[3] = {0, 0, 0};
        std::int32_t iout = 0;
        s.give_model_b(20.5f, 0.0f, 0.0f, b[0], b[1], b[2], iout);
        EXPECT_EQ(iout, 1) << c.what;
        s.give_model_b(std::nanf(""), 0.0f, 0.0f, b[0], b[1], b[2], iout);
        EXPECT_EQ(iout, 1) << c.what;
    }
}

// A hole away from the centre (beyond the inner boundary of the data) keeps no field; the region
// under the data takes the model alone; the nodes without data keep their values in the residual.
TEST(FieldSource, OnlyTheRegionUnderTheDataTakesTheModelAlone) {
    const internal_model dip = internal_model::dipole(30000.0, {0, 0, 1});
    field_grid g = grid_of(20, 3.0, [&](double x, double y, double z) {
        if (x > 10.0 && std::fabs(y) < 4.0 && std::fabs(z) < 4.0) return std::array<double, 3>{std::nan(""), 0, 0};
        return field_at(dip, x, y, z);
    });
    // The NaN nodes become nodes without data.
    auto& rec = const_cast<dim_grid_rec&>(g.store());
    const std::size_t nodes = 20 * 20 * 20;
    for (std::size_t p = 0; p < nodes; ++p) {
        if (std::isnan(rec.grid_vx[p])) {
            rec.nval[p] = 0;
            rec.grid_vx[p] = 123.0f;
        }
    }
    const field_source s(g.store(), g.rint(), field_interpolation::trilinear, dip, grid_holds::total);
    float b[3];
    std::int32_t iout = 0;
    s.give_model_b(15.0f, 0.0f, 0.0f, b[0], b[1], b[2], iout);
    EXPECT_EQ(iout, 1) << "a hole beyond the inner boundary";
    s.give_model_b(0.0f, 1.1f, 0.0f, b[0], b[1], b[2], iout);
    EXPECT_EQ(iout, 0);
    EXPECT_TRUE(same_bits(b[2], static_cast<float>(30000.0 / (1.1 * 1.1 * 1.1)))) << "the model alone: " << b[2];
    for (std::size_t p = 0; p < nodes; ++p) {
        if (rec.nval[p] == 0 && rec.grid_vx[p] == 123.0f) {
            EXPECT_EQ(s.interpolated().grid_vx[p], 123.0f);
        }
    }
}

// The rest extended under the data as a potential field: a rest that is uniform plus linear (the
// gradient of x y) lies in the fitted span, and trilinear interpolation reproduces it, so under the
// data the field is the model plus that rest up to the rounding of the node values to float (2e-7 of
// the largest field near the fitted shell, 1100 nT at 3 Earth radii) and of the fit's sums (1e-3 nT),
// and the result's own rounding to float.
// The nodes with data keep their residual values; without the extension the rest under the data is 0.
TEST(FieldSource, PotentialRestUnderTheData) {
    const internal_model dip = internal_model::tilted_dipole(30000.0, 10.0);
    auto rest = [](double x, double y, double) { return std::array<double, 3>{3.0 + 0.5 * y, -4.0 + 0.5 * x, -20.0}; };
    for (grid_holds holds : {grid_holds::total, grid_holds::external}) {
        const field_grid g = grid_of(40, 3.0, [&](double x, double y, double z) {
            auto b = holds == grid_holds::total ? field_at(dip, x, y, z) : std::array<double, 3>{};
            const auto e = rest(x, y, z);
            for (int i = 0; i < 3; ++i) b[i] += e[i];
            return b;
        });
        const field_source plain(g.store(), g.rint(), field_interpolation::trilinear, dip, holds);
        const field_source s(g.store(), g.rint(), field_interpolation::trilinear, dip, holds, inner_rest::potential);
        const inner_rest_fit& f = s.inner_fit();
        ASSERT_TRUE(f.done);
        EXPECT_GT(f.fitted, 100);
        EXPECT_GT(f.filled, 20);
        EXPECT_LT(f.rms, 1e-3);
        EXPECT_FALSE(plain.inner_fit().done);
        for (const auto& p : random_points(3000, -3.0f, 3.0f, 17)) {
            const double px = p[0], py = p[1], pz = p[2];
            const double r = std::sqrt(px * px + py * py + pz * pz);
            if (r < 1.0 || r > 3.0) continue;
            float b[3], c[3];
            std::int32_t iout = 1, iplain = 1;
            s.give_model_b(p[0], p[1], p[2], b[0], b[1], b[2], iout);
            plain.give_model_b(p[0], p[1], p[2], c[0], c[1], c[2], iplain);
            ASSERT_EQ(iout, 0);
            ASSERT_EQ(iplain, 0);
            const auto m = field_at(dip, px, py, pz);
            const auto e = rest(px, py, pz);
            // And the rounding of the result to float: 2^-24 of it.
            const double tol = 1e-3 + 6e-8 * norm(m);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], m[i] + e[i], tol) << "r " << r << ", component " << i;
            if (r < 1.5) {
                EXPECT_NEAR(c[2], m[2], tol) << "the model alone below the data";
            }
        }
    }
}

// Batched tracing and the batched sweep with a source that splits: the lines of the plain tracer to
// the bit, and the crossings of the inner sphere refined on the same field.
std::vector<float> swept(const field_source& s, bool batch, int threads) {
    std::vector<seed_point> seeds;
    for (std::size_t i = 0; i < run_seeds().size(); i += 19) seeds.push_back(run_seeds()[i]);
    sweep_settings settings;
    settings.batch = batch;
    settings.threads = threads;
    settings.crossings = true;
    std::vector<float> all;
    sweep_lines(s, seeds, settings, nullptr, [&](seed_line& line) {
        all.push_back(static_cast<float>(line.index));
        all.push_back(static_cast<float>(line.lt));
        for (std::int32_t i = 0; i < line.lt; ++i) {
            const auto k = static_cast<std::size_t>(i);
            all.insert(all.end(), {line.xt[k], line.yt[k], line.zt[k], line.bx[k], line.by[k], line.bz[k],
                                   static_cast<float>(line.has_field[k])});
        }
        for (const line_half* h : {&line.against, &line.along}) {
            all.insert(all.end(), {h->crossing.found ? 1.0f : 0.0f, h->crossing.x, h->crossing.y, h->crossing.z});
        }
    });
    return all;
}

TEST(FieldSource, BatchedAndPlainGiveTheSameBits) {
    const internal_model dip = internal_model::tilted_dipole(30000.0, 15.0);
    const field_grid g = grid_of(24, 3.0, [&](double x, double y, double z) {
        auto b = field_at(dip, x, y, z);
        b[2] -= 20.0;
        return b;
    });
    for (grid_holds holds : {grid_holds::total, grid_holds::external}) {
        const field_source s(g.store(), g.rint(), field_interpolation::tent, dip, holds);
        // Points: the batch with the source's completion against the source's own evaluation.
        const auto pts = random_points(500, -21.0f, 21.0f, 9);
        std::vector<float> x, y, z;
        for (const auto& p : pts) {
            x.push_back(p[0]);
            y.push_back(p[1]);
            z.push_back(p[2]);
        }
        const field_batch batch(s.interpolated(), s.rint());
        std::vector<float> bx(pts.size(), 5.0f), by(pts.size(), 5.0f), bz(pts.size(), 5.0f);
        std::vector<std::int32_t> iout(pts.size(), 0);
        batch.give_model_b(pts.size(), x.data(), y.data(), z.data(), bx.data(), by.data(), bz.data(), iout.data());
        s.complete(pts.size(), x.data(), y.data(), z.data(), bx.data(), by.data(), bz.data(), iout.data());
        for (std::size_t p = 0; p < pts.size(); ++p) {
            float b[3] = {5.0f, 5.0f, 5.0f};
            std::int32_t io = 0;
            s.give_model_b(x[p], y[p], z[p], b[0], b[1], b[2], io);
            ASSERT_EQ(io, iout[p]);
            if (io == 0) {
                EXPECT_TRUE(same_bits(b[0], bx[p]) && same_bits(b[1], by[p]) && same_bits(b[2], bz[p]));
            }
        }
        const std::vector<float> plain = swept(s, false, 1);
        EXPECT_EQ(plain, swept(s, true, 1));
        EXPECT_EQ(plain, swept(s, true, 3));
        const auto differs = std::mismatch(plain.begin(), plain.end(), swept(s, false, 2).begin());
        EXPECT_TRUE(differs.first == plain.end());
    }
}

// A dipole grid without data inside 3 Earth radii: with the dipole split off, every line of a seed
// on field lines that stay inside the box reaches the inner sphere at both ends.
TEST(FieldSource, LinesCrossTheInnerBoundaryOfTheData) {
    const internal_model dip = internal_model::tilted_dipole(30000.0, 0.0);
    const field_grid g = grid_of(24, 3.0, [&](double x, double y, double z) { return field_at(dip, x, y, z); });
    std::vector<seed_point> seeds;
    for (float r : {3.5f, 5.0f, 8.0f}) {
        for (int a = 0; a < 360; a += 45) {
            seeds.push_back({r * std::cos(static_cast<float>(a) * 0.0174533f), r * std::sin(static_cast<float>(a) * 0.0174533f), 0.3f});
        }
    }
    for (field_interpolation interp : {field_interpolation::tent, field_interpolation::trilinear}) {
        const field_source s(g.store(), g.rint(), interp, dip, grid_holds::total);
        sweep_settings settings;
        std::size_t lines = 0;
        sweep_lines(s, seeds, settings, nullptr, [&](seed_line& line) {
            ASSERT_TRUE(line.seed_field) << line.seed.x << " " << line.seed.y << " " << static_cast<int>(interp);
            ++lines;
            const line_info info = classify_line(line, settings.r0, settings.max_points);
            EXPECT_EQ(info.type, line_type::closed) << "seed " << line.index;
        });
        EXPECT_EQ(lines, seeds.size());
        // Without the model the same grid closes none of them.
        std::size_t closed = 0;
        sweep_lines(g.store(), g.rint(), seeds, settings, nullptr, [&](seed_line& line) {
            if (line.seed_field && classify_line(line, 1.0f, 999).type == line_type::closed) ++closed;
        });
        EXPECT_EQ(closed, 0u);
    }
}

// The fit recovers a tilted dipole from the nodes (float values: relative 1e-6) and needs 3 nodes.
TEST(FieldSource, DipoleFitRecoversTheMoment) {
    const internal_model dip = internal_model::dipole(31234.0, {0.2, -0.1, 0.95});
    const field_grid g = grid_of(30, 1.5, [&](double x, double y, double z) { return field_at(dip, x, y, z); });
    const dipole_fit f = fit_dipole(g.store());
    ASSERT_TRUE(f.ok);
    EXPECT_GT(f.nodes, 100);
    EXPECT_NEAR(f.b0, 31234.0, 31234.0 * 1e-6);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.axis[i], dip.dipole_axis()[i], 1e-6);
    const field_grid empty = grid_of(30, 6.0, [&](double x, double y, double z) { return field_at(dip, x, y, z); });
    EXPECT_FALSE(fit_dipole(empty.store()).ok);
}

// ---------------------------------------------------------------------------------------------
// norvane-trace's options
// ---------------------------------------------------------------------------------------------

const std::string trace_program = std::string(NORVANE_BINARY_DIR) + "/norvane-trace";

struct program_result {
    int status = -1;
    std::string out, err;
};

program_result run_trace(const std::string& args) {
    const fs::path out = scratch_dir() / "stdout.txt", err = scratch_dir() / "stderr.txt";
    const std::string cmd = "cd '" + scratch_dir().string() + "' && '" + trace_program + "' " + args + " >'" +
                            out.string() + "' 2>'" + err.string() + "'";
    const int w = std::system(cmd.c_str());
    program_result r;
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.out = test_support::read_file(out);
    r.err = test_support::read_file(err);
    return r;
}

// A 24-node tilted dipole with a southward field, no data inside 3 Earth radii, under gen_grid's
// name (dta 20), and a few seeds.
void write_trace_inputs() {
    static bool done = false;
    if (done) return;
    grid_gen_options opt;
    opt.nx = opt.ny = opt.nz = 24;
    opt.model = grid_model::tilted_dipole;
    opt.tilt_deg = 20.0;
    opt.hole_radius_re = 3.0;
    ASSERT_EQ(write_grid_file(opt, (scratch_dir() / default_grid_file_name(opt)).string()), "");
    std::ofstream seeds(scratch_dir() / "seeds.txt");
    seeds << "x y z\n4 0 0.3\n-5 1 0\n0 7 -1\n9 -2 0.5\n";
    done = true;
}

TEST(TraceOptions, InternalNoneIsTheDefaultByteForByte) {
    write_trace_inputs();
    const std::string grid = "grid_Bxyz_024024024_p20_AKp.dat";
    for (const char* extra : {"", "--interpolation trilinear --format csv"}) {
        const std::string ext = std::string(extra).empty() ? ".txt" : ".csv";
        ASSERT_EQ(run_trace(std::string(extra) + " -q --seeds seeds.txt " + grid + " -o default" + ext).status, 0);
        ASSERT_EQ(run_trace(std::string(extra) + " -q --seeds seeds.txt --internal none --grid-holds external " + grid + " -o none" + ext).status, 0);
        const std::string a = test_support::read_file(scratch_dir() / ("default" + ext));
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, test_support::read_file(scratch_dir() / ("none" + ext))) << extra;
    }
}

TEST(TraceOptions, RefusedCombinationsAreUsageErrors) {
    write_trace_inputs();
    struct usage_case {
        const char* args;
        const char* message;
    };
    const usage_case cases[] = {
        {"--dipole-b0 30000", "--dipole-b0 and --dipole-tilt need --internal dipole"},
        {"--internal igrf --dipole-tilt 3", "need --internal dipole"},
        {"--internal igrf", "give --frame"},
        {"--internal dipole", "give --frame"},
        {"--internal dipole --dipole-b0 fit --dipole-tilt 2", "fit finds the tilt"},
        {"--internal dipole --dipole-b0 3e4x", "\"3e4x\" is neither a number of nT nor fit"},
        {"--internal quadrupole", "--internal"},
        {"--internal dipole --dipole-b0 30000 --grid-holds some", "--grid-holds"},
        {"--internal igrf --frame gsm --epoch 2031-01-01T00:00:00", "outside 1900 to 2030"},
        {"--inner-rest potential", "--inner-rest potential needs --internal dipole or igrf"},
    };
    for (const usage_case& c : cases) {
        const program_result r = run_trace(std::string(c.args) + " -q grid_Bxyz_024024024_p20_AKp.dat -o refused.txt");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(fs::exists(scratch_dir() / "refused.txt")) << c.args;
    }
}

// The tilt checks and the fit's line: a dipole of the grid's own axes at the name's dta is quiet, one
// at 0 degrees warns; the fit finds 30000 nT and 20 degrees; the epoch's dipole in GSM at an instant
// of a 20-degree tilt... differs from dta 20 where the epoch's is not 20 degrees.
TEST(TraceOptions, TiltChecksAndTheFittedDipole) {
    write_trace_inputs();
    const std::string tail = " --seeds seeds.txt grid_Bxyz_024024024_p20_AKp.dat -o lines.txt";
    program_result r = run_trace("--internal dipole --dipole-b0 30000 --dipole-tilt 20" + tail);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = run_trace("--internal dipole --dipole-b0 30000 --dipole-tilt 19.6" + tail);
    EXPECT_EQ(r.err, "");
    r = run_trace("--internal dipole --dipole-b0 30000" + tail);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: the internal dipole's tilt, 0.00 degrees, differs from the grid name's dta, 20"),
              std::string::npos)
        << r.err;
    r = run_trace("--internal dipole --dipole-b0 fit" + tail);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("fitted dipole: B0 30000.0 nT, tilt 20.00 degrees"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    // The epoch's dipole (GSM tilt of about -10 degrees at the run's instant): warned against dta 20,
    // and an own dipole of 20 degrees warned against the epoch's.
    r = run_trace("--internal dipole --frame gsm" + tail);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("differs from the grid name's dta, 20"), std::string::npos) << r.err;
    r = run_trace("--internal dipole --dipole-b0 30000 --dipole-tilt 20 --frame gsm" + tail);
    EXPECT_NE(r.err.find("from the dipole of the epoch in the grid's frame"), std::string::npos) << r.err;
}

// A grid converted to its external part (norvane-convert --grid-holds external) is traced with the
// model named in its attributes and gives the lines of the total grid with that model, byte for
// byte: the stored values are the residual the trace would have made. Such a grid refuses to be
// taken as total, and the converter refuses what cannot be stored.
TEST(TraceOptions, GridStoredAsItsExternalPartTracesTheSameLines) {
    write_trace_inputs();
    const std::string convert = std::string(NORVANE_BINARY_DIR) + "/norvane-convert";
    auto run_convert = [&](const std::string& args) {
        const std::string cmd = "cd '" + scratch_dir().string() + "' && '" + convert + "' " + args + " >/dev/null 2>convert_err.txt";
        const int w = std::system(cmd.c_str());
        return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    };
    const std::string grid = "grid_Bxyz_024024024_p20_AKp.dat";
    struct split_case {
        const char* model;  // the options of the model, the same for the converter and the trace
        const char* format;
    };
    for (const split_case& c : {split_case{"--internal dipole --dipole-b0 30000 --dipole-tilt 20", "txt"},
                                split_case{"--internal dipole --dipole-b0 30000 --dipole-tilt 20", "csv"},
                                split_case{"--internal igrf --frame gsm --epochs 2005-03-05T20:36:00", "txt"},
                                split_case{"--internal dipole --frame gsm --epochs 2005-03-05T20:36:00", "csv"}}) {
        const std::string what = std::string(c.model) + ", " + c.format;
        ASSERT_EQ(run_convert(grid + " -o external.nc --grid-holds external " + c.model), 0) << what;
        ASSERT_EQ(run_trace("-q --seeds seeds.txt " + std::string(c.model) + " " + grid + " -o total." + c.format).status, 0) << what;
        const program_result r = run_trace("-q --seeds seeds.txt external.nc -o external." + std::string(c.format));
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        const std::string total = test_support::read_file(scratch_dir() / ("total." + std::string(c.format)));
        EXPECT_GT(total.size(), 100u) << what;
        EXPECT_TRUE(total == test_support::read_file(scratch_dir() / ("external." + std::string(c.format)))) << what;
    }
    program_result r = run_trace("-q --seeds seeds.txt --internal dipole --dipole-b0 30000 external.nc -o twice.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("external.nc holds the field less the internal model \"dipole\": grid_holds total would take a model away twice"), std::string::npos) << r.err;
    for (const char* refused : {"--grid-holds external", "--internal dipole --dipole-b0 30000",
                                "--grid-holds external --internal dipole --dipole-b0 fit",
                                "--grid-holds external --internal dipole --dipole-b0 30000 --to text"}) {
        EXPECT_EQ(run_convert(grid + " -o refused.nc " + refused), 2) << refused;
        EXPECT_FALSE(fs::exists(scratch_dir() / "refused.nc")) << refused;
    }
    EXPECT_EQ(run_convert("external.nc -o again.nc --grid-holds external --internal dipole --dipole-b0 30000"), 2);
    EXPECT_NE(test_support::read_file(scratch_dir() / "convert_err.txt").find("holds its external part already"),
              std::string::npos);
}

}  // namespace

// The residual the source keeps: at every node with data float(double(node) - model) to the bit, the
// nodes without data as given, on one thread and on several alike (the subtraction runs in parallel).
TEST(FieldSource, ResidualIsTheNodeLessTheModelOnAnyThreadCount) {
    const internal_model model = internal_model::tilted_dipole(30000.0, 17.0);
    const internal_model grid_field = internal_model::dipole(29000.0, {0.1, 0.0, 0.995});
    const field_grid g = grid_of(21, 2.5, [&](double x, double y, double z) { return field_at(grid_field, x, y, z); });
    const dim_grid_rec& in = g.store();
    const std::size_t nodes = 21 * 21 * 21;
    std::vector<float> first;
    for (const int threads : {1, 2, 3}) {
        norvane::set_thread_count(threads);
        const field_source s(in, g.rint(), field_interpolation::tent, model, grid_holds::total);
        norvane::set_thread_count(0);
        const dim_grid_rec& r = s.interpolated();
        std::vector<float> all;
        for (std::int32_t i = 1; i <= in.nx; ++i) {
            for (std::int32_t j = 1; j <= in.ny; ++j) {
                for (std::int32_t k = 1; k <= in.nz; ++k) {
                    const std::size_t p = in.node(i, j, k);
                    ASSERT_EQ(r.nval[p], in.nval[p]);
                    const float* given[3] = {&in.grid_vx[p], &in.grid_vy[p], &in.grid_vz[p]};
                    const float got[3] = {r.grid_vx[p], r.grid_vy[p], r.grid_vz[p]};
                    std::array<double, 3> m = {0.0, 0.0, 0.0};
                    if (in.nval[p] != 0) m = field_at(model, in.gri_px[i - 1], in.gri_py[j - 1], in.gri_pz[k - 1]);
                    for (int c = 0; c < 3; ++c) {
                        const float want = in.nval[p] != 0 ? static_cast<float>(static_cast<double>(*given[c]) - m[c]) : *given[c];
                        ASSERT_TRUE(same_bits(got[c], want)) << threads << " threads, node " << p << ", component " << c;
                    }
                    all.insert(all.end(), got, got + 3);
                }
            }
        }
        ASSERT_EQ(all.size(), 3 * nodes);
        if (first.empty()) first = all;
        EXPECT_EQ(std::memcmp(all.data(), first.data(), all.size() * sizeof(float)), 0) << threads << " threads";
        EXPECT_GT(s.inner_radius(), 2.5f);
    }
}

// A source that takes its grid over subtracts the model in place: the rest, the inner radius, the
// potential extension and the lines of the source that copies the nodes, to the bit.
TEST(FieldSource, SourceOwningItsGridGivesTheCopyingSourcesBits) {
    const internal_model dip = internal_model::tilted_dipole(30000.0, 15.0);
    auto make = [&] {
        return grid_of(24, 3.0, [&](double x, double y, double z) {
            auto b = field_at(dip, x, y, z);
            b[2] -= 20.0;
            return b;
        });
    };
    const std::size_t n = 24 * 24 * 24;
    for (const grid_holds holds : {grid_holds::total, grid_holds::external}) {
        for (const inner_rest inner : {inner_rest::none, inner_rest::potential}) {
            const field_grid g = make();
            const field_source copying(g.store(), g.rint(), field_interpolation::tent, dip, holds, inner);
            field_grid h = make();
            const float rint = h.rint();
            const field_source owning(std::move(h).take_store(), rint, field_interpolation::tent, dip, holds, inner);
            const dim_grid_rec& a = copying.interpolated();
            const dim_grid_rec& b = owning.interpolated();
            EXPECT_EQ(&owning.grid(), &b);
            EXPECT_EQ(std::memcmp(a.grid_vx.get(), b.grid_vx.get(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(a.grid_vy.get(), b.grid_vy.get(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(a.grid_vz.get(), b.grid_vz.get(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(a.nval.get(), b.nval.get(), n * sizeof(std::int32_t)), 0);
            EXPECT_TRUE(same_bits(copying.inner_radius(), owning.inner_radius()));
            EXPECT_EQ(copying.inner_fit().filled, owning.inner_fit().filled);
            const std::vector<float> lines = swept(copying, true, 2);
            EXPECT_GT(lines.size(), 1000u);
            EXPECT_TRUE(lines == swept(owning, true, 2));
            EXPECT_TRUE(lines == swept(owning, false, 1));
        }
    }
}
