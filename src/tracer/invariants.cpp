// Integrals of a field line traced tightly in double, mirror points, the second invariant,
// McIlwain's L and Roederer's L*.
#include <algorithm>
#include <cmath>
#include <limits>

#include "field_source.h"
#include "golden_section.h"
#include "invariants.h"

namespace norvane {

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

double norm3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The derivative of (x, y, z, V) along the line: sense B / |B| and 1 / |B|. false without a field
// or where |B| is 0 (null set).
bool derivative(const field_at& field, const double y[4], double sense, double d[4], bool& null) {
    double b[3];
    if (!field(y, b)) return false;
    const double m = norm3(b);
    if (!(m > 0.0) || !std::isfinite(m)) {
        null = true;
        return false;
    }
    for (int i = 0; i < 3; ++i) d[i] = sense * b[i] / m;
    d[3] = 1.0 / m;
    return true;
}

// One Dormand-Prince 5(4) step of length h from y (derivative k1 there): the fifth-order end and
// the error estimate (position, and volume times |B| at the end), and the derivative at the end
// (k7, the next step's first stage). false where a stage has no field.
bool dp_step(const field_at& field, const double y[4], const double k1[4], double h, double sense, double out[4],
             double k7[4], double& err, bool& null) {
    static constexpr double a21 = 1.0 / 5.0;
    static constexpr double a31 = 3.0 / 40.0, a32 = 9.0 / 40.0;
    static constexpr double a41 = 44.0 / 45.0, a42 = -56.0 / 15.0, a43 = 32.0 / 9.0;
    static constexpr double a51 = 19372.0 / 6561.0, a52 = -25360.0 / 2187.0, a53 = 64448.0 / 6561.0,
                            a54 = -212.0 / 729.0;
    static constexpr double a61 = 9017.0 / 3168.0, a62 = -355.0 / 33.0, a63 = 46732.0 / 5247.0, a64 = 49.0 / 176.0,
                            a65 = -5103.0 / 18656.0;
    static constexpr double b1 = 35.0 / 384.0, b3 = 500.0 / 1113.0, b4 = 125.0 / 192.0, b5 = -2187.0 / 6784.0,
                            b6 = 11.0 / 84.0;
    static constexpr double e1 = 71.0 / 57600.0, e3 = -71.0 / 16695.0, e4 = 71.0 / 1920.0, e5 = -17253.0 / 339200.0,
                            e6 = 22.0 / 525.0, e7 = -1.0 / 40.0;
    double k2[4], k3[4], k4[4], k5[4], k6[4], t[4];
    for (int i = 0; i < 4; ++i) t[i] = y[i] + h * a21 * k1[i];
    if (!derivative(field, t, sense, k2, null)) return false;
    for (int i = 0; i < 4; ++i) t[i] = y[i] + h * (a31 * k1[i] + a32 * k2[i]);
    if (!derivative(field, t, sense, k3, null)) return false;
    for (int i = 0; i < 4; ++i) t[i] = y[i] + h * (a41 * k1[i] + a42 * k2[i] + a43 * k3[i]);
    if (!derivative(field, t, sense, k4, null)) return false;
    for (int i = 0; i < 4; ++i) t[i] = y[i] + h * (a51 * k1[i] + a52 * k2[i] + a53 * k3[i] + a54 * k4[i]);
    if (!derivative(field, t, sense, k5, null)) return false;
    for (int i = 0; i < 4; ++i) t[i] = y[i] + h * (a61 * k1[i] + a62 * k2[i] + a63 * k3[i] + a64 * k4[i] + a65 * k5[i]);
    if (!derivative(field, t, sense, k6, null)) return false;
    for (int i = 0; i < 4; ++i) out[i] = y[i] + h * (b1 * k1[i] + b3 * k3[i] + b4 * k4[i] + b5 * k5[i] + b6 * k6[i]);
    if (!derivative(field, out, sense, k7, null)) return false;
    double e[4];
    for (int i = 0; i < 4; ++i) {
        e[i] = h * (e1 * k1[i] + e3 * k3[i] + e4 * k4[i] + e5 * k5[i] + e6 * k6[i] + e7 * k7[i]);
    }
    err = std::max(norm3(e), std::fabs(e[3]) / k7[3]);  // the volume's error times |B| there
    return true;
}

struct half_samples {
    std::vector<double> s, x, y, z, b, tx, ty, tz;  // tx, ty, tz: the unit tangent along B
    double volume = 0.0;
    tight_end end = tight_end::length_limit;
};

// One half from the seed in `sense` (+1 along B, -1 against it).
half_samples trace_half(const field_at& field, const double seed[3], double sense, const line_trace_settings& st) {
    half_samples h;
    double y[4] = {seed[0], seed[1], seed[2], 0.0}, k1[4];
    bool null = false;
    auto push = [&](double s, const double p[4], const double d[4]) {
        h.s.push_back(s);
        h.x.push_back(p[0]);
        h.y.push_back(p[1]);
        h.z.push_back(p[2]);
        h.b.push_back(1.0 / d[3]);
        h.tx.push_back(sense * d[0]);  // d is sense B / |B|
        h.ty.push_back(sense * d[1]);
        h.tz.push_back(sense * d[2]);
    };
    if (!derivative(field, y, sense, k1, null)) {
        h.end = null ? tight_end::field_null : tight_end::no_field;
        return h;
    }
    auto above = [&st](const double p[3]) { return st.above ? st.above(p) : norm3(p) - st.r0; };
    push(0.0, y, k1);
    // A seed on the surface (to its rounding, 1e-9 Earth radii) is traced: the half that goes down
    // ends on the surface at once, the other goes out.
    if (above(y) < -1e-9) {
        h.end = tight_end::inner_sphere;
        return h;
    }
    double s = 0.0;
    double step = 0.01 * norm3(y);
    for (;;) {
        if (s >= st.max_length) {
            h.end = tight_end::length_limit;
            break;
        }
        const double r = norm3(y);
        step = std::min(step, st.max_step * r);
        double next[4], k_next[4], err = 0.0;
        null = false;
        if (!dp_step(field, y, k1, step, sense, next, k_next, err, null)) {
            step *= 0.5;
            if (step < 1e-9) {
                h.end = null ? tight_end::field_null : tight_end::no_field;
                break;
            }
            continue;
        }
        if (err > st.tolerance) {
            step *= std::max(0.2, 0.9 * std::pow(st.tolerance / err, 0.2));
            continue;
        }
        if (above(next) < 0.0) {
            // The step that comes inside r0, shortened by bisection of its length until its end
            // lies on the sphere.
            double lo = 0.0, hi = step, end[4] = {next[0], next[1], next[2], next[3]};
            for (int it = 0; it < 60; ++it) {
                const double mid = 0.5 * (lo + hi);
                double t[4], kt[4], e = 0.0;
                if (!dp_step(field, y, k1, mid, sense, t, kt, e, null)) {
                    hi = mid;
                    continue;
                }
                const double ht = above(t);
                std::copy(t, t + 4, end);
                if (std::fabs(ht) < 1e-13) {
                    lo = hi = mid;
                    break;
                }
                (ht < 0.0 ? hi : lo) = mid;
            }
            double d[4];
            if (derivative(field, end, sense, d, null)) {
                s += 0.5 * (lo + hi);
                h.volume = end[3];
                push(s, end, d);
            }
            h.end = tight_end::inner_sphere;
            break;
        }
        s += step;
        std::copy(next, next + 4, y);
        std::copy(k_next, k_next + 4, k1);  // the field at the step's end, already taken
        h.volume = y[3];
        push(s, y, k1);
        step *= std::min(5.0, 0.9 * std::pow(st.tolerance / std::max(err, 1e-300), 0.2));
    }
    return h;
}

// |B| at arc length s of a line, infinite where there is no field.
double strength_at(const tight_line& line, const field_at& field, double s) {
    const std::array<double, 3> p = line.point_at(s);
    double b[3];
    if (!field(p.data(), b)) return HUGE_VAL;
    return norm3(b);
}

// Gauss-Legendre nodes and weights on [-1, 1] (Newton on the Legendre polynomial).
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
    x.assign(static_cast<std::size_t>(n), 0.0);
    w.assign(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        double z = std::cos(M_PI * (i + 0.75) / (n + 0.5)), dp = 1.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = 0.0;
            for (int k = 1; k <= n; ++k) {
                const double p2 = p1;
                p1 = p0;
                p0 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p2) / k;
            }
            dp = n * (z * p0 - p1) / (z * z - 1.0);
            const double dz = p0 / dp;
            z -= dz;
            if (std::fabs(dz) < 1e-15) break;
        }
        x[static_cast<std::size_t>(i)] = z;
        w[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - z * z) * dp * dp);
    }
}

}  // namespace

