// Tests of the vector and matrix analysis: matrix toolkit and eigen solver, minimum variance
// analysis and its report, angles, Euler-angle interpolation and modulo helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ruzadedu.h"
#include "runtime.h"
#include "test_support.h"

namespace fs = std::filesystem;
using ruzadedu::mat33;
using ruzadedu::mat_at;
using ruzadedu::vec3;

namespace {

constexpr float junk = -777.0f;
constexpr mat33 junk33 = {junk, junk, junk, junk, junk, junk, junk, junk, junk};
constexpr vec3 junk3 = {junk, junk, junk};
constexpr mat33 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// A matrix written row by row, as it reads on paper.
mat33 rows(std::array<float, 9> r) {
    mat33 m;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) mat_at(m, i, j) = r[(i - 1) * 3 + (j - 1)];
    return m;
}

// Bitwise equality (tells 0 from -0).
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string fixture(const std::string& name) {
    return slurp(std::string(NORVANE_SOURCE_DIR) + "/tests/fixtures/" + name);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Compares two reports line by line, so a failure names the line.
void expect_same_report(const std::string& got, const std::string& want) {
    const auto g = split_lines(got);
    const auto w = split_lines(want);
    ASSERT_EQ(g.size(), w.size()) << got;
    for (std::size_t k = 0; k < w.size(); ++k) EXPECT_EQ(g[k], w[k]) << "report line " << k + 1;
    EXPECT_EQ(got, want);  // line ends included
}

// ---------------------------------------------------------------------------------------------
// Matrix toolkit
// ---------------------------------------------------------------------------------------------

TEST(MatrixToolkit, ProductSumDifference) {
    const mat33 a = rows({1, 2, 3, 4, 5, 6, 7, 8, 10});
    const mat33 b = rows({2, 0, 1, 1, 3, 0, 0, 1, 4});
    // Worked by hand: row i of a times column j of b.
    const mat33 ab = rows({4, 9, 13, 13, 21, 28, 22, 34, 47});
    const mat33 apb = rows({3, 2, 4, 5, 8, 6, 7, 9, 14});
    const mat33 amb = rows({-1, 2, 2, 3, 2, 6, 7, 7, 6});
    struct c_t { const char* what; void (*f)(mat33, mat33, mat33&); mat33 want; };
    const c_t cases[] = {
        {"product", ruzadedu::mat_product, ab},
        {"sum", ruzadedu::mat_somme, apb},
        {"difference", ruzadedu::mat_diff, amb},
    };
    for (const auto& c : cases) {
        mat33 out = junk33;
        c.f(a, b, out);
        EXPECT_EQ(out, c.want) << c.what;
        // The same variable as input and output.
        mat33 in_out = a;
        c.f(in_out, b, in_out);
        EXPECT_EQ(in_out, c.want) << c.what << " in place";
    }
    mat33 out = junk33;
    ruzadedu::mat_product(identity, a, out);
    EXPECT_EQ(out, a);
    ruzadedu::mat_product(a, identity, out);
    EXPECT_EQ(out, a);
}

TEST(MatrixToolkit, Transpose) {
    const mat33 a = rows({1, 2, 3, 4, 5, 6, 7, 8, 9});
    mat33 t = a;
    ruzadedu::mat_transpose(t);
    EXPECT_EQ(t, rows({1, 4, 7, 2, 5, 8, 3, 6, 9}));
    ruzadedu::mat_transpose(t);
    EXPECT_EQ(t, a);
}

TEST(MatrixToolkit, Determinant) {
    struct c_t { mat33 m; float want; };
    const c_t cases[] = {
        {identity, 1.0f},
        {rows({0, 1, 0, 1, 0, 0, 0, 0, 1}), -1.0f},  // one exchange of axes
        {rows({2, 0, 0, 0, 3, 0, 0, 0, 4}), 24.0f},
        {rows({1, 2, 3, 4, 5, 6, 7, 8, 9}), 0.0f},   // singular
        {rows({1, 2, 3, 4, 5, 6, 7, 8, 10}), -3.0f},
        {rows({2, -1, 0, -1, 2, -1, 0, -1, 2}), 4.0f},
    };
    for (const auto& c : cases) {
        float det = junk;
        ruzadedu::mat_cp_determin(c.m, det);
        EXPECT_EQ(det, c.want);
    }
}

TEST(MatrixToolkit, NormalizeVecScalesColumnsAndReportsZeroColumns) {
    // Columns (3, 4, 0), (0, 0, 0), (0, 0, -2).
    mat33 m = rows({3, 0, 0, 4, 0, 0, 0, 0, -2});
    const std::string out = test_support::capture_stdout([&] { ruzadedu::mat_normalize_vec(m); });
    EXPECT_EQ(out, " *** Ruzadedu/mat_normalize_vec: module is = 0\n"
                       " *** Ruzadedu/mat_normalize_vec: module is = 0\n"
                       " *** Ruzadedu/mat_normalize_vec: module is = 0\n");
    EXPECT_EQ(m, rows({3.0f / 5.0f, 0, 0, 4.0f / 5.0f, 0, 0, 0, 0, -1}));

    // A sum of squares of 1e-37 or less counts as zero (2^-124 = 4.7e-38); above it the column is
    // scaled (2^-120 = 7.5e-37).
    const float below = std::ldexp(1.0f, -62), above = std::ldexp(1.0f, -60);
    mat33 tiny = rows({below, above, 0, 0, 0, 0, 0, 0, 0});
    const std::string out2 = test_support::capture_stdout([&] { ruzadedu::mat_normalize_vec(tiny); });
    EXPECT_EQ(split_lines(out2).size(), 6u);  // column 1 and the zero column 3
    EXPECT_EQ(mat_at(tiny, 1, 1), below);
    EXPECT_EQ(mat_at(tiny, 1, 2), 1.0f);
}

TEST(MatrixToolkit, PythagFunc) {
    struct c_t { float a, b, want; };
    const float root2 = std::sqrt(2.0f);
    const c_t cases[] = {
        {3, 4, 5},   {4, 3, 5},  {-3, -4, 5}, {0, 0, 0}, {0, 5, 5}, {-5, 0, 5},
        {1e30f, 1e30f, 1e30f * root2},      // no overflow: a^2 is never formed
        {1e-30f, 1e-30f, 1e-30f * root2},   // no underflow either
        // The order of the tests is kept: only the second magnitude is compared with 1e-37.
        {1e-38f, 0, 1e-38f}, {0, 1e-38f, 0},
    };
    for (const auto& c : cases) {
        float f = junk;
        ruzadedu::mat_cp_pythag_func(c.a, c.b, f);
        EXPECT_EQ(f, c.want) << c.a << " " << c.b;
    }
}

// ---------------------------------------------------------------------------------------------
// Eigen solver
// ---------------------------------------------------------------------------------------------

TEST(EigenSolver, DiagonalAndIdentityInputs) {
    // diag(1, 3, 2): no reflection, no iteration.
    mat33 m = rows({1, 0, 0, 0, 3, 0, 0, 0, 2});
    vec3 lambda = junk3;
    mat33 v = junk33;
    ruzadedu::mat_cp_eigen_vec(m, lambda, v);
    EXPECT_EQ(lambda, (vec3{1, 3, 2}));
    EXPECT_EQ(v, identity);
    EXPECT_EQ(m, rows({1, 0, 0, 0, 3, 0, 0, 0, 2}));

    m = rows({1, 0, 0, 0, 3, 0, 0, 0, 2});
    lambda = junk3;
    v = junk33;
    ruzadedu::mat_diagonalise(m, lambda, v);
    EXPECT_EQ(lambda, (vec3{3, 2, 1}));
    EXPECT_EQ(v, rows({0, 0, 1, 1, 0, 0, 0, 1, 0}));  // columns (0,1,0), (0,0,1), (1,0,0)
    EXPECT_EQ(m, rows({1, 0, 0, 0, 3, 0, 0, 0, 2}));  // the solver's order, not lambda's

    for (auto* f : {ruzadedu::mat_cp_eigen_vec, ruzadedu::mat_diagonalise}) {
        m = identity;
        lambda = junk3;
        v = junk33;
        f(m, lambda, v);
        EXPECT_EQ(lambda, (vec3{1, 1, 1}));
        EXPECT_EQ(v, identity);
    }

    // diag(1, 2, 3) comes out reversed: the determinant would be -1, so column 2 is negated
    // (its zeros become -0).
    m = rows({1, 0, 0, 0, 2, 0, 0, 0, 3});
    ruzadedu::mat_diagonalise(m, lambda, v);
    EXPECT_EQ(lambda, (vec3{3, 2, 1}));
    EXPECT_EQ(v, rows({0, 0, 1, 0, -1, 0, 1, 0, 0}));
    EXPECT_TRUE(same_bits(mat_at(v, 1, 2), -0.0f));
    EXPECT_TRUE(same_bits(mat_at(v, 3, 2), -0.0f));
}

TEST(EigenSolver, TridiagonalInputNeedsNoReflection) {
    // mat(1,3) = mat(2,3) = 0: no reflection, the identity is the start; one QL rotation on the
    // block [[2,1],[1,2]].
    mat33 m = rows({2, 1, 0, 1, 2, 0, 0, 0, 5});
    vec3 lambda = junk3;
    mat33 v = junk33;
    ruzadedu::mat_diagonalise(m, lambda, v);
    // Eigenvalues 5, 3, 1 (by hand: the 2x2 block [[2,1],[1,2]] has 3 and 1).
    EXPECT_EQ(lambda[0], 5.0f);
    EXPECT_NEAR(lambda[1], 3.0f, 4e-7f);  // a few rotations in single precision
    EXPECT_NEAR(lambda[2], 1.0f, 4e-7f);
    EXPECT_EQ(mat_at(v, 3, 1), 1.0f);
    EXPECT_GE(mat_at(v, 3, 3), 0.0f);
}

// Checks one decomposition against the matrix it came from, in double precision. The residual
// A v - lambda v is compared relative to the Frobenius norm of A (at least the largest eigenvalue
// magnitude). The solver stops when an off-diagonal element is at most 1e-6 times the sum of two
// diagonal magnitudes, so up to 2e-6 of the norm may be left by design, plus the rounding of some
// ten float operations (about 1e-6): hence 5e-6.
void check_decomposition(const mat33& a, const vec3& lambda, const mat33& v, const std::string& what) {
    constexpr double tol = 5e-6;
    double norm = 0.0;
    for (float x : a) norm += static_cast<double>(x) * static_cast<double>(x);
    norm = std::max(std::sqrt(norm), 1e-300);
    // A v = lambda v, column by column.
    for (int k = 1; k <= 3; ++k) {
        for (int i = 1; i <= 3; ++i) {
            double av = 0.0;
            for (int j = 1; j <= 3; ++j)
                av += static_cast<double>(mat_at(a, i, j)) * static_cast<double>(mat_at(v, j, k));
            const double lv = static_cast<double>(lambda[k - 1]) * static_cast<double>(mat_at(v, i, k));
            EXPECT_NEAR(av / norm, lv / norm, tol) << what << " column " << k << " row " << i;
        }
    }
    // Orthonormal columns.
    for (int k = 1; k <= 3; ++k) {
        for (int l = k; l <= 3; ++l) {
            double dot = 0.0;
            for (int i = 1; i <= 3; ++i)
                dot += static_cast<double>(mat_at(v, i, k)) * static_cast<double>(mat_at(v, i, l));
            EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-6) << what << " columns " << k << " " << l;
        }
    }
    // Right-handed, ordered, third axis with z >= 0.
    double det = 0.0;
    {
        auto m = [&](int i, int j) { return static_cast<double>(mat_at(v, i, j)); };
        det = m(1, 1) * (m(2, 2) * m(3, 3) - m(3, 2) * m(2, 3)) - m(1, 2) * (m(2, 1) * m(3, 3) - m(3, 1) * m(2, 3)) +
              m(1, 3) * (m(2, 1) * m(3, 2) - m(3, 1) * m(2, 2));
    }
    EXPECT_NEAR(det, 1.0, 1e-5) << what;
    EXPECT_GE(lambda[0], lambda[1]) << what;
    EXPECT_GE(lambda[1], lambda[2]) << what;
    EXPECT_GE(mat_at(v, 3, 3), 0.0f) << what;
}

