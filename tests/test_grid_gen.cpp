// Tests of the grid generator's field models (gen_grid) and of the reference field lines of the
// accuracy benchmark (reference_trace).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>

#include "grid_gen.h"
#include "reference_trace.h"

namespace {

using namespace norvane;

const std::string gen_grid = std::string(NORVANE_BINARY_DIR) + "/gen_grid";

std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run_output(const std::string& command) {
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

// The files and names gen_grid wrote for these options before it had composite models: the tests,
// the benchmarks and the demo rely on them, so they stay byte for byte (FNV-1a of the file).
struct legacy_case {
    const char* args;
    std::uint64_t hash;
    std::size_t size;
    const char* name;
};
constexpr legacy_case legacy_cases[] = {
    {"--n 7", 0x333247d98ea1b8a8ULL, 13691, "grid_Bxyz_007007007_p00_AKp.dat"},
    {"--nx 5 --ny 6 --nz 8 --nbvec 7", 0x1d256ea12ab2a8a1ULL, 13229, "grid_Bxyz_005006008_p00_AKp.dat"},
    {"--n 8 --model uniform --field 1.5,-2,-5 --hole-radius 3", 0x6221dbb7d73008f3ULL, 22201,
     "grid_Bxyz_008008008_p00_AKp.dat"},
    {"--n 8 --field 0,0,-20 --hole-radius 1.5", 0x9afaad135fd1b02dULL, 22217, "grid_Bxyz_008008008_p00_AKp.dat"},
    {"--n 9 --tilt 20 --hole-fraction 0.3 --seed 5", 0x065d6333c36d5727ULL, 24804, "grid_Bxyz_009009009_p20_AKp.dat"},
    {"--n 6 --tilt -7.6 --count 3", 0x09f7b9ecf3459c13ULL, 9545, "grid_Bxyz_006006006_m08_AKp.dat"},
    {"--n 6 --model tilted --tilt 35 --nbvec 7 --hole-radius 8", 0x0819c53059893584ULL, 11997,
     "grid_Bxyz_006006006_p35_AKp.dat"},
    {"--n 6 --truncate 50 --partial", 0x5a5c02e7a0b70446ULL, 2236, "grid_Bxyz_006006006_p00_AKp.dat"},
    {"--n 6 --bad-record 7 --bad-kind real-count", 0xc3e6b9e987194a47ULL, 9494, "grid_Bxyz_006006006_p00_AKp.dat"},
    {"--n 6 --bad-record 9", 0xfe5ead3050b91530ULL, 9486, "grid_Bxyz_006006006_p00_AKp.dat"},
};

TEST(GridGen, ExistingOptionsWriteTheSameFilesAndNames) {
    const std::string path = ::testing::TempDir() + "gen_grid_legacy.dat";
    for (const legacy_case& c : legacy_cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(std::system((gen_grid + " " + c.args + " -o " + path + " > /dev/null").c_str()), 0);
        const std::string bytes = read_file(path);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(fnv1a(bytes), c.hash);
        EXPECT_EQ(run_output(gen_grid + " " + c.args + " --print-name"), std::string(c.name) + "\n");
    }
    std::remove(path.c_str());
}

TEST(GridGen, CompositeNamesCarryTheirPartsAndHole) {
    const struct {
        const char* args;
        const char* name;
    } cases[] = {
        {"--n 80 --model realistic --hole-radius 3", "grid_Bxyz_080080080_p20_AKp_dipole-uniform-ring-tail_h3.dat"},
        {"--n 40 --model tail,dipole --tilt -12", "grid_Bxyz_040040040_m12_AKp_dipole-tail.dat"},
        {"--n 40 --tilt 5 --model dipole,ring --hole-radius 1.5", "grid_Bxyz_040040040_p05_AKp_dipole-ring_h1.5.dat"},
        {"--n 40 --model dipole,ring --model tilted --tilt 5", "grid_Bxyz_040040040_p05_AKp.dat"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_output(gen_grid + " " + c.args + " --print-name"), std::string(c.name) + "\n") << c.args;
    }
    for (const char* bad : {"dipole,dipole", "dipole,", "ring,foo", ""}) {
        EXPECT_NE(std::system((gen_grid + " --model '" + bad + "' --print-name 2> /dev/null").c_str()), 0) << bad;
    }
}

// The dipole part is the tilted dipole of the existing model, bit for bit, so that a composite
// dipole grid and a tilted grid agree.
TEST(GridGen, DipolePartIsTheTiltedModel) {
    grid_gen_options tilted;
    tilted.model = grid_model::tilted_dipole;
    tilted.tilt_deg = 23.5;
    grid_gen_options parts = tilted;
    parts.model = grid_model::composite;
    parts.parts = part_dipole;
    const double points[][3] = {{1.5, -2.0, 0.25}, {-7.0, 3.0, -11.0}, {0.0, 0.0, 2.0}};
    for (const auto& p : points) {
        double a[3], b[3];
        grid_model_field(tilted, p[0], p[1], p[2], a);
        grid_model_field(parts, p[0], p[1], p[2], b);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]);
    }
}