field_at field_of(const field_source& source) {
    return [&source](const double p[3], double b[3]) {
        float bx = 0.0f, by = 0.0f, bz = 0.0f;
        std::int32_t iout = 1;
        source.give_model_b(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), bx, by, bz,
                            iout);
        b[0] = static_cast<double>(bx);
        b[1] = static_cast<double>(by);
        b[2] = static_cast<double>(bz);
        return iout == 0;
    };
}

std::array<double, 3> tight_line::point_at(double sv) const {
    const std::size_t n = s.size();
    if (n == 0) return {nan_value, nan_value, nan_value};
    if (n == 1 || sv <= s.front()) return {x.front(), y.front(), z.front()};
    if (sv >= s.back()) return {x.back(), y.back(), z.back()};
    const auto it = std::upper_bound(s.begin(), s.end(), sv);
    const auto j = static_cast<std::size_t>(it - s.begin());
    const std::size_t i = j - 1;
    const double h = s[j] - s[i];
    if (!(h > 0.0)) return {x[i], y[i], z[i]};
    const double t = (sv - s[i]) / h, t2 = t * t, t3 = t2 * t;
    const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2, h11 = t3 - t2;
    return {h00 * x[i] + h10 * h * tx[i] + h01 * x[j] + h11 * h * tx[j],
            h00 * y[i] + h10 * h * ty[i] + h01 * y[j] + h11 * h * ty[j],
            h00 * z[i] + h10 * h * tz[i] + h01 * z[j] + h11 * h * tz[j]};
}