// A random rotation: three Euler-like turns, built in double and rounded.
std::array<std::array<double, 3>, 3> random_rotation(std::mt19937& gen) {
    std::uniform_real_distribution<double> ang(-std::numbers::pi, std::numbers::pi);
    const double a = ang(gen), b = ang(gen) / 2.0, c = ang(gen);
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                 sc = std::sin(c);
    const double rz1[3][3] = {{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}};
    const double ry[3][3] = {{cb, 0, sb}, {0, 1, 0}, {-sb, 0, cb}};
    const double rz2[3][3] = {{cc, -sc, 0}, {sc, cc, 0}, {0, 0, 1}};
    std::array<std::array<double, 3>, 3> t{}, r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) t[i][j] += rz1[i][k] * ry[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += t[i][k] * rz2[k][j];
    return r;
}

// Q diag(l) Q^T, symmetric by construction, rounded to float.
mat33 with_spectrum(const std::array<std::array<double, 3>, 3>& q, double l1, double l2, double l3) {
    const double l[3] = {l1, l2, l3};
    mat33 a;
    for (int i = 1; i <= 3; ++i) {
        for (int j = i; j <= 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += q[i - 1][k] * l[k] * q[j - 1][k];
            mat_at(a, i, j) = static_cast<float>(s);
            mat_at(a, j, i) = static_cast<float>(s);
        }
    }
    return a;
}

