// Vector and matrix analysis: matrix toolkit and eigen solver, minimum variance analysis and its
// report, angles, Euler-angle interpolation and modulo helpers.
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ruzadedu.h"
#include "runtime.h"

namespace ruzadedu {

namespace {

constexpr mat33 identity33 = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

// Most iterations of the QL step for one eigenvalue.
constexpr std::int32_t max_ql_iterations = 30;

// Degrees per radian of the report: 180/3.14159 in single precision (not 180/pi; kept as is).
constexpr float deg_per_rad_report = 57.295826f;

void negate_column(mat33& m, int j) {
    for (int i = 1; i <= 3; ++i) mat_at(m, i, j) = -mat_at(m, i, j);
}

void swap_columns(mat33& m, int j1, int j2) {
    for (int i = 1; i <= 3; ++i) {
        const float t = mat_at(m, i, j1);
        mat_at(m, i, j1) = mat_at(m, i, j2);
        mat_at(m, i, j2) = t;
    }
}

// Refuses a sample count below 1 (the means would divide by zero).
void refuse_count(std::string_view routine, std::int32_t n) {
    const std::string head = "*** Ruzadedu/" + std::string(routine);
    const std::string value_line = head + ": n= ";
    const std::string rule = head + ": n must be > 0";
    rt::write_list(6, {std::string_view(value_line), n});
    rt::write_list(6, {std::string_view(rule)});
    rt::refuse(rule);
}

// A series shorter than the count given for it is a run-time error.
void require_samples(std::span<const float> v, std::int32_t n, std::string_view routine,
                     std::string_view name) {
    if (static_cast<std::size_t>(n) > v.size()) [[unlikely]] {
        rt::runtime_error(std::string(routine) + ": series " + std::string(name) + " has " +
                          std::to_string(v.size()) + " elements, n = " + std::to_string(n));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Matrix toolkit and eigen solver
// ---------------------------------------------------------------------------------------------

// Matrix product.
// Given:    mat1, mat2  3x3 matrices (by columns)
// Returned: mat3        mat1 . mat2
// Notes:    Each element is a sum started from 0 and taken over k = 1, 2, 3 in that order. The
//           inputs are copies, so mat3 may be one of them.
void mat_product(mat33 mat1, mat33 mat2, mat33& mat3) {
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) {
            float s = 0.0f;
            for (int k = 1; k <= 3; ++k) s = s + mat_at(mat1, i, k) * mat_at(mat2, k, j);
            mat_at(mat3, i, j) = s;
        }
    }
}

// Matrix sum, element by element.
// Given:    mat1, mat2  3x3 matrices
// Returned: mat3        mat1 + mat2
void mat_somme(mat33 mat1, mat33 mat2, mat33& mat3) {
    for (int k = 0; k < 9; ++k) mat3[k] = mat1[k] + mat2[k];
}

// Matrix difference, element by element.
// Given:    mat1, mat2  3x3 matrices
// Returned: mat3        mat1 - mat2
void mat_diff(mat33 mat1, mat33 mat2, mat33& mat3) {
    for (int k = 0; k < 9; ++k) mat3[k] = mat1[k] - mat2[k];
}

// Transposition in place.
// Given:    mat  3x3 matrix
// Returned: mat  its transpose (the diagonal stays)
void mat_transpose(mat33& mat) {
    float t = mat_at(mat, 1, 2);
    mat_at(mat, 1, 2) = mat_at(mat, 2, 1);
    mat_at(mat, 2, 1) = t;
    t = mat_at(mat, 1, 3);
    mat_at(mat, 1, 3) = mat_at(mat, 3, 1);
    mat_at(mat, 3, 1) = t;
    t = mat_at(mat, 2, 3);
    mat_at(mat, 2, 3) = mat_at(mat, 3, 2);
    mat_at(mat, 3, 2) = t;
}

// Determinant.
// Given:    mat  3x3 matrix
// Returned: det  its determinant
// Notes:    The six-term rule in its fixed order, each product and the sum from left to right.
void mat_cp_determin(mat33 mat, float& det) {
    const float m11 = mat_at(mat, 1, 1), m12 = mat_at(mat, 1, 2), m13 = mat_at(mat, 1, 3);
    const float m21 = mat_at(mat, 2, 1), m22 = mat_at(mat, 2, 2), m23 = mat_at(mat, 2, 3);
    const float m31 = mat_at(mat, 3, 1), m32 = mat_at(mat, 3, 2), m33 = mat_at(mat, 3, 3);
    det = m11 * m22 * m33 + m12 * m23 * m31 + m21 * m32 * m13 - m22 * m31 * m13 - m11 * m32 * m23 -
          m12 * m21 * m33;
}

// Scales each column to unit length.
// Given:    mat  3x3 matrix
// Returned: mat  the same with unit columns
// Notes:    A column whose sum of squares is 1e-37 or less stays unchanged and writes the free-format
//           line "*** Ruzadedu/mat_normalize_vec: module is = 0" on standard output once per element
//           (three times per column); the routine goes on.
void mat_normalize_vec(mat33& mat) {
    for (int j = 1; j <= 3; ++j) {
        float matmod = 0.0f;
        for (int i = 1; i <= 3; ++i) matmod = matmod + mat_at(mat, i, j) * mat_at(mat, i, j);
        for (int i = 1; i <= 3; ++i) {
            if (std::fabs(matmod) > 1e-37f) {
                mat_at(mat, i, j) = mat_at(mat, i, j) / std::sqrt(matmod);
            } else {
                rt::write_list(6, {"*** Ruzadedu/mat_normalize_vec: module is = 0"});
            }
        }
    }
}

// sqrt(a^2 + b^2) without forming a^2 or b^2.
// Given:    a, b   reals
// Returned: fpyth  sqrt(a^2 + b^2), from the ratio of the smaller magnitude to the larger
// Notes:    Both magnitudes below 1e-37 give 0.
void mat_cp_pythag_func(float a, float b, float& fpyth) {
    const float absa = std::fabs(a);
    const float absb = std::fabs(b);
    if (absa > absb) {
        const float q = absb / absa;
        fpyth = absa * std::sqrt(1.0f + q * q);
    } else if (absb < 1e-37f) {
        fpyth = 0.0f;
    } else {
        const float q = absa / absb;
        fpyth = absb * std::sqrt(1.0f + q * q);
    }
}

// Raw eigen decomposition of a symmetric 3x3 matrix: one Householder reflection to tridiagonal
// form, then QL with implicit shifts, every rotation accumulated into the eigenvectors.
// Given:    mat     symmetric matrix (reads the third column and, after the reflection, the
//                   diagonal and the sub-diagonal only)
// Returned: mat     its diagonal form in the solver's order: d(1..3) on the diagonal, e(1) at
//                   (1,2)/(2,1), e(2) at (2,3)/(3,2), e(3) = 0 at (1,3)/(3,1)
//           lambda  eigenvalues in the solver's order (not sorted)
//           eigvec  eigenvector of lambda(k) in column k (not normalised again)
// Notes:    More than 30 iterations for one eigenvalue stops the run with "*** Ruzadedu/
//           mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS"; nothing is returned then. mat and
//           eigvec must be distinct variables. Every step keeps the order of operations as given.
//           The reflection is skipped only when mat(1,3) = mat(2,3) = 0: when u is nonzero but
//           (u1^2 + u2^2)/2 <= 1e-30 (a matrix of scale 1e-16 or less, such as the covariance of a
//           field in tesla) it is built from u scaled to its largest element instead of skipped.
void mat_cp_eigen_vec(mat33& mat, vec3& lambda, mat33& eigvec) {
    mat33 a = mat;
    mat33 v = identity33;

    // Householder vector u = (u1, u2, 0) from the third column.
    const float a13 = mat_at(a, 1, 3);
    const float a23 = mat_at(a, 2, 3);
    const float signe = (a23 < 0.0f) ? -1.0f : 1.0f;
    float u[3] = {a13, a23 + signe * std::sqrt(a13 * a13 + a23 * a23), 0.0f};
    float h = (u[0] * u[0] + u[1] * u[1]) * 0.5f;
    if (!(std::fabs(h) > 1e-30f) && (a13 != 0.0f || a23 != 0.0f)) {
        // A small but nonzero column (entries below about 1e-15): skipping the reflection would
        // drop the (1,3) coupling and give wrong eigenvalues. The reflector does not depend on the
        // length of u, so it is rebuilt from the column scaled to its largest element (h >= 0.5).
        const float scale = std::fmax(std::fabs(a13), std::fabs(a23));
        const float t1 = a13 / scale;
        const float t2 = a23 / scale;
        u[0] = t1;
        u[1] = t2 + signe * std::sqrt(t1 * t1 + t2 * t2);
        h = (u[0] * u[0] + u[1] * u[1]) * 0.5f;
    }
    if (std::fabs(h) > 1e-30f) {
        for (int j = 1; j <= 3; ++j) {
            for (int i = 1; i <= 3; ++i) mat_at(v, i, j) = mat_at(v, i, j) - (u[i - 1] * u[j - 1]) / h;
        }
        mat33 rr;
        mat_product(v, a, rr);
        mat_product(rr, v, a);
    }

    // d: diagonal, e: sub-diagonal (indices from 1 through the -1 below).
    float d[3] = {mat_at(a, 1, 1), mat_at(a, 2, 2), mat_at(a, 3, 3)};
    float e[3] = {mat_at(a, 2, 1), mat_at(a, 3, 2), 0.0f};

    for (int l = 1; l <= 3; ++l) {
        std::int32_t iter = 0;
        for (;;) {
            int m = l;
            for (; m <= 2; ++m) {
                if (std::fabs(e[m - 1]) <= 1e-6f * (std::fabs(d[m - 1]) + std::fabs(d[m]))) break;
            }
            if (m == l) break;
            if (iter == max_ql_iterations) {
                rt::refuse("*** Ruzadedu/mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS");
            }
            ++iter;

            float g = (d[l] - d[l - 1]) / (2.0f * e[l - 1]);
            float r;
            mat_cp_pythag_func(g, 1.0f, r);
            // |r| carrying the sign of g: the sign bit, so a zero g of negative sign counts as negative.
            g = d[m - 1] - d[l - 1] + e[l - 1] / (g + std::copysign(std::fabs(r), g));
            float s = 1.0f;
            float c = 1.0f;
            float p = 0.0f;
            bool restart = false;
            for (int i = m - 1; i >= l; --i) {
                float f = s * e[i - 1];
                const float b = c * e[i - 1];
                mat_cp_pythag_func(f, g, r);
                e[i] = r;
                if (std::fabs(r) < 1e-30f) {
                    d[i] = d[i] - p;
                    e[m - 1] = 0.0f;
                    restart = true;
                    break;
                }
                s = f / r;
                c = g / r;
                g = d[i] - p;
                r = (d[i - 1] - g) * s + 2.0f * c * b;
                p = s * r;
                d[i] = g + p;
                g = c * r - b;
                for (int k = 1; k <= 3; ++k) {
                    f = mat_at(v, k, i + 1);
                    mat_at(v, k, i + 1) = s * mat_at(v, k, i) + c * f;
                    mat_at(v, k, i) = c * mat_at(v, k, i) - s * f;
                }
            }
            if (restart) continue;
            d[l - 1] = d[l - 1] - p;
            e[l - 1] = g;
            e[m - 1] = 0.0f;
        }
    }

    lambda = {d[0], d[1], d[2]};
    mat = {d[0], e[0], e[2], e[0], d[1], e[1], e[2], e[1], d[2]};
    eigvec = v;
}

// Eigen decomposition of a symmetric 3x3 matrix, normalised, ordered and oriented.
// Given:    mat     symmetric matrix
// Returned: mat     its diagonal form in the solver's order (see mat_cp_eigen_vec), which need
//                   not be the order of lambda
//           lambda  eigenvalues, lambda(1) >= lambda(2) >= lambda(3)
//           eigvec  unit eigenvectors in columns, right-handed (determinant +1), eigvec(3,3) >= 0
// Notes:    Stops the run as mat_cp_eigen_vec does; writes the mat_normalize_vec line for a zero
//           column. The orientation steps run in their fixed order: column 1 by its z, column 3 by
//           its x, then the ordering (compare-and-swap on (1,2), (2,3), (1,2), (2,3), strict, so
//           equal eigenvalues keep their order), then column 2 by the determinant, then columns 2
//           and 3 by eigvec(3,3). mat and eigvec must be distinct variables.
void mat_diagonalise(mat33& mat, vec3& lambda, mat33& eigvec) {
    mat_cp_eigen_vec(mat, lambda, eigvec);
    mat_normalize_vec(eigvec);
    if (mat_at(eigvec, 3, 1) < 0.0f) negate_column(eigvec, 1);
    if (mat_at(eigvec, 1, 3) < 0.0f) negate_column(eigvec, 3);
    constexpr int pairs[4] = {1, 2, 1, 2};
    for (const int i : pairs) {
        if (lambda[i] > lambda[i - 1]) {
            const float t = lambda[i - 1];
            lambda[i - 1] = lambda[i];
            lambda[i] = t;
            swap_columns(eigvec, i, i + 1);
        }
    }
    float det;
    mat_cp_determin(eigvec, det);
    if (det < 0.0f) negate_column(eigvec, 2);
    if (mat_at(eigvec, 3, 3) < 0.0f) {
        negate_column(eigvec, 2);
        negate_column(eigvec, 3);
    }
}

// ---------------------------------------------------------------------------------------------
// Minimum variance analysis
// ---------------------------------------------------------------------------------------------

// Minimum variance analysis of a vector series, with its report.
// Given:    ifc         unit of the report (6 is standard output; the caller opens any other)
//           vx, vy, vz  the series, at least n elements each
//           n           number of samples, 1 or more
//           irep        0 leaves the series unchanged; any other value turns it into MVA components
// Returned: covar       the diagonal form of the covariance matrix (see mat_diagonalise), not the
//                       covariance matrix itself
//           lambda      eigenvalues in decreasing order
//           eigvec      unit eigenvectors in columns (right-handed, eigvec(3,3) >= 0)
//           vx, vy, vz  with irep != 0: every sample v replaced by eigvec^T . v
// Notes:    n below 1 writes "*** Ruzadedu/mat_cp_varmin: n= " with n and "*** Ruzadedu/
//           mat_cp_varmin: n must be > 0" on standard output and stops the run (status 1) before
//           any report line. A series shorter than n is a run-time error. The solver's stop and
//           the normalisation message go to standard output, not to ifc. covar and eigvec must be
//           distinct variables.
void mat_cp_varmin(std::int32_t ifc, std::span<float> vx, std::span<float> vy, std::span<float> vz,
                   std::int32_t n, std::int32_t irep, mat33& covar, vec3& lambda, mat33& eigvec) {
    if (n < 1) refuse_count("mat_cp_varmin", n);
    require_samples(vx, n, "mat_cp_varmin", "vx");
    require_samples(vy, n, "mat_cp_varmin", "vy");
    require_samples(vz, n, "mat_cp_varmin", "vz");

    constexpr std::string_view dashes48 = "------------------------------------------------";
    rt::write_formatted(ifc, "(1x,a)", {});
    rt::write_formatted(ifc, "(1x,a)", {dashes48});
    rt::write_formatted(ifc, "(1x,a)", {"Compute Minimum Variance Analaysis coord. system"});
    rt::write_formatted(ifc, "(1x,a)", {dashes48});

    mat_cp_covariance(vx, vy, vz, n, covar);
    mat_write(ifc, "covariance matrix of input signal:", covar);
    mat_diagonalise(covar, lambda, eigvec);
    mat_write(ifc, "covariance matrix diagonalized:", covar);
    mat_write(ifc, "eigen vectors matrix:", eigvec);
    mat_check_ortho(ifc, eigvec);
    mat_write_eigen_vec(ifc, lambda, eigvec);

    if (irep != 0) {
        mat_change_coord(eigvec, vx, vy, vz, n);
        rt::write_formatted(ifc, "(1x,a)", {});
        rt::write_formatted(ifc, "(1x,a)", {"input signal is passed into MVA coordinates"});
    }
}

// Covariance matrix of the three components of a series.
// Given:    vx, vy, vz  the series, at least n elements each
//           n           number of samples, 1 or more
// Returned: covar       covariance matrix (divisor n, not n - 1)
// Notes:    The nine sums are 64-bit; each product of two samples is formed in 32 bits before it is
//           added; each element is computed in 64 bits and rounded once. n below 1 writes two lines
//           and stops the run (status 1); a series shorter than n is a run-time error.
void mat_cp_covariance(std::span<const float> vx, std::span<const float> vy, std::span<const float> vz,
                       std::int32_t n, mat33& covar) {
    if (n < 1) refuse_count("mat_cp_covariance", n);
    require_samples(vx, n, "mat_cp_covariance", "vx");
    require_samples(vy, n, "mat_cp_covariance", "vy");
    require_samples(vz, n, "mat_cp_covariance", "vz");

    double sx = 0.0, sy = 0.0, sz = 0.0;
    double sx2 = 0.0, sy2 = 0.0, sz2 = 0.0;
    double sxy = 0.0, syz = 0.0, szx = 0.0;
    const float* px = vx.data();
    const float* py = vy.data();
    const float* pz = vz.data();
    for (std::int32_t k = 0; k < n; ++k) {
        const float x = px[k], y = py[k], z = pz[k];
        sx = sx + static_cast<double>(x);
        sy = sy + static_cast<double>(y);
        sz = sz + static_cast<double>(z);
        sx2 = sx2 + static_cast<double>(x * x);
        sy2 = sy2 + static_cast<double>(y * y);
        sz2 = sz2 + static_cast<double>(z * z);
        sxy = sxy + static_cast<double>(x * y);
        syz = syz + static_cast<double>(y * z);
        szx = szx + static_cast<double>(x * z);
    }
    const double dn = n;
    const double mx = sx / dn, my = sy / dn, mz = sz / dn;
    const float c11 = static_cast<float>(sx2 / dn - mx * mx);
    const float c22 = static_cast<float>(sy2 / dn - my * my);
    const float c33 = static_cast<float>(sz2 / dn - mz * mz);
    const float c12 = static_cast<float>(sxy / dn - mx * my);
    const float c23 = static_cast<float>(syz / dn - my * mz);
    const float c13 = static_cast<float>(szx / dn - mx * mz);
    covar = {c11, c12, c13, c12, c22, c23, c13, c23, c33};
}

// Changes the frame of every sample of a series.
// Given:    mat         rotation matrix whose columns are the new axes in the old frame
//           vx, vy, vz  the series, at least n elements each (n <= 0: nothing is done)
// Returned: vx, vy, vz  every sample v replaced by mat^T . v (component j = column j . v)
// Notes:    A series shorter than n is a run-time error.
void mat_change_coord(mat33 mat, std::span<float> vx, std::span<float> vy, std::span<float> vz,
                      std::int32_t n) {
    if (n <= 0) return;
    require_samples(vx, n, "mat_change_coord", "vx");
    require_samples(vy, n, "mat_change_coord", "vy");
    require_samples(vz, n, "mat_change_coord", "vz");
    float* px = vx.data();
    float* py = vy.data();
    float* pz = vz.data();
    for (std::int32_t k = 0; k < n; ++k) {
        const float x = px[k], y = py[k], z = pz[k];
        px[k] = mat_at(mat, 1, 1) * x + mat_at(mat, 2, 1) * y + mat_at(mat, 3, 1) * z;
        py[k] = mat_at(mat, 1, 2) * x + mat_at(mat, 2, 2) * y + mat_at(mat, 3, 2) * z;
        pz[k] = mat_at(mat, 1, 3) * x + mat_at(mat, 2, 3) * y + mat_at(mat, 3, 3) * z;
    }
}

// Writes a title and a matrix, one row per line.
// Given:    ifc   output unit
//           com   title
//           mat   3x3 matrix
// Notes:    Six lines: an empty line, the title, an empty line ("(1x,a)"), then rows 1 to 3
//           ("(11x,3(1Pe15.5))").
void mat_write(std::int32_t ifc, std::string_view com, mat33 mat) {
    rt::write_formatted(ifc, "(1x,a)", {});
    rt::write_formatted(ifc, "(1x,a)", {com});
    rt::write_formatted(ifc, "(1x,a)", {});
    for (int i = 1; i <= 3; ++i) {
        rt::write_formatted(ifc, "(11x,3(1Pe15.5))", {mat_at(mat, i, 1), mat_at(mat, i, 2), mat_at(mat, i, 3)});
    }
}

// Writes the dot and cross products of the columns V1, V2, V3 of a matrix, each cross product
// beside the column it should equal; the reader compares, nothing is checked here.
// Given:    ifc   output unit
//           mat   3x3 matrix
// Notes:    Texts kept as they stand, "colums" included. Products in single precision, left to
//           right: a.b = ax*bx + ay*by + az*bz; a x b = (ay*bz - az*by, az*bx - ax*bz, ax*by - ay*bx).
void mat_check_ortho(std::int32_t ifc, mat33 mat) {
    const float* v1 = &mat[0];
    const float* v2 = &mat[3];
    const float* v3 = &mat[6];
    const auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto cross = [](const float* a, const float* b) {
        return vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const float d12 = dot(v1, v2);
    const float d23 = dot(v2, v3);
    const float d31 = dot(v3, v1);
    const vec3 c12 = cross(v1, v2);
    const vec3 c23 = cross(v2, v3);
    const vec3 c31 = cross(v3, v1);

    constexpr std::string_view fmt_text = "(3(1x,a,1Pe14.5))";
    constexpr std::string_view fmt_vec = "(1x,a,3(1Pe16.5))";
    rt::write_formatted(ifc, fmt_text, {});
    rt::write_formatted(ifc, fmt_text, {"Check orthogonality of given matrix:"});
    rt::write_formatted(ifc, fmt_text, {"----------------------------------- "});
    rt::write_formatted(ifc, fmt_text, {});
    rt::write_formatted(ifc, fmt_text, {"1) dot product of any two rows or any two colums must be equal to zero:"});
    rt::write_formatted(ifc, fmt_text, {});
    rt::write_formatted(ifc, fmt_text, {"V1.V2 =", d12});
    rt::write_formatted(ifc, fmt_text, {"V2.V3 =", d23});
    rt::write_formatted(ifc, fmt_text, {"V3.V1 =", d31});
    rt::write_formatted(ifc, fmt_text, {});
    rt::write_formatted(ifc, fmt_text, {"2) cross product of any two rows or colums must be equal to the third "});
    rt::write_formatted(ifc, fmt_text, {"   row or column or its negative):"});
    rt::write_formatted(ifc, fmt_text, {});
    rt::write_formatted(ifc, fmt_vec, {"V1XV2 =", c12[0], c12[1], c12[2]});
    rt::write_formatted(ifc, fmt_vec, {"   V3 =", v3[0], v3[1], v3[2]});
    rt::write_formatted(ifc, fmt_text, {});
    rt::write_formatted(ifc, fmt_vec, {"V2XV3 =", c23[0], c23[1], c23[2]});
    rt::write_formatted(ifc, fmt_vec, {"   V1 =", v1[0], v1[1], v1[2]});
    rt::write_formatted(ifc, fmt_text, {});
    rt::write_formatted(ifc, fmt_vec, {"V3XV1 =", c31[0], c31[1], c31[2]});
    rt::write_formatted(ifc, fmt_vec, {"   V2 =", v2[0], v2[1], v2[2]});
}

// Writes the eigenvectors, their directions and the eigenvalues.
// Given:    ifc     output unit
//           lambda  eigenvalues
//           mat     eigenvectors in columns
// Notes:    Directions through t_car_to_sph, in degrees with 57.295826 deg/rad (180/3.14159, not
//           180/pi: a unit x axis prints theta = 90.0001); theta 0..180, phi in (-180, 180].
void mat_write_eigen_vec(std::int32_t ifc, vec3 lambda, mat33 mat) {
    float r[3], theta[3], phi[3];
    for (int i = 1; i <= 3; ++i) {
        float teta, ph;
        t_car_to_sph(mat_at(mat, 1, i), mat_at(mat, 2, i), mat_at(mat, 3, i), r[i - 1], teta, ph);
        theta[i - 1] = teta * deg_per_rad_report;
        phi[i - 1] = ph * deg_per_rad_report;
    }

    constexpr std::string_view fmt_f = "(1x,a,3f15.4)";
    rt::write_formatted(ifc, fmt_f, {});
    rt::write_formatted(ifc, fmt_f, {"Eigen vectors and eigen values"});
    rt::write_formatted(ifc, fmt_f, {"------------------------------"});
    rt::write_formatted(ifc, fmt_f, {});
    rt::write_formatted(ifc, "(1x,a,3a15  )", {"   ", "V1", "V2", "V3"});
    rt::write_formatted(ifc, fmt_f, {"x     ", mat_at(mat, 1, 1), mat_at(mat, 1, 2), mat_at(mat, 1, 3)});
    rt::write_formatted(ifc, fmt_f, {"y     ", mat_at(mat, 2, 1), mat_at(mat, 2, 2), mat_at(mat, 2, 3)});
    rt::write_formatted(ifc, fmt_f, {"z     ", mat_at(mat, 3, 1), mat_at(mat, 3, 2), mat_at(mat, 3, 3)});
    rt::write_formatted(ifc, fmt_f, {});
    rt::write_formatted(ifc, fmt_f, {"r     ", r[0], r[1], r[2]});
    rt::write_formatted(ifc, fmt_f, {"theta ", theta[0], theta[1], theta[2]});
    rt::write_formatted(ifc, fmt_f, {"phi   ", phi[0], phi[1], phi[2]});
    rt::write_formatted(ifc, fmt_f, {});
    rt::write_formatted(ifc, "(1x,a,3(1Pe15.4))", {"Lambda", lambda[0], lambda[1], lambda[2]});
}

// ---------------------------------------------------------------------------------------------
// Angles, Euler-angle interpolation and modulo helpers
// ---------------------------------------------------------------------------------------------

// Angle between two vectors and the ratio of their lengths.
// Given:    ux, uy, uz   vector u
//           vx, vy, vz   vector v
// Returned: angle        angle between u and v, radians, 0..pi
//           ratio        length of u / length of v
// Notes:    All arithmetic in 64 bits, the two results rounded once. The cosine is moved towards
//           zero by 1e-13 on purpose, so parallel vectors give about 4.47e-7, not 0. A cosine beyond
//           +-(1 + 1e-13) writes the free-format lines " *** Ruzadedu/cp_angle_and_ratio: cos > 1 !!!"
//           (or "cos < 1 !!!") and "                       angle set to 0." on standard output
//           and gives angle = 0 (each text as it stands, after the list's own leading blank; for
//           finite inputs the 64-bit cosine never strays that far, so the lines are a guard only). A zero vector (length exactly 0) has no angle: the lines
//           " *** Ruzadedu/cp_angle_and_ratio: zero vector !!!" and the "angle set to 0." line are
//           written and angle = 0; when v is the zero vector the ratio is set to 0 as well, with a
//           third line "                       ratio set to 0.".
void cp_angle_and_ratio(float ux, float uy, float uz, float vx, float vy, float vz, float& angle, float& ratio) {
    constexpr std::string_view angle_line = "                       angle set to 0.";
    const double u1 = static_cast<double>(ux), u2 = static_cast<double>(uy), u3 = static_cast<double>(uz);
    const double v1 = static_cast<double>(vx), v2 = static_cast<double>(vy), v3 = static_cast<double>(vz);
    const double dp = u1 * v1 + u2 * v2 + u3 * v3;
    const double ru = std::sqrt(u1 * u1 + u2 * u2 + u3 * u3);
    const double rv = std::sqrt(v1 * v1 + v2 * v2 + v3 * v3);

    if (ru == 0.0 || rv == 0.0) {
        rt::write_list(6, {" *** Ruzadedu/cp_angle_and_ratio: zero vector !!!"});
        rt::write_list(6, {angle_line});
        angle = 0.0f;
        if (rv == 0.0) {
            rt::write_list(6, {"                       ratio set to 0."});
            ratio = 0.0f;
        } else {
            ratio = static_cast<float>(ru / rv);
        }
        return;
    }

    double cot = dp / (ru * rv);
    if (!std::signbit(cot)) {
        cot = cot - 1e-13;
    } else {
        cot = cot + 1e-13;
    }
    ratio = static_cast<float>(ru / rv);
    if (cot >= 1.0) {
        rt::write_list(6, {" *** Ruzadedu/cp_angle_and_ratio: cos > 1 !!!"});
        rt::write_list(6, {angle_line});
        angle = 0.0f;
    } else if (cot < -1.0) {
        rt::write_list(6, {" *** Ruzadedu/cp_angle_and_ratio: cos < 1 !!!"});
        rt::write_list(6, {angle_line});
        angle = 0.0f;
    } else {
        angle = static_cast<float>(std::acos(cot));
    }
}

// Linear interpolation between two sets of Euler angles.
// Given:    a1, b1, c1   angles at the first instant, degrees
//           a2, b2, c2   angles at the second instant, degrees
//           ti           time since the first instant
//           dt           time between the two instants (any unit, the same as ti)
// Returned: ai, bi, ci   interpolated angles, degrees, reduced by rmodulo(., 360): in (0, 360]
//                        for a value of 0 or below, [0, 360) above
// Notes:    The first angle always goes forward (an unchanged first angle counts as a full turn:
//           a1 = a2 = 30 at ti/dt = 0.5 gives 210); the other two take the shorter way, a
//           difference of exactly +-180 unchanged. Each result is diff*ti/dt + first angle, in that
//           order. dt = 0 (no interval) returns the first angles reduced by rmodulo, as ti = 0 does.
void cp_euler_interp(float a1, float b1, float c1, float a2, float b2, float c2, float ti, float dt, float& ai,
                     float& bi, float& ci) {
    if (dt == 0.0f) {
        ai = rmodulo(a1, 360.0f);
        bi = rmodulo(b1, 360.0f);
        ci = rmodulo(c1, 360.0f);
        return;
    }
    float diff_a = a2 - a1;
    float diff_b = b2 - b1;
    float diff_c = c2 - c1;
    diff_a = rmodulo(diff_a, 360.0f);
    if (std::fabs(diff_b) > 180.0f) diff_b = (diff_b < 0.0f) ? diff_b + 360.0f : diff_b - 360.0f;
    if (std::fabs(diff_c) > 180.0f) diff_c = (diff_c < 0.0f) ? diff_c + 360.0f : diff_c - 360.0f;
    const float a = diff_a * ti / dt + a1;
    const float b = diff_b * ti / dt + b1;
    const float c = diff_c * ti / dt + c1;
    ai = rmodulo(a, 360.0f);
    bi = rmodulo(b, 360.0f);
    ci = rmodulo(c, 360.0f);
}

// Real modulo whose result takes the sign of the modulus.
// Given:    a   real
//           p   modulus (0: a is returned unchanged)
// Returns:  a - ifloor*p, ifloor the quotient a/p truncated towards zero, less 1 when a*p <= 0:
//           for p > 0 in [0, p) when a > 0 and in (0, p] when a <= 0 (rmodulo(0, 360) = 360)
// Notes:    The sign test a*p is a float product, kept as is. A truncated quotient that does not fit
//           a 32-bit integer (|a/p| >= 2^31) takes the exact remainder instead: fmod(a, p), plus p
//           when a*p <= 0, the same rule without the overflow. A non-finite a gives NaN.
float rmodulo(float a, float p) {
    if (!(std::fabs(p) > 0.0f)) return a;
    const float tq = std::trunc(a / p);
    if (!(std::fabs(tq) < 2147483648.0f)) {
        const float rem = std::fmod(a, p);
        return (a * p > 0.0f) ? rem : rem + p;
    }
    std::int32_t ifloor = static_cast<std::int32_t>(tq);
    if (!(a * p > 0.0f)) ifloor = ifloor - 1;
    return a - static_cast<float>(ifloor) * p;
}

// Integer modulo whose result takes the sign of the modulus.
// Given:    ia  integer
//           ip  modulus (0: ia is returned unchanged)
// Returns:  ia - ip*ifloor, ifloor = ia/ip truncated, less 1 when ip*ia <= 0: for ip > 0 in
//           [0, ip) when ia > 0 and in (0, ip] when ia <= 0 (imodulo(0, 7) = 7)
// Notes:    The product, quotient and result are formed in 64 bits, so arguments whose product or
//           quotient would overflow 32 bits (imodulo(-2^31, -1), ip = -2^31) follow the same rule;
//           the result always fits 32 bits.
std::int32_t imodulo(std::int32_t ia, std::int32_t ip) {
    if (ip == 0) return ia;
    const std::int64_t a = ia;
    const std::int64_t p = ip;
    std::int64_t ifloor = a / p;
    if (!(p * a > 0)) ifloor = ifloor - 1;
    return static_cast<std::int32_t>(a - p * ifloor);
}

}  // namespace ruzadedu
