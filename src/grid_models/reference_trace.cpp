// Reference field lines: Dormand-Prince 5(4) on the unit tangent of an analytic field, in double.
#include "reference_trace.h"

#include <algorithm>
#include <cmath>

namespace norvane {

namespace {

// Dormand-Prince 5(4) coefficients (Dormand and Prince 1980): stages a, fifth-order weights b5,
// fourth-order weights b4 (its seventh stage is the tangent at the fifth-order point). The field
// does not depend on the arc length, so the nodes c are not needed.
constexpr double a21 = 1.0 / 5;
constexpr double a31 = 3.0 / 40, a32 = 9.0 / 40;
constexpr double a41 = 44.0 / 45, a42 = -56.0 / 15, a43 = 32.0 / 9;
constexpr double a51 = 19372.0 / 6561, a52 = -25360.0 / 2187, a53 = 64448.0 / 6561, a54 = -212.0 / 729;
constexpr double a61 = 9017.0 / 3168, a62 = -355.0 / 33, a63 = 46732.0 / 5247, a64 = 49.0 / 176,
                 a65 = -5103.0 / 18656;
constexpr double b51 = 35.0 / 384, b53 = 500.0 / 1113, b54 = 125.0 / 192, b55 = -2187.0 / 6784, b56 = 11.0 / 84;
constexpr double b41 = 5179.0 / 57600, b43 = 7571.0 / 16695, b44 = 393.0 / 640, b45 = -92097.0 / 339200,
                 b46 = 187.0 / 2100, b47 = 1.0 / 40;
constexpr double null_field_nT = 1e-12;  // a field below this has no direction

struct stepper {
    const reference_field& field;
    double sense;
    bool null = false;

    // Unit tangent at p; sets `null` where the field vanishes.
    void tangent(const double p[3], double t[3]) {
        double b[3];
        field(p, b);
        const double m = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        if (!(m > null_field_nT)) {
            null = true;
            t[0] = t[1] = t[2] = 0.0;
            return;
        }
        for (int i = 0; i < 3; ++i) t[i] = sense * b[i] / m;
    }

    // One step of length h from y (tangent k1 there): the fifth-order point y5 and the error estimate.
    double step(const double y[3], const double k1[3], double h, double y5[3]) {
        double k2[3], k3[3], k4[3], k5[3], k6[3], k7[3], q[3];
        for (int i = 0; i < 3; ++i) q[i] = y[i] + h * a21 * k1[i];
        tangent(q, k2);
        for (int i = 0; i < 3; ++i) q[i] = y[i] + h * (a31 * k1[i] + a32 * k2[i]);
        tangent(q, k3);
        for (int i = 0; i < 3; ++i) q[i] = y[i] + h * (a41 * k1[i] + a42 * k2[i] + a43 * k3[i]);
        tangent(q, k4);
        for (int i = 0; i < 3; ++i) q[i] = y[i] + h * (a51 * k1[i] + a52 * k2[i] + a53 * k3[i] + a54 * k4[i]);
        tangent(q, k5);
        for (int i = 0; i < 3; ++i)
            q[i] = y[i] + h * (a61 * k1[i] + a62 * k2[i] + a63 * k3[i] + a64 * k4[i] + a65 * k5[i]);
        tangent(q, k6);
        for (int i = 0; i < 3; ++i)
            y5[i] = y[i] + h * (b51 * k1[i] + b53 * k3[i] + b54 * k4[i] + b55 * k5[i] + b56 * k6[i]);
        tangent(y5, k7);
        double err = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double y4 = y[i] + h * (b41 * k1[i] + b43 * k3[i] + b44 * k4[i] + b45 * k5[i] + b46 * k6[i] +
                                          b47 * k7[i]);
            err = std::max(err, std::fabs(y5[i] - y4));
        }
        return err;
    }
};

double radius(const double p[3]) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

bool in_box(const double p[3], const reference_settings& s) {
    for (int i = 0; i < 3; ++i) {
        if (!(p[i] >= s.box_low && p[i] <= s.box_high)) return false;
    }
    return true;
}

}  // namespace

reference_half trace_reference(const reference_field& field, const double seed[3], double sense,
                               const reference_settings& s) {
    reference_half out;
    double y[3] = {seed[0], seed[1], seed[2]};
    std::copy(y, y + 3, out.p);
    if (radius(y) < s.r0) {
        out.end = reference_end::inner_sphere;
        return out;
    }
    if (!in_box(y, s)) {
        out.end = reference_end::left_box;
        return out;
    }
    stepper st{field, sense};
    double k1[3];
    st.tangent(y, k1);
    double h = 0.01;
    constexpr double h_max = 0.5;  // Earth radii: no step jumps over the sphere or a thin sheet
    while (out.length < s.max_length) {
        if (st.null) {
            out.end = reference_end::field_null;
            std::copy(y, y + 3, out.p);
            return out;
        }
        double y5[3];
        st.null = false;
        const double err = st.step(y, k1, h, y5);
        if (st.null) {
            // A stage met a null: shorter steps first, a null at y itself ends the line.
            st.null = false;
            if (h < 1e-9) {
                out.end = reference_end::field_null;
                std::copy(y, y + 3, out.p);
                return out;
            }
            h *= 0.25;
            continue;
        }
        if (err > s.tolerance) {
            h *= std::max(0.1, 0.9 * std::pow(s.tolerance / err, 0.2));
            continue;
        }
        if (radius(y5) < s.r0) {
            // The end on the sphere: bisection on the length of this step, each trial its own
            // fifth-order step from y (shorter than the accepted one, so no less accurate).
            double lo = 0.0, hi = h, p[3];
            std::copy(y5, y5 + 3, p);
            for (int it = 0; it < 200; ++it) {
                const double mid = 0.5 * (lo + hi);
                st.step(y, k1, mid, p);
                const double r = radius(p);
                if (std::fabs(r - s.r0) <= s.crossing_tolerance) break;
                (r < s.r0 ? hi : lo) = mid;
            }
            out.end = reference_end::inner_sphere;
            std::copy(p, p + 3, out.p);
            out.length += 0.5 * (lo + hi);
            ++out.steps;
            return out;
        }
        if (!in_box(y5, s)) {
            out.end = reference_end::left_box;
            std::copy(y5, y5 + 3, out.p);
            out.length += h;
            ++out.steps;
            return out;
        }
        std::copy(y5, y5 + 3, y);
        out.length += h;
        ++out.steps;
        st.tangent(y, k1);
        const double grow = err > 0.0 ? 0.9 * std::pow(s.tolerance / err, 0.2) : 5.0;
        h = std::min(h_max, h * std::clamp(grow, 0.2, 5.0));
    }
    out.end = reference_end::length_limit;
    std::copy(y, y + 3, out.p);
    return out;
}

}  // namespace norvane