TEST(EigenSolver, RandomSymmetricMatrices) {
    std::mt19937 gen(20050305u);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int checked = 0;

    // General symmetric matrices with entries in [-1, 1], at several scales.
    for (const float scale : {1.0f, 1e-12f, 1e12f, 1e-18f}) {
        for (int n = 0; n < 400; ++n) {
            mat33 a;
            for (int i = 1; i <= 3; ++i)
                for (int j = i; j <= 3; ++j) mat_at(a, i, j) = mat_at(a, j, i) = unit(gen) * scale;
            mat33 work = a;
            vec3 lambda = junk3;
            mat33 v = junk33;
            ruzadedu::mat_diagonalise(work, lambda, v);
            check_decomposition(a, lambda, v, "general #" + std::to_string(n));
            ++checked;
        }
    }

    // Known spectra in random orientations: distinct, close, repeated, widely spread.
    const std::array<double, 3> spectra[] = {
        {4, 2, 1}, {1, 1, 0.5}, {3, -1, -1}, {1, 1 + 1e-5, 2}, {1e4, 1, 1e-4}, {-2, -5, -9}, {7, 7, 7},
    };
    for (const auto& s : spectra) {
        for (int n = 0; n < 200; ++n) {
            const mat33 a = with_spectrum(random_rotation(gen), s[0], s[1], s[2]);
            mat33 work = a;
            vec3 lambda = junk3;
            mat33 v = junk33;
            ruzadedu::mat_diagonalise(work, lambda, v);
            const std::string what = "spectrum " + std::to_string(s[0]) + " #" + std::to_string(n);
            check_decomposition(a, lambda, v, what);
            // The eigenvalues themselves, sorted: a symmetric perturbation moves them by at most its
            // size (the off-diagonal left, up to 2e-6 of the norm, plus float rounding).
            std::array<double, 3> want = s;
            std::sort(want.begin(), want.end(), std::greater<>());
            const double norm = std::max({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2])});
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(lambda[k], want[k], 4e-6 * norm) << what;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 1600 + 7 * 200);
}