tight_line trace_tight_line(const field_at& field, const double seed[3], const line_trace_settings& settings) {
    tight_line line;
    const half_samples back = trace_half(field, seed, -1.0, settings);
    const half_samples fore = trace_half(field, seed, +1.0, settings);
    line.end_first = back.end;
    line.end_last = fore.end;
    const double total_back = back.s.empty() ? 0.0 : back.s.back();
    // The samples with their unit tangents along B (the direction of growing s), as the halves
    // took them.
    auto add = [&](double s, const half_samples& h, std::size_t k) {
        line.s.push_back(s);
        line.x.push_back(h.x[k]);
        line.y.push_back(h.y[k]);
        line.z.push_back(h.z[k]);
        line.b.push_back(h.b[k]);
        line.tx.push_back(h.tx[k]);
        line.ty.push_back(h.ty[k]);
        line.tz.push_back(h.tz[k]);
    };
    for (std::size_t k = back.s.size(); k-- > 0;) add(total_back - back.s[k], back, k);
    for (std::size_t k = 1; k < fore.s.size(); ++k) add(total_back + fore.s[k], fore, k);
    if (back.s.empty() && !fore.s.empty()) add(0.0, fore, 0);
    const std::size_t n = line.s.size();
    line.length = n > 0 ? line.s.back() : 0.0;
    line.volume = back.volume + fore.volume;
    if (n == 0) return line;
    // The least |B|: the least sample, then a golden-section search on the curve around it.
    const auto k = static_cast<std::size_t>(std::min_element(line.b.begin(), line.b.end()) - line.b.begin());
    line.b_min = line.b[k];
    line.s_min = line.s[k];
    double a = line.s[k > 0 ? k - 1 : k], c = line.s[k + 1 < n ? k + 1 : k];
    auto value = [&](double sv) {
        const double v = strength_at(line, field, sv);
        if (v < line.b_min) {
            line.b_min = v;
            line.s_min = sv;
        }
        return v;
    };
    if (c > a) {
        golden_section_search(a, c, 60, value,
                              [](double lo, double hi) { return !(hi - lo > 1e-12 * (1.0 + std::fabs(hi))); });
    }
    line.p_min = line.point_at(line.s_min);
    return line;
}

