// The internal field models: coefficients of an instant, the dipole, the spherical-harmonic
// expansion, the fit of a dipole to a grid.
#include "internal_field.h"

#include <cmath>
#include <cstddef>
#include <iterator>

#include "igrf_table.h"

namespace norvane {

namespace {

constexpr double rad_per_deg = 3.14159265358979323846 / 180.0;
constexpr double deg_per_rad = 180.0 / 3.14159265358979323846;
constexpr int n_rows = static_cast<int>(std::size(igrf_coefficients));
static_assert(n_rows == 104, "degrees 1 to 13, every order");

bool leap(std::int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool igrf_coefficients_at(double year, igrf_epoch_coefficients& c) {
    const double first = static_cast<double>(igrf_first_epoch);
    const double step = static_cast<double>(igrf_epoch_step);
    const double last = first + step * (igrf_epochs - 1);
    if (!(year >= first && year <= last + step)) return false;
    c = igrf_epoch_coefficients{};
    if (year >= last) {
        const double dt = year - last;
        for (const igrf_row& row : igrf_coefficients) {
            c.g[row.n][row.m] = static_cast<double>(row.g[igrf_epochs - 1]) + dt * static_cast<double>(row.dg);
            c.h[row.n][row.m] = static_cast<double>(row.h[igrf_epochs - 1]) + dt * static_cast<double>(row.dh);
        }
        c.degree = igrf_max_degree;
        return true;
    }
    const int i = static_cast<int>((year - first) / step);
    const double t = (year - (first + step * i)) / step;
    for (const igrf_row& row : igrf_coefficients) {
        const double g0 = static_cast<double>(row.g[i]), g1 = static_cast<double>(row.g[i + 1]);
        const double h0 = static_cast<double>(row.h[i]), h1 = static_cast<double>(row.h[i + 1]);
        c.g[row.n][row.m] = g0 + t * (g1 - g0);
        c.h[row.n][row.m] = h0 + t * (h1 - h0);
    }
    // Degree 13 from the 2000 epoch on (0 beyond degree 10 before it).
    c.degree = first + step * (i + 1) > 1995.0 ? igrf_max_degree : 10;
    return true;
}

double decimal_year(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour, std::int32_t minute,
                    std::int32_t second) {
    static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int doy = before[(month - 1) % 12] + day;
    if (month > 2 && leap(year)) ++doy;
    const double days = leap(year) ? 366.0 : 365.0;
    const double in_day = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    return year + (doy - 1 + in_day) / days;
}

internal_model internal_model::dipole(double b0_nT, const std::array<double, 3>& axis) {
    internal_model m;
    m.kind_ = kind::dipole;
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (n > 0.0) m.axis_ = {axis[0] / n, axis[1] / n, axis[2] / n};
    m.b0_ = b0_nT;
    m.m_ = {b0_nT * m.axis_[0], b0_nT * m.axis_[1], b0_nT * m.axis_[2]};
    return m;
}

internal_model internal_model::tilted_dipole(double b0_nT, double tilt_deg) {
    const double t = tilt_deg * rad_per_deg;
    return dipole(b0_nT, {std::sin(t), 0.0, std::cos(t)});
}

internal_model internal_model::spherical_harmonics(const igrf_epoch_coefficients& c, const rotation33& grid_to_geo) {
    internal_model m;
    m.kind_ = kind::igrf;
    m.c_ = c;
    m.to_geo_ = grid_to_geo;
    // The constants of the recursions: P_n^n = ka(n, n) sin P_(n-1)^(n-1);
    // P_n^m = ka(n, m) cos P_(n-1)^m - kb(n, m) P_(n-2)^m with ka = (2n - 1)/sqrt(n^2 - m^2) and
    // kb = sqrt((n - 1)^2 - m^2)/sqrt(n^2 - m^2).
    for (int n = 1; n <= 13; ++n) {
        m.ka_[n][n] = std::sqrt((2.0 * n - 1.0) / (2.0 * n));
        for (int k = 0; k < n; ++k) {
            const double d = std::sqrt(static_cast<double>(n * n - k * k));
            m.ka_[n][k] = (2.0 * n - 1.0) / d;
            m.kb_[n][k] = n - 1 > k ? std::sqrt(static_cast<double>((n - 1) * (n - 1) - k * k)) / d : 0.0;
        }
    }
    // The degree-1 terms are the dipole of moment -(g11, h11, g10) in GEO (see harmonic_field).
    const double gx = -c.g[1][1], gy = -c.h[1][1], gz = -c.g[1][0];
    const double b0 = std::sqrt(gx * gx + gy * gy + gz * gz);
    m.b0_ = b0;
    if (b0 > 0.0) {
        const rotation33& r = grid_to_geo;
        // The axis in the grid's axes: the transpose of grid_to_geo applied to the GEO axis.
        for (int i = 0; i < 3; ++i) m.axis_[i] = (r[i] * gx + r[3 + i] * gy + r[6 + i] * gz) / b0;
    }
    m.m_ = {b0 * m.axis_[0], b0 * m.axis_[1], b0 * m.axis_[2]};
    return m;
}

double internal_model::dipole_tilt_deg() const { return std::atan2(axis_[0], axis_[2]) * deg_per_rad; }

// The field of the expansion: V = a sum_n (a/r)^(n+1) sum_m (g cos m phi + h sin m phi) P_n^m(cos theta)
// with Schmidt semi-normalised P_n^m, B = -grad V, in spherical components of GEO turned into
// cartesian ones, then into the grid's axes. On the polar axis the azimuth is taken as 0 and
// P_n^m / sin(theta) as its limit.
void internal_model::harmonic_field(double x, double y, double z, double& bx, double& by, double& bz) const {
    const rotation33& q = to_geo_;
    const double gx = q[0] * x + q[1] * y + q[2] * z;
    const double gy = q[3] * x + q[4] * y + q[5] * z;
    const double gz = q[6] * x + q[7] * y + q[8] * z;
    const double rho2 = gx * gx + gy * gy;
    const double r2 = rho2 + gz * gz;
    if (!(r2 >= 1e-12)) {
        bx = by = bz = 0.0;
        return;
    }
    const double r = std::sqrt(r2);
    const double rho = std::sqrt(rho2);
    double ct = gz / r, st = rho / r, cp = 1.0, sp = 0.0;
    if (rho > 0.0) {
        cp = gx / rho;
        sp = gy / rho;
    }
    const bool on_axis = !(st > 0.0);
    if (on_axis) ct = ct < 0.0 ? -1.0 : 1.0;
    const int nmax = c_.degree;
    // cos m phi, sin m phi.
    double cm[14], sm[14];
    cm[0] = 1.0;
    sm[0] = 0.0;
    for (int m = 1; m <= nmax; ++m) {
        cm[m] = cm[m - 1] * cp - sm[m - 1] * sp;
        sm[m] = sm[m - 1] * cp + cm[m - 1] * sp;
    }
    // P_n^m and dP_n^m/dtheta, Schmidt semi-normalised, by the usual recursions.
    double p[14][14], dp[14][14];
    p[0][0] = 1.0;
    dp[0][0] = 0.0;
    double br = 0.0, bt = 0.0, bp = 0.0;
    const double ar = 1.0 / r;  // a / r, a the reference radius (positions in its unit)
    double arn = ar * ar;       // (a/r)^(n+2), from n = 0
    for (int n = 1; n <= nmax; ++n) {
        arn *= ar;
        for (int m = 0; m <= n; ++m) {
            if (m == n) {
                if (n == 1) {
                    p[1][1] = st;
                    dp[1][1] = ct;
                } else {
                    const double k = ka_[n][n];
                    p[n][n] = k * st * p[n - 1][n - 1];
                    dp[n][n] = k * (ct * p[n - 1][n - 1] + st * dp[n - 1][n - 1]);
                }
            } else {
                const double ka = ka_[n][m], kb = kb_[n][m];
                const double p2 = n - 2 >= m ? p[n - 2][m] : 0.0;
                const double dp2 = n - 2 >= m ? dp[n - 2][m] : 0.0;
                p[n][m] = ka * ct * p[n - 1][m] - kb * p2;
                dp[n][m] = ka * (ct * dp[n - 1][m] - st * p[n - 1][m]) - kb * dp2;
            }
            const double g = c_.g[n][m], h = c_.h[n][m];
            const double a = g * cm[m] + h * sm[m];
            br += (n + 1) * arn * a * p[n][m];
            bt -= arn * a * dp[n][m];
            // P_n^m / sin(theta); on the axis its limit, dP_n^1/dtheta / cos(theta) for m = 1, else 0.
            const double ps = on_axis ? (m == 1 ? dp[n][m] / ct : 0.0) : p[n][m] / st;
            bp += arn * m * (g * sm[m] - h * cm[m]) * ps;
        }
    }
    // Spherical to cartesian GEO.
    const double bs = br * st + bt * ct;
    const double ex = bs * cp - bp * sp;
    const double ey = bs * sp + bp * cp;
    const double ez = br * ct - bt * st;
    // GEO to the grid's axes: the transpose.
    bx = q[0] * ex + q[3] * ey + q[6] * ez;
    by = q[1] * ex + q[4] * ey + q[7] * ez;
    bz = q[2] * ex + q[5] * ey + q[8] * ez;
}

dipole_fit fit_dipole(const dim_grid_rec& g, double rmin, double rmax) {
    // Normal equations sum A^T A m = sum A^T b with A = (r^2 I - 3 r r^T) / r^5 (symmetric).
    double n[3][3] = {}, v[3] = {};
    dipole_fit f;
    for (std::int32_t i = 1; i <= g.nx; ++i) {
        for (std::int32_t j = 1; j <= g.ny; ++j) {
            for (std::int32_t k = 1; k <= g.nz; ++k) {
                double x, y, z;
                node_position(g, i, j, k, x, y, z);
                const double r2 = x * x + y * y + z * z;
                if (r2 < rmin * rmin || r2 > rmax * rmax) continue;
                const std::size_t p = g.node(i, j, k);
                if (g.nval[p] == 0) continue;
                const double b[3] = {static_cast<double>(g.grid_vx[p]), static_cast<double>(g.grid_vy[p]), static_cast<double>(g.grid_vz[p])};
                if (!std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[2])) continue;
                const double r5 = r2 * r2 * std::sqrt(r2);
                const double q[3] = {x, y, z};
                double a[3][3];
                for (int s = 0; s < 3; ++s)
                    for (int t = 0; t < 3; ++t) a[s][t] = ((s == t ? r2 : 0.0) - 3.0 * q[s] * q[t]) / r5;
                for (int s = 0; s < 3; ++s) {
                    for (int t = 0; t < 3; ++t) {
                        double sum = 0.0;
                        for (int u = 0; u < 3; ++u) sum += a[u][s] * a[u][t];
                        n[s][t] += sum;
                    }
                    v[s] += a[0][s] * b[0] + a[1][s] * b[1] + a[2][s] * b[2];
                }
                ++f.nodes;
            }
        }
    }
    if (f.nodes < 3) return f;
    // Solve by Cramer's rule (3 unknowns).
    auto det = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det(n);
    if (!(std::fabs(d) > 0.0) || !std::isfinite(d)) return f;
    double mom[3];
    for (int c = 0; c < 3; ++c) {
        double t[3][3];
        for (int s = 0; s < 3; ++s)
            for (int u = 0; u < 3; ++u) t[s][u] = u == c ? v[s] : n[s][u];
        mom[c] = det(t) / d;
    }
    const double b0 = std::sqrt(mom[0] * mom[0] + mom[1] * mom[1] + mom[2] * mom[2]);
    if (!(b0 > 0.0) || !std::isfinite(b0)) return f;
    f.b0 = b0;
    f.axis = {mom[0] / b0, mom[1] / b0, mom[2] / b0};
    f.ok = true;
    return f;
}

}  // namespace norvane