TEST(EigenSolver, TinyMatricesAreStillReflected) {
    // The same matrix at scales where (u1^2 + u2^2)/2 falls below 1e-30: the eigenvalues scale
    // with it. (Skipping the reflection there, as the threshold alone would, ignores the (1,3)
    // coupling and gives 4.3833, 2.8605, 1.7562 instead of 4.8057, 2.6399, 1.5544.)
    const mat33 base = rows({2, 0.5f, 1, 0.5f, 3, 0.7f, 1, 0.7f, 4});
    mat33 work = base;
    vec3 ref = junk3;
    mat33 v = junk33;
    ruzadedu::mat_diagonalise(work, ref, v);
    for (const float scale : {1e-14f, 1e-16f, 1e-18f, 1e-20f}) {
        mat33 a;
        for (int k = 0; k < 9; ++k) a[k] = base[k] * scale;
        work = a;
        vec3 lambda = junk3;
        v = junk33;
        ruzadedu::mat_diagonalise(work, lambda, v);
        check_decomposition(a, lambda, v, "scale " + std::to_string(scale));
        // Within 2e-6 relative: the rotations run on rounded copies of the same numbers.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(lambda[k] / scale, ref[k], 2e-6f * ref[0]) << scale;
    }
    // A zero column still skips the reflection: the identity is the start.
    mat33 tri = rows({1e-20f, 1e-21f, 0, 1e-21f, 1e-20f, 0, 0, 0, 1e-20f});
    ruzadedu::mat_cp_eigen_vec(tri, ref, v);
    EXPECT_EQ(mat_at(v, 3, 3), 1.0f);
    EXPECT_EQ(mat_at(v, 1, 3), 0.0f);
}

TEST(EigenSolver, IterationLimitStopsTheRun) {
    // A NaN never meets the convergence test: 30 iterations, then the stop; nothing returned.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    mat33 m = rows({1, nan, 0, nan, 2, 0, 0, 0, 3});
    vec3 lambda = junk3;
    mat33 v = junk33;
    const auto res = test_support::run_to_stop([&] { ruzadedu::mat_cp_eigen_vec(m, lambda, v); });
    ASSERT_TRUE(res.stopped);
    EXPECT_EQ(res.info.status, rt::exit_refusal);
    EXPECT_FALSE(res.info.is_runtime_error);
    EXPECT_EQ(res.info.text, "*** Ruzadedu/mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS");
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(lambda, junk3);
    EXPECT_EQ(v, junk33);
}

// ---------------------------------------------------------------------------------------------
// Minimum variance analysis
// ---------------------------------------------------------------------------------------------

struct series {
    std::vector<float> x, y, z;
};