mirror_result mirror_points(const tight_line& line, double bm, const field_at& field) {
    mirror_result m;
    const std::size_t n = line.s.size();
    if (n < 2 || !(bm >= line.b_min)) return m;
    if (bm == line.b_min) {
        m.found = true;
        m.s_first = m.s_last = line.s_min;
        m.first = m.last = line.p_min;
        return m;
    }
    // The sample nearest the least |B| from below in arc length.
    const auto kmin = static_cast<std::size_t>(std::upper_bound(line.s.begin(), line.s.end(), line.s_min) - line.s.begin());
    // Where |B| = bm between an inner arc length (|B| < bm) and an outer one (|B| >= bm).
    auto root = [&](double inner, double outer) {
        for (int it = 0; it < 200 && std::fabs(outer - inner) > 1e-12 * (1.0 + std::fabs(outer)); ++it) {
            const double mid = 0.5 * (inner + outer);
            (strength_at(line, field, mid) < bm ? inner : outer) = mid;
        }
        return 0.5 * (inner + outer);
    };
    // Towards the first end.
    std::size_t j = kmin;
    bool first = false;
    double inner = line.s_min;
    while (j-- > 0) {
        if (line.b[j] >= bm) {
            first = true;
            break;
        }
        inner = line.s[j];
    }
    if (!first) return m;
    m.s_first = root(inner, line.s[j]);
    // Towards the last end.
    bool last = false;
    inner = line.s_min;
    std::size_t q = kmin;
    for (; q < n; ++q) {
        if (line.b[q] >= bm) {
            last = true;
            break;
        }
        inner = line.s[q];
    }
    if (!last) return m;
    m.s_last = root(inner, line.s[q]);
    m.first = line.point_at(m.s_first);
    m.last = line.point_at(m.s_last);
    m.found = true;
    // I by Gauss-Legendre in theta, s = centre - half cos(theta), in 4 panels of 16 nodes.
    const double centre = 0.5 * (m.s_first + m.s_last), half = 0.5 * (m.s_last - m.s_first);
    struct nodes {
        std::vector<double> x, w;
    };
    static const nodes g16 = [] {  // the same constants for every line, made once
        nodes g;
        gauss_legendre(16, g.x, g.w);
        return g;
    }();
    const std::vector<double>& gx = g16.x;
    const std::vector<double>& gw = g16.w;
    const int panels = 4;
    double sum = 0.0;
    for (int p = 0; p < panels; ++p) {
        const double t0 = M_PI * p / panels, t1 = M_PI * (p + 1) / panels;
        for (std::size_t k = 0; k < gx.size(); ++k) {
            const double th = 0.5 * (t0 + t1) + 0.5 * (t1 - t0) * gx[k];
            const double b = strength_at(line, field, centre - half * std::cos(th));
            const double f = std::sqrt(std::max(0.0, 1.0 - b / bm));
            sum += 0.5 * (t1 - t0) * gw[k] * f * half * std::sin(th);
        }
    }
    m.i = sum;
    return m;
}

double mcilwain_l(double i, double bm, double b0) {
    const double x = i * i * i * bm / b0;
    const double c = std::cbrt(x);
    const double f = 1.0 + 1.35047 * c + 0.465376 * c * c + 0.0475455 * x;
    return std::cbrt(b0 / bm * f);
}