grid_gen_options model_with(double tilt_deg) {
    grid_gen_options o;
    o.model = grid_model::composite;
    o.tilt_deg = tilt_deg;
    o.uniform_nT[0] = 1.0;
    o.uniform_nT[1] = -2.0;
    o.uniform_nT[2] = -5.0;
    return o;
}

// Divergence and curl of each part by central differences, against 0 and the part's own curl.
// The step h = 1e-4 Earth radius: the truncation h^2/6 |B'''| and the rounding 1e-16 |B| / h are
// both below 1e-7 of the size of the derivatives at these points (r >= 1.5, every length scale of
// the parts >= 1 Earth radius), so 1e-6 of that size bounds the difference of a correct model,
// while a wrong sign or factor in any term gives an error of the order of the size itself.
TEST(GridGen, PartsAreDivergenceFreeWithTheirCurl) {
    const double points[][3] = {{3.0, 1.0, 0.5}, {-12.0, 2.0, 0.4}, {-9.0, -4.0, -9.5},
                                {1.2, 0.0, 1.0}, {6.0, -6.0, 6.0},  {-15.0, 0.5, 3.0}};
    constexpr double h = 1e-4;
    for (double tilt : {0.0, 20.0, -35.0}) {
        const grid_gen_options o = model_with(tilt);
        for (grid_part part : {part_dipole, part_uniform, part_ring, part_tail}) {
            for (const auto& p : points) {
                SCOPED_TRACE(testing::Message() << "tilt " << tilt << " part " << part << " at " << p[0] << ","
                                                << p[1] << "," << p[2]);
                double d[3][3];  // d[i][j] = dB_i / dx_j
                double size = 0.0;
                for (int j = 0; j < 3; ++j) {
                    double a[3] = {p[0], p[1], p[2]}, b[3] = {p[0], p[1], p[2]}, fa[3], fb[3];
                    a[j] += h;
                    b[j] -= h;
                    grid_part_field(o, part, a, fa);
                    grid_part_field(o, part, b, fb);
                    for (int i = 0; i < 3; ++i) {
                        d[i][j] = (fa[i] - fb[i]) / (2 * h);
                        size += std::fabs(d[i][j]);
                    }
                }
                const double tol = 1e-6 * size + 1e-12;  // the reason is above
                EXPECT_NEAR(d[0][0] + d[1][1] + d[2][2], 0.0, tol);
                double curl[3];
                grid_part_curl(o, part, p, curl);
                EXPECT_NEAR(d[2][1] - d[1][2], curl[0], tol);
                EXPECT_NEAR(d[0][2] - d[2][0], curl[1], tol);
                EXPECT_NEAR(d[1][0] - d[0][1], curl[2], tol);
            }
        }
    }
}

