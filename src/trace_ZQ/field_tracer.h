// Field-line tracer that carries its own step factor: the integrator of the run (rhand_zq, step_zq,
// trace_zq) on a grid record of the caller's, with no process-wide state. Any number of tracers may
// trace side by side on one grid, each in its own thread.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "read_3d_grid.h"

namespace norvane {

// The field direction at a point as the integrator uses it: the components and the magnitude that
// the step factor is divided by.
struct field_direction {
    float bx = 0.0f, by = 0.0f, bz = 0.0f, b = 0.0f;
};

// Direction of the field vector (bx, by, bz).
// Returned: d  the components and b = sqrt(bx*bx + by*by + bz*bz)
//           (function value) false when the field has no direction: zero magnitude, or a component
//           that is not a finite number
// Notes:    Where the squares overflow but every component is finite, the components are first
//           scaled by a power of two (exact), so that r = b*(ds3/|b|) comes out with the bits the
//           unscaled field would give; everywhere else nothing is scaled.
inline bool direction_of(float bx, float by, float bz, field_direction& d) {
    const float b = std::sqrt(bx * bx + by * by + bz * bz);
    if (b > 0.0f && b <= FLT_MAX) [[likely]] {
        d = {bx, by, bz, b};
        return true;
    }
    if (!(b > FLT_MAX) || !std::isfinite(bx) || !std::isfinite(by) || !std::isfinite(bz)) return false;
    int e = 0;
    std::frexp(std::max({std::fabs(bx), std::fabs(by), std::fabs(bz)}), &e);
    const float sx = std::ldexp(bx, -e), sy = std::ldexp(by, -e), sz = std::ldexp(bz, -e);
    d = {sx, sy, sz, std::sqrt(sx * sx + sy * sy + sz * sz)};
    return true;
}

// The offset that the probe at a seed gives to the previous radius: -0.01 when the seed vector and
// the field direction scaled by ds3 point apart (x*r1 + y*r2 + z*r3 < 0), else +0.01.
inline float probe_offset(float x, float y, float z, const field_direction& d, float ds3) {
    const float f = ds3 / d.b;
    const float r1 = d.bx * f, r2 = d.by * f, r3 = d.bz * f;
    return (x * r1 + y * r2 + z * r3 < 0.0f) ? -0.01f : 0.01f;
}

// What the last trace of a tracer did, for callers that chain traces as the run does.
struct trace_facts {
    bool probe_ok = false;   // the seed has a field direction (else no point was stored)
    field_direction probe;   // the field direction at the seed
    float ad = 0.0f;         // the offset the probe gave
    bool stepped = false;    // at least one step attempt was made (ds3 then holds its factor)
};

// How a tracer evaluates the field between the nodes: tent, the run's weighted mean within the
// interpolation radius (give_model_b); trilinear, the eight nodes around the point
// (give_model_b_trilinear, which does not use the radius).
enum class field_interpolation { tent, trilinear };

// Traces field lines through a grid record with the run's arithmetic.
class field_tracer {
public:
    field_tracer(const dim_grid_rec& grid, float rint,
                 field_interpolation interpolation = field_interpolation::tent) noexcept
        : grid_(&grid),
          rint_(rint),
          interpolation_(interpolation),
          field_(interpolation == field_interpolation::tent ? static_cast<field_function>(&give_model_b)
                                                            : &trilinear_with_radius) {}

    // The field at a point with the tracer's interpolation (iout as give_model_b's). One call, as
    // before the choice existed, so that the integrator's steps are compiled as they were.
    void field(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
        field_(*grid_, rint_, x, y, z, bx, by, bz, iout);
    }

    // Step factor handed from step_zq to rhand_zq; trace reads it once, for the probe at the seed,
    // and leaves the factor of its last step attempt.
    float ds3 = 0.0f;

    // Displacement (B/|B|)*ds3 at a point; iout = 1 where the point has no field (r1, r2, r3 then
    // keep their values) or the field has no direction. Inlined into each of step_zq's five calls,
    // whatever the compiler's size estimate of the field call.
    [[gnu::always_inline]] void rhand_zq(float x, float y, float z, float& r1, float& r2, float& r3, std::int32_t& iout) {
        float bx = 0.0f, by = 0.0f, bz = 0.0f;
        iout = 0;
        field(x, y, z, bx, by, bz, iout);
        if (iout == 1) return;
        field_direction d;
        if (!direction_of(bx, by, bz, d)) [[unlikely]] {
            iout = 1;
            return;
        }
        const float f = ds3 / d.b;
        r1 = d.bx * f;
        r2 = d.by * f;
        r3 = d.bz * f;
    }

