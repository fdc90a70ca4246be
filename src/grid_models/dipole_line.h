// The dipole's field line in closed form, the reference of the line integrals and invariants in the
// tests and benchmarks: a dipole of equatorial field b0_nT at 1 Earth radius (axis +z), and the line
// of equatorial distance L, in x = sin(latitude): ds = L sqrt(1 + 3 x^2) dx,
// B = b0 sqrt(1 + 3 x^2) / (L^3 (1 - x^2)^3).
#pragma once

#include <algorithm>
#include <cmath>

#include "invariants.h"

namespace norvane::dipole_line {

inline constexpr double b0_nT = 30000.0;  // the generated dipole's equatorial field at 1 Earth radius

// The dipole plus a uniform field -bs along z, in double.
inline field_at dipole_uniform_field(double bs) {
    return [bs](const double p[3], double b[3]) {
        const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        const double r = std::sqrt(r2), r5 = r2 * r2 * r;
        b[0] = -3.0 * b0_nT * p[0] * p[2] / r5;
        b[1] = -3.0 * b0_nT * p[1] * p[2] / r5;
        b[2] = b0_nT * (r2 - 3.0 * p[2] * p[2]) / r5 - bs;
        return r > 1e-6;
    };
}

// |B| on the line at x.
inline double dipole_b(double L, double x) { return b0_nT * std::sqrt(1.0 + 3.0 * x * x) / (L * L * L * std::pow(1.0 - x * x, 3)); }
// Arc length from the equator to x.
inline double dipole_arc(double L, double x) {
    return L * (0.5 * x * std::sqrt(1.0 + 3.0 * x * x) + std::asinh(std::sqrt(3.0) * x) / (2.0 * std::sqrt(3.0)));
}
// Integral of ds / B = L^4 cos^7(lat) / b0 d(lat) from the equator to x.
inline double dipole_volume(double L, double x) {
    const double x3 = x * x * x, x5 = x3 * x * x, x7 = x5 * x * x;
    return std::pow(L, 4) / b0_nT * (x - x3 + 0.6 * x5 - x7 / 7.0);
}
// The mirror point's x for bm, by bisection.
inline double dipole_mirror_x(double L, double bm) {
    double lo = 0.0, hi = 1.0 - 1e-12;
    for (int i = 0; i < 200; ++i) {
        const double m = 0.5 * (lo + hi);
        (dipole_b(L, m) < bm ? lo : hi) = m;
    }
    return 0.5 * (lo + hi);
}
// I = 2 * integral from 0 to xm of sqrt(1 - B / bm) L sqrt(1 + 3 x^2) dx, with x = xm sin(u) (the
// root's end becomes smooth) and Simpson's rule on 20000 intervals: to 1e-12 relative.
inline double dipole_i(double L, double bm) {
    const double xm = dipole_mirror_x(L, bm);
    const int n = 20000;
    double sum = 0.0;
    for (int k = 0; k <= n; ++k) {
        const double u = 0.5 * M_PI * k / n, x = xm * std::sin(u);
        const double f = std::sqrt(std::max(0.0, 1.0 - dipole_b(L, x) / bm)) * L * std::sqrt(1.0 + 3.0 * x * x) *
                         xm * std::cos(u);
        sum += (k == 0 || k == n ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0)) * f;
    }
    return 2.0 * sum * (0.5 * M_PI / n) / 3.0;
}

}  // namespace norvane::dipole_line