// Where the parts have simple values: the ring's field at the centre is C along the northern
// axis; the tail's lobes point sunward in the north, antisunward in the south, and its Bx and Bz
// vanish in the middle of the sheet; the tail is negligible on the day side. Rounding only.
TEST(GridGen, PartsPointTheRightWay) {
    grid_gen_options o = model_with(20.0);
    const double n[3] = {std::sin(20.0 * std::numbers::pi / 180), 0.0, std::cos(20.0 * std::numbers::pi / 180)};
    double b[3];
    const double origin[3] = {0, 0, 0};
    grid_part_field(o, part_ring, origin, b);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], o.ring.center_nT * n[i], 1e-12);
    const double north_lobe[3] = {-18.0, 0.0, 4.0}, south_lobe[3] = {-18.0, 0.0, -4.0}, sheet[3] = {-18.0, 3.0, 0.0};
    // f(-18) g(4) = 0.98201 * 0.99686 = 0.978928 there (the hinge and the lobe edge).
    grid_part_field(o, part_tail, north_lobe, b);
    EXPECT_NEAR(b[0], 0.978928 * o.tail.lobe_nT, 1e-6 * o.tail.lobe_nT);
    grid_part_field(o, part_tail, south_lobe, b);
    EXPECT_NEAR(b[0], -0.978928 * o.tail.lobe_nT, 1e-6 * o.tail.lobe_nT);
    grid_part_field(o, part_tail, sheet, b);
    EXPECT_EQ(b[0], 0.0);
    EXPECT_EQ(b[2], 0.0);
    const double dayside[3] = {10.0, 0.0, 4.0};
    grid_part_field(o, part_tail, dayside, b);
    EXPECT_LT(std::fabs(b[0]), 1e-3 * o.tail.lobe_nT);
}

// Flux function of an axisymmetric sum of dipole, ring current and uniform field along the axis:
// constant along every field line, so it checks the reference integrator and the ring together.
double flux_function(const grid_gen_options& o, const double n[3], const double p[3]) {
    const double z = p[0] * n[0] + p[1] * n[1] + p[2] * n[2];
    const double rho2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2] - z * z;
    const double r2 = rho2 + z * z, a = o.ring.scale_re, d = rho2 + z * z + a * a;
    const double bz = o.uniform_nT[0] * n[0] + o.uniform_nT[1] * n[1] + o.uniform_nT[2] * n[2];
    return -o.dipole_b0_nT * rho2 / (r2 * std::sqrt(r2)) + 0.5 * o.ring.center_nT * a * a * a * rho2 / (d * std::sqrt(d)) +
           0.5 * bz * rho2;
}