    // One adaptive Runge-Kutta-Merson step (see step_zq in trace_zq.h).
    void step_zq(float& x, float& y, float& z, float& ds, float errin, std::int32_t& iout) {
        float r11 = 0.0f, r12 = 0.0f, r13 = 0.0f;
        float r21 = 0.0f, r22 = 0.0f, r23 = 0.0f;
        float r31 = 0.0f, r32 = 0.0f, r33 = 0.0f;
        float r41 = 0.0f, r42 = 0.0f, r43 = 0.0f;
        float r51 = 0.0f, r52 = 0.0f, r53 = 0.0f;
        for (;;) {
            ds3 = -(ds / 3.0f);
            rhand_zq(x, y, z, r11, r12, r13, iout);
            if (iout == 1) return;
            rhand_zq(x + r11, y + r12, z + r13, r21, r22, r23, iout);
            if (iout == 1) return;
            rhand_zq(x + 0.5f * (r11 + r21), y + 0.5f * (r12 + r22), z + 0.5f * (r13 + r23), r31, r32, r33, iout);
            if (iout == 1) return;
            rhand_zq(x + 0.375f * (r11 + 3.0f * r31), y + 0.375f * (r12 + 3.0f * r32),
                     z + 0.375f * (r13 + 3.0f * r33), r41, r42, r43, iout);
            if (iout == 1) return;
            rhand_zq(x + 1.5f * (r11 - 3.0f * r31 + 4.0f * r41), y + 1.5f * (r12 - 3.0f * r32 + 4.0f * r42),
                     z + 1.5f * (r13 - 3.0f * r33 + 4.0f * r43), r51, r52, r53, iout);
            if (iout == 1) return;

            const float errcur = std::fabs(r11 - 4.5f * r31 + 4.0f * r41 - 0.5f * r51) +
                                 std::fabs(r12 - 4.5f * r32 + 4.0f * r42 - 0.5f * r52) +
                                 std::fabs(r13 - 4.5f * r33 + 4.0f * r43 - 0.5f * r53);
            if (errcur < errin) {
                x = x + 0.5f * (r11 + 4.0f * r41 + r51);
                y = y + 0.5f * (r12 + 4.0f * r42 + r52);
                z = z + 0.5f * (r13 + 4.0f * r43 + r53);
                if (errcur < 0.04f * errin && std::fabs(ds) < 1.33f) ds = 1.5f * ds;
                return;
            }
            ds = 0.5f * ds;
        }
    }

    // Traces one line from a seed in sense dir (+1 against the field, -1 along it) and hands its
    // points, seed first, to store(n, x, y, z) with n = 0, 1, ...
    // Returned: (function value) the number of points stored, 0 to max_points
    // Notes:    The stops of trace_zq; max_points takes the place of its 999. The probe at the seed
    //           scales the field direction by the tracer's ds3 as it stands; last_trace() tells
    //           what the probe found and whether a step attempt was made.
    template <class Store>
    std::int32_t trace(float xi, float yi, float zi, float dir, float r0, std::int32_t max_points, Store&& store) {
        const float err = 1e-4f;
        facts_ = trace_facts{};
        std::int32_t l = 0;
        float ds = 0.5f * dir;
        float x = xi, y = yi, z = zi;
        std::int32_t iout = 0;

        float bx = 0.0f, by = 0.0f, bz = 0.0f;
        field(x, y, z, bx, by, bz, iout);
        if (iout == 1 || !direction_of(bx, by, bz, facts_.probe)) return 0;
        facts_.probe_ok = true;
        facts_.ad = probe_offset(x, y, z, facts_.probe, ds3);
        float rr = std::sqrt(x * x + y * y + z * z) + facts_.ad;

        for (;;) {
            l = l + 1;
            if (l > max_points) return max_points;
            store(l - 1, x, y, z);
            const float r = std::sqrt(x * x + y * y + z * z);
            if (r < r0 && r < rr) return l;
            if (r < rr && r <= 5.0f) {
                if (r >= 3.0f) {
                    ds = dir;
                } else {
                    const float fc = (r - r0 < 0.05f) ? 0.05f : 0.2f;
                    ds = dir * fc * (r - r0 + 0.2f);
                }
            }
            facts_.stepped = true;
            step_zq(x, y, z, ds, err, iout);
            if (iout == 1) return l;
            rr = r;
        }
    }

    // trace_zq's form: points 1..l in xx, yy, zz[0 .. l-1], at most 999.
    void trace_zq(float xi, float yi, float zi, float dir, float r0, std::array<float, 1000>& xx,
                  std::array<float, 1000>& yy, std::array<float, 1000>& zz, std::int32_t& l) {
        l = trace(xi, yi, zi, dir, r0, 999, [&](std::int32_t n, float x, float y, float z) {
            const auto k = static_cast<std::size_t>(n);
            xx[k] = x;
            yy[k] = y;
            zz[k] = z;
        });
    }

    const trace_facts& last_trace() const { return facts_; }
    const dim_grid_rec& grid() const { return *grid_; }
    float rint() const { return rint_; }
    field_interpolation interpolation() const { return interpolation_; }

private:
    using field_function = void (*)(const dim_grid_rec&, float, float, float, float, float&, float&, float&,
                                    std::int32_t&);
    static void trilinear_with_radius(const dim_grid_rec& g, float, float x, float y, float z, float& bx, float& by,
                                      float& bz, std::int32_t& iout) {
        give_model_b_trilinear(g, x, y, z, bx, by, bz, iout);
    }

    const dim_grid_rec* grid_;
    float rint_;
    field_interpolation interpolation_;
    field_function field_;
    trace_facts facts_;
};

}  // namespace norvane
