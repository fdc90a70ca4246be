// Where a half line crosses the inner sphere, found on the integrator's own step.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "trace_seed.h"

namespace norvane {

namespace {

struct no_sink {
    void point(std::int32_t, float, float, float) {}
    void field(std::int32_t, const point_field&) {}
};

// One step of step_zq's Runge-Kutta-Merson scheme from (x, y, z) with step ds, every attempt
// accepted (the tolerance is the largest float), the field at the start point given.
// Returned: e  the end of the step
//           (function value) false where a stage finds no field or a field without direction
bool step_end(const field_tracer& tracer, float x, float y, float z, float ds, const point_field& at_start,
              float e[3]) {
    trace_steps m;
    m.start_step(x, y, z, ds, FLT_MAX, 0.0f);
    no_sink sink;
    bool first = true;
    while (!m.done()) {
        point_field f = at_start;
        if (!first) {
            f.iout = 0;
            tracer.field(m.px, m.py, m.pz, f.bx, f.by, f.bz, f.iout);
        }
        first = false;
        m.resume(f.bx, f.by, f.bz, f.iout, sink);
    }
    if (m.failed()) return false;
    e[0] = m.x();
    e[1] = m.y();
    e[2] = m.z();
    return true;
}

double radius(const float p[3]) {
    const double x = static_cast<double>(p[0]), y = static_cast<double>(p[1]), z = static_cast<double>(p[2]);
    return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

bool find_crossing(const field_tracer& tracer, const line_half& h, float dir, float r0, sphere_crossing& c) {
    if (h.n < 2) return false;
    const float p[3] = {h.before[0], h.before[1], h.before[2]};
    const float q[3] = {h.last[0], h.last[1], h.last[2]};
    if (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) < r0) return false;
    point_field at_p;
    at_p.iout = 0;
    tracer.field(p[0], p[1], p[2], at_p.bx, at_p.by, at_p.bz, at_p.iout);

    const double target = static_cast<double>(r0);
    // The radius of the step's end less r0, as a function of the step ds: positive at ds = 0.
    float best[3] = {p[0], p[1], p[2]};
    double best_g = radius(p) - target;
    float e[3];
    auto g_of = [&](float ds, double& g) {
        if (!step_end(tracer, p[0], p[1], p[2], ds, at_p, e)) return false;
        g = radius(e) - target;
        if (std::fabs(g) < std::fabs(best_g)) {
            best_g = g;
            best[0] = e[0], best[1] = e[1], best[2] = e[2];
        }
        return true;
    };

    // A bracket: from ds = 0 to a step longer than the chord to the end point, up to four times it.
    const float d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const float chord = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float lo = 0.0f, hi = dir * chord;
    double glo = best_g, ghi = 0.0;
    // The float radius of a point on the sphere is known to a few of its last bits.
    const double tolerance = 2.0 * static_cast<double>(FLT_EPSILON) * target;
    if (glo > tolerance) {
        bool bracketed = false;
        for (int i = 0; i < 3 && !bracketed; ++i, hi = 2.0f * hi) {
            if (!g_of(hi, ghi)) return false;
            bracketed = ghi <= 0.0;
            if (bracketed) break;
        }
        if (!bracketed) return false;
        // Regula falsi with the Illinois halving, on the float step.
        int side = 0;
        for (int it = 0; it < 60 && std::fabs(best_g) > tolerance; ++it) {
            float ds = static_cast<float>(static_cast<double>(hi) -
                                          ghi * (static_cast<double>(hi) - static_cast<double>(lo)) / (ghi - glo));
            const float a = std::fmin(lo, hi), b = std::fmax(lo, hi);
            if (!(ds > a && ds < b)) ds = 0.5f * (lo + hi);
            if (!(ds > a && ds < b)) break;  // lo and hi are neighbouring floats
            double g = 0.0;
            if (!g_of(ds, g)) return false;
            if (g > 0.0) {
                lo = ds;
                glo = g;
                if (side == 1) ghi *= 0.5;
                side = 1;
            } else {
                hi = ds;
                ghi = g;
                if (side == -1) glo *= 0.5;
                side = -1;
            }
        }
    }
    c.found = true;
    c.x = best[0];
    c.y = best[1];
    c.z = best[2];
    return true;
}

}  // namespace norvane