TEST(MinimumVariance, Covariance) {
    struct c_t { const char* what; series s; mat33 want; };
    // 10001, 10002, 10003: the squares are rounded to float before they are summed (to 100020000,
    // 100040000 and 100060008, multiples of 8), so the variance comes out as
    // 300120008/3 - 10002^2 = -1.3333333 instead of 2/3: the products stay 32-bit on purpose.
    const float big = static_cast<float>(300120008.0 / 3.0 - 100040004.0);
    const c_t cases[] = {
        {"constant", {{2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}}, rows({0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"x line", {{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}, rows({2.0f / 3.0f, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"axes", {{1, 1, -1, -1}, {2, -2, 2, -2}, {3, -3, -3, 3}}, rows({1, 0, 0, 0, 4, 0, 0, 0, 9})},
        // (1,1,0), (-1,-1,0): cov(1,2) = 1; divisor n.
        {"diagonal", {{1, -1}, {1, -1}, {0, 0}}, rows({1, 1, 0, 1, 1, 0, 0, 0, 0})},
        {"single sample", {{5}, {-6}, {7}}, rows({0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"large offset", {{10001, 10002, 10003}, {0, 0, 0}, {0, 0, 0}}, rows({big, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        mat33 cov = junk33;
        ruzadedu::mat_cp_covariance(c.s.x, c.s.y, c.s.z, static_cast<std::int32_t>(c.s.x.size()), cov);
        EXPECT_EQ(cov, c.want) << c.what;
    }
    EXPECT_EQ(big, -1.3333334f);
}

TEST(MinimumVariance, CountBelowOneIsRefused) {
    std::vector<float> x{1}, y{2}, z{3};
    for (const std::int32_t n : {0, -4}) {
        mat33 cov = junk33;
        vec3 lambda = junk3;
        mat33 v = junk33;
        auto res = test_support::run_to_stop([&] { ruzadedu::mat_cp_varmin(6, x, y, z, n, 1, cov, lambda, v); });
        ASSERT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, rt::exit_refusal);
        EXPECT_EQ(res.info.text, "*** Ruzadedu/mat_cp_varmin: n must be > 0");
        // The message only: no report line is written.
        EXPECT_EQ(res.out, " *** Ruzadedu/mat_cp_varmin: n=  " + std::to_string(n) +
                               "\n *** Ruzadedu/mat_cp_varmin: n must be > 0\n");
        EXPECT_EQ(cov, junk33);

        res = test_support::run_to_stop([&] { ruzadedu::mat_cp_covariance(x, y, z, n, cov); });
        ASSERT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, rt::exit_refusal);
        EXPECT_EQ(res.info.text, "*** Ruzadedu/mat_cp_covariance: n must be > 0");
        EXPECT_EQ(cov, junk33);
    }
}

TEST(MinimumVariance, SeriesShorterThanCountIsARuntimeError) {
    std::vector<float> x{1, 2, 3}, y{1, 2, 3}, z{1, 2};
    mat33 cov = junk33;
    vec3 lambda = junk3;
    mat33 v = junk33;
    using F = std::function<void()>;
    const F calls[] = {
        [&] { ruzadedu::mat_cp_varmin(6, x, y, z, 3, 0, cov, lambda, v); },
        [&] { ruzadedu::mat_cp_covariance(x, y, z, 3, cov); },
        [&] { ruzadedu::mat_change_coord(identity, x, y, z, 3); },
    };
    for (const auto& call : calls) {
        const auto res = test_support::run_to_stop(call);
        ASSERT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, rt::exit_runtime);
        EXPECT_TRUE(res.info.is_runtime_error);
        EXPECT_NE(res.info.text.find("series vz has 2 elements, n = 3"), std::string::npos) << res.info.text;
        EXPECT_EQ(res.out, "");  // before any report line
    }
}

TEST(MinimumVariance, ChangeCoord) {
    // Columns (0,0,1), (1,0,0), (0,1,0): every sample (x, y, z) becomes (z, x, y).
    const mat33 m = rows({0, 1, 0, 0, 0, 1, 1, 0, 0});
    std::vector<float> x{1, 4, -7}, y{2, 5, 8}, z{3, 6, 9.5f};
    ruzadedu::mat_change_coord(m, x, y, z, 3);
    EXPECT_EQ(x, (std::vector<float>{3, 6, 9.5f}));
    EXPECT_EQ(y, (std::vector<float>{1, 4, -7}));
    EXPECT_EQ(z, (std::vector<float>{2, 5, 8}));

    // A general matrix: component j is column j . v (the transpose applied).
    const mat33 g = rows({1, 2, 3, 4, 5, 6, 7, 8, 9});
    std::vector<float> gx{1}, gy{10}, gz{100};
    ruzadedu::mat_change_coord(g, gx, gy, gz, 1);
    EXPECT_EQ(gx[0], 741.0f);  // 1 + 40 + 700
    EXPECT_EQ(gy[0], 852.0f);
    EXPECT_EQ(gz[0], 963.0f);

    // n of 0 or less: nothing is done, even with empty series.
    std::vector<float> e;
    for (const std::int32_t n : {0, -1}) {
        ruzadedu::mat_change_coord(m, x, y, z, n);
        ruzadedu::mat_change_coord(m, e, e, e, n);
    }
    EXPECT_EQ(x, (std::vector<float>{3, 6, 9.5f}));
}

TEST(MinimumVariance, ReportOfAZLineToStandardOutput) {
    // (0,0,1), (0,0,2), (0,0,3): covariance diag(0, 0, 2/3), lambda (2/3, 0, 0), eigenvector
    // columns (0,0,1), (1,0,0), (0,1,0); with irep = 1 each sample (x,y,z) becomes (z,x,y).
    // The directions print theta = 90.0001, not 90.0000: acos(0) = 1.5707964 in single
    // precision times 57.295826 (180/3.14159) is 90.0000763.
    std::vector<float> x{0, 0, 0}, y{0, 0, 0}, z{1, 2, 3};
    mat33 cov = junk33;
    vec3 lambda = junk3;
    mat33 v = junk33;
    const std::string out =
        test_support::capture_stdout([&] { ruzadedu::mat_cp_varmin(6, x, y, z, 3, 1, cov, lambda, v); });
    expect_same_report(out, fixture("mva_report_z_line.txt"));
    EXPECT_EQ(lambda, (vec3{2.0f / 3.0f, 0, 0}));
    EXPECT_EQ(v, rows({0, 1, 0, 0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(cov, rows({0, 0, 0, 0, 0, 0, 0, 0, 2.0f / 3.0f}));  // diagonal form, solver's order
    EXPECT_EQ(x, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(y, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(z, (std::vector<float>{0, 0, 0}));
}

TEST(MinimumVariance, ReportToAFileTheCallerOpened) {
    // (1,2,3), (1,-2,-3), (-1,2,-3), (-1,-2,3): covariance diag(1, 4, 9). The sorted columns
    // e3, e2, e1 have determinant -1, so column 2 is negated: (-0, -1, -0), and its zeros print
    // with their sign. irep = 0: the series is untouched and lines 58-59 are not written.
    const fs::path dir =
        fs::path(testing::TempDir()) / ("norvane_mva_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "report.txt").string();
    constexpr std::int32_t unit = 21;
    ASSERT_EQ(rt::open_out(unit, path), 0);

    const std::vector<float> x0{1, 1, -1, -1}, y0{2, -2, 2, -2}, z0{3, -3, -3, 3};
    std::vector<float> x = x0, y = y0, z = z0;
    mat33 cov = junk33;
    vec3 lambda = junk3;
    mat33 v = junk33;
    const std::string out =
        test_support::capture_stdout([&] { ruzadedu::mat_cp_varmin(unit, x, y, z, 4, 0, cov, lambda, v); });
    rt::close(unit);
    EXPECT_EQ(out, "");
    expect_same_report(slurp(path), fixture("mva_report_axes.txt"));
    EXPECT_EQ(lambda, (vec3{9, 4, 1}));
    EXPECT_EQ(v, rows({0, 0, 1, 0, -1, 0, 1, 0, 0}));
    EXPECT_EQ(x, x0);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(z, z0);
    fs::remove_all(dir);
}

TEST(MinimumVariance, ConstantAndXLineSeries) {
    // Constant (2,3,4): zero covariance, lambda 0, identity; the dot products are 0 and each cross
    // product line repeats the column printed below it.
    std::vector<float> x(5, 2.0f), y(5, 3.0f), z(5, 4.0f);
    mat33 cov = junk33;
    vec3 lambda = junk3;
    mat33 v = junk33;
    const std::string out =
        test_support::capture_stdout([&] { ruzadedu::mat_cp_varmin(6, x, y, z, 5, 1, cov, lambda, v); });
    EXPECT_EQ(lambda, (vec3{0, 0, 0}));
    EXPECT_EQ(v, identity);
    EXPECT_EQ(cov, rows({0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(x, std::vector<float>(5, 2.0f));  // the identity leaves the series as it is
    const auto lines = split_lines(out);
    ASSERT_EQ(lines.size(), 59u);
    EXPECT_EQ(lines[28], " V1.V2 =   0.00000E+00");
    EXPECT_EQ(lines[29], " V2.V3 =   0.00000E+00");
    EXPECT_EQ(lines[30], " V3.V1 =   0.00000E+00");
    for (const int k : {35, 38, 41}) EXPECT_EQ(lines[k].substr(8), lines[k + 1].substr(8)) << "line " << k + 1;
    EXPECT_EQ(lines[56], " Lambda     0.0000E+00     0.0000E+00     0.0000E+00");

    // (1,0,0), (2,0,0), (3,0,0) with irep = 1: lambda (2/3, 0, 0), identity, series unchanged.
    std::vector<float> lx{1, 2, 3}, ly{0, 0, 0}, lz{0, 0, 0};
    test_support::capture_stdout([&] { ruzadedu::mat_cp_varmin(6, lx, ly, lz, 3, 1, cov, lambda, v); });
    EXPECT_EQ(lambda, (vec3{2.0f / 3.0f, 0, 0}));
    EXPECT_EQ(v, identity);
    EXPECT_EQ(lx, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(ly, (std::vector<float>{0, 0, 0}));
}

TEST(MinimumVariance, SolverStopComesAfterTheFirstMatrix) {
    // A NaN sample: the covariance is written (report lines 1-10), then the solver stops.
    std::vector<float> x{1, std::numeric_limits<float>::quiet_NaN()}, y{0, 1}, z{0, 0};
    mat33 cov = junk33;
    vec3 lambda = junk3;
    mat33 v = junk33;
    const auto res = test_support::run_to_stop([&] { ruzadedu::mat_cp_varmin(6, x, y, z, 2, 1, cov, lambda, v); });
    ASSERT_TRUE(res.stopped);
    EXPECT_EQ(res.info.text, "*** Ruzadedu/mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS");
    const auto lines = split_lines(res.out);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[5], " covariance matrix of input signal:");
    EXPECT_EQ(x[0], 1.0f);  // not changed
}

TEST(MinimumVariance, PiecesWriteTheirOwnLines) {
    // mat_write on its own: title and rows, negative values and the E exponent.
    const std::string out = test_support::capture_stdout(
        [] { ruzadedu::mat_write(6, "some title:", rows({-1.5f, 1234.5f, 1e-20f, 0, 0, 0, 0, 0, 0})); });
    const std::string zeros = std::string(11, ' ') + "    0.00000E+00    0.00000E+00    0.00000E+00\n";
    EXPECT_EQ(out, "\n some title:\n\n" + std::string(11, ' ') + "   -1.50000E+00    1.23450E+03    1.00000E-20\n" +
                       zeros + zeros);
}

// ---------------------------------------------------------------------------------------------
// Angles, Euler-angle interpolation and modulo helpers
// ---------------------------------------------------------------------------------------------

TEST(AngleAndRatio, Table) {
    // Parallel vectors: acos(1 - 1e-13) = sqrt(2e-13) (1 + O(1e-13)) = 4.4721360e-7. The
    // tolerance 1e-9 covers the rounding of 1 - 1e-13 in 64 bits (1.1e-16 / 4.47e-7 = 2.5e-10)
    // and the final rounding to float (2.7e-14).
    const double tiny = std::sqrt(2e-13);
    const float half_pi = static_cast<float>(std::numbers::pi / 2);
    struct c_t { vec3 u, v; double angle, tol; float ratio; };
    const c_t cases[] = {
        {{1, 0, 0}, {0, 2, 0}, half_pi, 0, 0.5f},        // cos 0 moved to -1e-13: still pi/2 in float
        {{1, 0, 0}, {2, 0, 0}, tiny, 1e-9, 0.5f},
        // Near pi the float result is within half a float step (1.2e-7) of the exact angle.
        {{1, 0, 0}, {-1, 0, 0}, std::numbers::pi - tiny, 1.2e-7, 1.0f},
        {{3, 4, 0}, {0, 0, 1}, half_pi, 0, 5.0f},
        {{1, 1, 0}, {1, 0, 0}, std::numbers::pi / 4, 1e-7, std::sqrt(2.0f)},  // float rounding of pi/4
        // 64-bit arithmetic: no overflow or underflow of the squares (1e60, 1e-60 in float).
        {{1e30f, 0, 0}, {1e30f, 1e30f, 0}, std::numbers::pi / 4, 1e-7, static_cast<float>(1 / std::sqrt(2.0))},
        {{1e-30f, 1e-30f, 0}, {0, 1e-30f, 0}, std::numbers::pi / 4, 1e-7, std::sqrt(2.0f)},
    };
    for (const auto& c : cases) {
        float angle = junk, ratio = junk;
        const std::string out = test_support::capture_stdout(
            [&] { ruzadedu::cp_angle_and_ratio(c.u[0], c.u[1], c.u[2], c.v[0], c.v[1], c.v[2], angle, ratio); });
        EXPECT_EQ(out, "");
        if (c.tol == 0) {
            EXPECT_EQ(angle, static_cast<float>(c.angle));
        } else {
            EXPECT_NEAR(angle, c.angle, c.tol);
        }
        EXPECT_EQ(ratio, c.ratio);
    }
}

TEST(AngleAndRatio, ZeroVectors) {
    struct c_t { vec3 u, v; float ratio; std::string out; };
    // Free-format lines: the runtime's leading blank, then each text as it stands.
    const std::string pad = std::string(1 + 23, ' ');
    const std::string head = "  *** Ruzadedu/cp_angle_and_ratio: zero vector !!!\n" + pad + "angle set to 0.\n";
    const std::string ratio_line = pad + "ratio set to 0.\n";
    const c_t cases[] = {
        {{0, 0, 0}, {0, 3, 4}, 0.0f, ""},
        {{0, 3, 4}, {0, 0, 0}, 0.0f, ratio_line},
        {{0, 0, 0}, {-0.0f, 0, 0}, 0.0f, ratio_line},
    };
    for (const auto& c : cases) {
        float angle = junk, ratio = junk;
        const std::string out = test_support::capture_stdout(
            [&] { ruzadedu::cp_angle_and_ratio(c.u[0], c.u[1], c.u[2], c.v[0], c.v[1], c.v[2], angle, ratio); });
        EXPECT_EQ(out, head + c.out);
        EXPECT_EQ(angle, 0.0f);
        EXPECT_EQ(ratio, c.ratio);
    }
}

TEST(EulerInterp, Table) {
    struct c_t { float a1, b1, c1, a2, b2, c2, ti, dt, ai, bi, ci; };
    const c_t cases[] = {
        {350, 10, 350, 10, 350, 10, 1, 4, 355, 5, 355},  // first forward, others the shorter way
        {10, 40, 70, 20, 60, 80, 1, 4, 12.5f, 45, 72.5f},
        {30, 30, 30, 30, 30, 30, 1, 2, 210, 30, 30},     // unchanged first angle: a full turn
        {0, 0, 0, 90, 90, 90, 0, 4, 360, 360, 360},      // ti = 0: the first angles, 0 as 360
        {0, 0, 0, 0, 180, -180, 1, 2, 180, 90, 270},     // +-180 taken as it stands
        {0, 0, 0, 0, 181, -181, 1, 1, 0, 181, 179},      // 181 becomes -179, -181 becomes 179
        {370, -10, 720, 1, 2, 3, 5, 0, 10, 350, 0},      // dt = 0: the first angles, reduced
        {0, 0, 0, 40, 40, 40, 3, 2, 60, 60, 60},         // extrapolation past the second instant
    };
    for (const auto& c : cases) {
        float ai = junk, bi = junk, ci = junk;
        ruzadedu::cp_euler_interp(c.a1, c.b1, c.c1, c.a2, c.b2, c.c2, c.ti, c.dt, ai, bi, ci);
        EXPECT_EQ(ai, c.ai) << c.a1 << " " << c.a2 << " ti " << c.ti << " dt " << c.dt;
        EXPECT_EQ(bi, c.bi) << c.b1 << " " << c.b2 << " ti " << c.ti << " dt " << c.dt;
        EXPECT_EQ(ci, c.ci) << c.c1 << " " << c.c2 << " ti " << c.ti << " dt " << c.dt;
    }
}

TEST(Modulo, Real) {
    struct c_t { float a, p, want; };
    const c_t cases[] = {
        {370, 360, 10},   {360, 360, 0},     {-10, 360, 350},   {0, 360, 360},    {-720, 360, 360},
        {5, 0, 5},        {-5, -0.0f, -5},   {10, -360, -350},  {-10, -360, -10}, {-360, -360, 0},
        {0.75f, 0.5f, 0.25f},  {-0.75f, 0.5f, 0.25f},
        // Quotient within 32 bits but beyond float's integers: the formula as written, ifloor * p
        // rounded in float (1e10 / 360 rounds to 27777778, times 360 rounds back to 1e10).
        {1e10f, 360, 0},
        // Quotients beyond 32 bits: the exact remainder, by the same rule.
        // 2^40 = 3054198966 * 360 + 16.
        {0x1p40f, 360, 16}, {-0x1p40f, 360, 344}, {0x1p40f, -360, -344}, {-0x1p40f, -360, -16},
        {3e38f, 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ruzadedu::rmodulo(c.a, c.p), c.want) << c.a << " mod " << c.p;
    EXPECT_TRUE(std::isnan(ruzadedu::rmodulo(std::numeric_limits<float>::infinity(), 360)));
}

TEST(Modulo, Integer) {
    struct c_t { std::int32_t a, p, want; };
    const c_t cases[] = {
        {8, 7, 1},  {7, 7, 0},    {-1, 7, 6},   {0, 7, 7},  {-7, 7, 7},  {5, -3, -1}, {3, -3, -3}, {9, 0, 9},
        {-5, -3, -2}, {-14, 7, 7},
        // Products and quotients beyond 32 bits follow the same rule.
        {INT_MIN, -1, 0},
        {INT_MIN, 7, 5},                       // 2^31 = 7 * 306783378 + 2
        {INT_MAX, 7, 1},                       // 2^31 - 1 = 7 * 306783378 + 1
        {5, INT_MIN, 5 + INT_MIN},
        {INT_MIN, INT_MIN, 0},
        {-INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, INT_MAX, 0},
        {INT_MIN, 0, INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(ruzadedu::imodulo(c.a, c.p), c.want) << c.a << " mod " << c.p;
}

}  // namespace