TEST(ReferenceTrace, DipoleLinesEndAtTheirAnalyticFootpoints) {
    // Seeds on the dipole line of shell L at magnetic latitude lat and longitude phi (dipole axes);
    // both ends on r0 = 1 at +-acos(sqrt(1/L)). The error is the sum of the step errors (1e-11
    // Earth radius each, a few thousand steps): below 1e-7 Earth radius, 1e-5 degrees.
    const struct {
        double tilt, l, lat, phi;
    } cases[] = {{0, 2.0, 0, 0}, {0, 6.5, 30, 100}, {20, 16, -10, 250}, {-35, 4, 50, 180}, {90, 9, 5, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tilt " << c.tilt << " L " << c.l << " lat " << c.lat);
        grid_gen_options o = model_with(c.tilt);
        o.parts = part_dipole;
        double ez[3];
        grid_dipole_axis(o, ez);
        const double t = c.tilt * std::numbers::pi / 180;
        const double ex[3] = {std::cos(t), 0.0, -std::sin(t)}, ey[3] = {0.0, 1.0, 0.0};
        const double lat = c.lat * std::numbers::pi / 180, phi = c.phi * std::numbers::pi / 180;
        const double r = c.l * std::cos(lat) * std::cos(lat);
        double seed[3];
        for (int i = 0; i < 3; ++i) {
            seed[i] = r * std::cos(lat) * (std::cos(phi) * ex[i] + std::sin(phi) * ey[i]) + r * std::sin(lat) * ez[i];
        }
        const reference_field f = [&o](const double p[3], double b[3]) { grid_model_field(o, p[0], p[1], p[2], b); };
        reference_settings s;
        s.box_low = -100;
        s.box_high = 100;
        const double foot = std::acos(std::sqrt(1.0 / c.l)) * 180 / std::numbers::pi;
        for (double sense : {1.0, -1.0}) {
            const reference_half half = trace_reference(f, seed, sense, s);
            ASSERT_EQ(half.end, reference_end::inner_sphere);
            const double rr = std::sqrt(half.p[0] * half.p[0] + half.p[1] * half.p[1] + half.p[2] * half.p[2]);
            EXPECT_NEAR(rr, 1.0, s.crossing_tolerance);
            const double mlat = std::asin((half.p[0] * ez[0] + half.p[1] * ez[1] + half.p[2] * ez[2]) / rr) * 180 /
                                std::numbers::pi;
            // Along the field of an Earth-like dipole the line goes north.
            EXPECT_NEAR(mlat, sense * foot, 1e-5);
        }
    }
}

TEST(ReferenceTrace, RingAndUniformFieldKeepTheFluxFunction) {
    // Dipole, ring current and a uniform field along the dipole axis: the flux function at both ends
    // equals the seed's. Its change over a line is bounded by the position error (1e-7 Earth radius,
    // as above) times its gradient, below 1e-6 of its value here.
    for (double tilt : {0.0, 25.0}) {
        grid_gen_options o = model_with(tilt);
        o.parts = part_dipole | part_uniform | part_ring;
        double n[3];
        grid_dipole_axis(o, n);
        for (int i = 0; i < 3; ++i) o.uniform_nT[i] = -5.0 * n[i];
        const reference_field f = [&o](const double p[3], double b[3]) { grid_model_field(o, p[0], p[1], p[2], b); };
        for (const auto& seed : {std::array<double, 3>{3.0, 1.0, 0.5}, std::array<double, 3>{-6.0, 5.0, -2.0},
                                 std::array<double, 3>{0.5, 9.0, 1.0}}) {
            const double psi = flux_function(o, n, seed.data());
            for (double sense : {1.0, -1.0}) {
                const reference_half half = trace_reference(f, seed.data(), sense, reference_settings{});
                ASSERT_EQ(half.end, reference_end::inner_sphere);
                EXPECT_NEAR(flux_function(o, n, half.p), psi, 1e-6 * std::fabs(psi));
            }
        }
    }
}

TEST(ReferenceTrace, EndsOutsideTheSphereSayWhy) {
    grid_gen_options o = model_with(0.0);
    o.parts = part_uniform;
    const reference_field uniform = [&o](const double p[3], double b[3]) { grid_model_field(o, p[0], p[1], p[2], b); };
    const reference_field none = [](const double*, double b[3]) { b[0] = b[1] = b[2] = 0.0; };
    const reference_field circle = [](const double p[3], double b[3]) {
        b[0] = -p[1];
        b[1] = p[0];
        b[2] = 0.0;
    };
    reference_settings s;
    s.max_length = 100;
    const struct {
        const reference_field* field;
        double seed[3];
        reference_end end;
    } cases[] = {
        {&uniform, {2.0, 3.0, 4.0}, reference_end::left_box},   // a straight line out of the box
        {&uniform, {0.1, 0.2, 0.3}, reference_end::inner_sphere},  // a seed inside r0 ends there
        {&uniform, {25.0, 0.0, 0.0}, reference_end::left_box},  // a seed outside the box too
        {&none, {5.0, 0.0, 0.0}, reference_end::field_null},
        {&circle, {5.0, 0.0, 0.0}, reference_end::length_limit},  // a closed loop, never ending
    };
    for (const auto& c : cases) {
        const reference_half half = trace_reference(*c.field, c.seed, 1.0, s);
        EXPECT_EQ(half.end, c.end) << c.seed[0] << "," << c.seed[1] << "," << c.seed[2];
    }
}

}  // namespace