invariants compute_invariants(const field_at& field, const double point[3], double pitch_deg,
                              const std::array<double, 3>& axis, double b0, const drift_shell_settings& settings,
                              bool with_lstar) {
    invariants v;
    v.lm = v.lstar = nan_value;
    const tight_line line = trace_tight_line(field, point, settings.trace);
    line_trace_settings on_sphere = settings.trace;  // the drift shell's lines, for the flux through r0
    on_sphere.above = nullptr;
    on_sphere.tolerance = std::max(settings.trace.tolerance, settings.shell_tolerance);
    if (!line.closed()) {
        v.flags |= line_not_closed;
        v.b_eq = v.bm = v.i = nan_value;
        return v;
    }
    v.b_eq = line.b_min;
    const double sa = std::sin(pitch_deg * M_PI / 180.0);
    v.bm = pitch_deg >= 90.0 ? line.b_min : line.b_min / (sa * sa);
    v.mirror = mirror_points(line, v.bm, field);
    if (!v.mirror.found) {
        v.flags |= mirror_not_found;
        v.i = nan_value;
        return v;
    }
    v.i = v.mirror.i;
    v.lm = mcilwain_l(v.i, v.bm, b0);
    if (!with_lstar) return v;

    // The magnetic frame: e1, e2 in the dipole's equatorial plane, a its axis.
    double a[3] = {axis[0], axis[1], axis[2]};
    const double an = norm3(a);
    for (double& c : a) c /= an;
    double e1[3] = {1.0, 0.0, 0.0};
    if (std::fabs(a[0]) > 0.9) e1[0] = 0.0, e1[1] = 1.0;
    const double d = e1[0] * a[0] + e1[1] * a[1] + e1[2] * a[2];
    for (int k = 0; k < 3; ++k) e1[k] -= d * a[k];
    const double n1 = norm3(e1);
    for (double& c : e1) c /= n1;
    const double e2[3] = {a[1] * e1[2] - a[2] * e1[1], a[2] * e1[0] - a[0] * e1[2], a[0] * e1[1] - a[1] * e1[0]};

    // How far a line at equatorial distance r in sector phi is from the shell: I - I0 where the
    // line reaches Bm, else -(Bmin / Bm - 1) r (continuous at Bmin = Bm); open: no value.
    struct shell_line {
        bool closed = false;
        double g = 0.0;
        std::array<double, 3> north{};
    };
    auto shell_at = [&](double r, double phi) {
        shell_line out;
        const double p[3] = {r * (std::cos(phi) * e1[0] + std::sin(phi) * e2[0]),
                             r * (std::cos(phi) * e1[1] + std::sin(phi) * e2[1]),
                             r * (std::cos(phi) * e1[2] + std::sin(phi) * e2[2])};
        const tight_line l = trace_tight_line(field, p, on_sphere);
        if (!l.closed()) return out;
        out.closed = true;
        const std::array<double, 3> f = {l.x.front(), l.y.front(), l.z.front()};
        const std::array<double, 3> b = {l.x.back(), l.y.back(), l.z.back()};
        const double hf = f[0] * a[0] + f[1] * a[1] + f[2] * a[2];
        out.north = hf > 0 ? f : b;
        if (l.b_min < v.bm) {
            out.g = mirror_points(l, v.bm, field).i - v.i;
        } else {
            out.g = -(l.b_min / v.bm - 1.0) * r - v.i;
        }
        return out;
    };

    const double r_guess = std::clamp(norm3(line.p_min.data()), settings.r_min, settings.r_max);
    std::vector<double> phis, thetas;
    v.shell_r.assign(static_cast<std::size_t>(settings.sectors), nan_value);
    double guess = r_guess, fallback = r_guess, slope = nan_value;
    for (int k = 0; k < settings.sectors; ++k) {
        const double phi = 2.0 * M_PI * k / settings.sectors;
        // A bracket: g < 0 at lo, g > 0 at hi, stepping out from the guess (the previous sectors'
        // distances extrapolated), first by 1.5 times the Newton step of the previous sector's slope
        // (0.5 % without one), the step doubled each time.
        double lo = guess, hi = guess;
        shell_line at_lo = shell_at(lo, phi), at_hi = at_lo;
        if (!at_lo.closed && fallback != guess) {  // the extrapolated guess on an open line
            lo = hi = fallback;
            at_lo = at_hi = shell_at(lo, phi);
        }
        double widen = 0.005;
        if (at_lo.closed && slope > 0.0) widen = std::clamp(1.5 * std::fabs(at_lo.g) / (slope * lo), 1e-5, 0.1);
        widen += 1.0;
        bool ok = at_lo.closed;
        if (ok && at_lo.g > 0) {
            while (ok && at_lo.g > 0) {
                hi = lo;
                at_hi = at_lo;
                lo /= widen;
                widen = std::min(1.0 + 2.0 * (widen - 1.0), 1.1);
                if (lo < settings.r_min) ok = false;
                else at_lo = shell_at(lo, phi);
                if (!at_lo.closed) ok = false;
            }
        } else if (ok) {
            while (ok && at_hi.g < 0) {
                lo = hi;
                at_lo = at_hi;
                hi *= widen;
                widen = std::min(1.0 + 2.0 * (widen - 1.0), 1.1);
                if (hi > settings.r_max) ok = false;
                else at_hi = shell_at(hi, phi);
                if (!at_hi.closed) {
                    v.flags |= shell_open;
                    ok = false;
                }
            }
        } else {
            v.flags |= shell_open;
        }
        if (!ok) {
            v.flags |= shell_not_found;
            continue;
        }
        if (at_lo.g == 0.0) at_hi = at_lo, hi = lo;
        if (hi > lo) slope = (at_hi.g - at_lo.g) / (hi - lo);
        // Illinois (regula falsi with halving of the stale end) to shell_r_tolerance of r.
        double glo = at_lo.g, ghi = at_hi.g;
        shell_line best = std::fabs(glo) < std::fabs(ghi) ? at_lo : at_hi;
        double r_best = std::fabs(glo) < std::fabs(ghi) ? lo : hi;
        int side = 0;
        for (int it = 0; it < 100 && hi - lo > settings.shell_r_tolerance * hi && best.g != 0.0; ++it) {
            double r = (lo * ghi - hi * glo) / (ghi - glo);
            if (!(r > lo && r < hi)) r = 0.5 * (lo + hi);
            const shell_line m = shell_at(r, phi);
            if (!m.closed) {
                v.flags |= shell_open;
                break;
            }
            if (std::fabs(m.g) <= std::fabs(best.g)) best = m, r_best = r;
            if (m.g < 0) {
                lo = r, glo = m.g;
                if (side == -1) ghi *= 0.5;
                side = -1;
            } else {
                hi = r, ghi = m.g;
                if (side == +1) glo *= 0.5;
                side = +1;
            }
        }
        v.shell_r[static_cast<std::size_t>(k)] = r_best;
        // The next sector's guess: the line through this root and the previous sector's.
        const double prev = k > 0 ? v.shell_r[static_cast<std::size_t>(k - 1)] : nan_value;
        fallback = r_best;
        guess = std::isfinite(prev) ? std::clamp(2.0 * r_best - prev, settings.r_min, settings.r_max) : r_best;
        const std::array<double, 3>& f = best.north;
        const double fr = norm3(f.data());
        const double c1 = (f[0] * e1[0] + f[1] * e1[1] + f[2] * e1[2]) / fr;
        const double c2 = (f[0] * e2[0] + f[1] * e2[1] + f[2] * e2[2]) / fr;
        const double c3 = (f[0] * a[0] + f[1] * a[1] + f[2] * a[2]) / fr;
        phis.push_back(std::atan2(c2, c1));
        thetas.push_back(std::acos(std::clamp(c3, -1.0, 1.0)));
    }
    if (v.flags & (shell_open | shell_not_found)) return v;

    // The flux inside the footprints: in the meridian of each footpoint, |B_r| r0^2 sin(theta) from 0
    // to its colatitude (Gauss-Legendre), then trapezoids around the curve in local time.
    const double r0 = settings.trace.r0;
    std::vector<double> gx, gw;
    gauss_legendre(settings.theta_nodes, gx, gw);
    std::vector<std::size_t> order(phis.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) { return phis[p] < phis[q]; });
    std::vector<double> cap(order.size());
    for (std::size_t o = 0; o < order.size(); ++o) {
        const double phi = phis[order[o]], tf = thetas[order[o]];
        double sum = 0.0;
        for (std::size_t k = 0; k < gx.size(); ++k) {
            const double th = 0.5 * tf * (1.0 + gx[k]);
            const double u[3] = {std::sin(th) * std::cos(phi), std::sin(th) * std::sin(phi), std::cos(th)};
            double p[3], b[3];
            for (int c = 0; c < 3; ++c) p[c] = r0 * (u[0] * e1[c] + u[1] * e2[c] + u[2] * a[c]);
            if (!field(p, b)) return v.flags |= shell_not_found, v;
            const double br = (b[0] * p[0] + b[1] * p[1] + b[2] * p[2]) / r0;
            sum += 0.5 * tf * gw[k] * br * r0 * r0 * std::sin(th);
        }
        cap[o] = sum;
    }
    double flux = 0.0;
    for (std::size_t o = 0; o < order.size(); ++o) {
        const std::size_t next = (o + 1) % order.size();
        double dphi = phis[order[next]] - phis[order[o]];
        if (next == 0) dphi += 2.0 * M_PI;
        flux += 0.5 * (cap[o] + cap[next]) * dphi;
    }
    v.flux = std::fabs(flux);
    v.lstar = 2.0 * M_PI * b0 / v.flux;
    return v;
}

}  // namespace norvane
