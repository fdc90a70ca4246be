// The run's integrator as a step state (trace_steps): the Runge-Kutta-Merson steps of trace_zq
// and step_zq that pause wherever they need the field, and the facts of a trace (why a half ended,
// the probe at the seed, the field at a point). field_tracer.h drives it one point at a time.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "read_3d_grid.h"

namespace norvane {

// Why a half line ended. The codes are those of the outputs (CSV names, VTK integers).
enum class half_end : std::int32_t {
    reached_r0 = 0,   // came down inside the inner sphere
    left_grid = 1,    // the field was wanted at a point on or outside the faces of the grid's box
    no_field = 2,     // the field was wanted at a point inside the box where the grid gives none
    point_limit = 3,  // the half holds max_points points and would go on
    field_null = 4,   // the grid gives a field without a direction (zero, or not finite)
    not_traced = 5    // the half was not traced (its sense not asked for, or the seed not traced)
};
inline constexpr std::string_view half_end_names[] = {"reached_r0", "left_grid", "no_field",
                                                      "point_limit", "field_null", "not_traced"};
inline std::string_view half_end_name(half_end e) { return half_end_names[static_cast<std::size_t>(e)]; }

// Whether a point lies on or outside the faces of the grid's box (a NaN coordinate does).
// A grid with a mesh: whether the point lies in none of its cells.
inline bool outside_box(const dim_grid_rec& g, float x, float y, float z) {
    if (g.mesh) return outside_mesh(g, x, y, z);
    return !(x > g.x1 && x < g.x2 && y > g.y1 && y < g.y2 && z > g.z1 && z < g.z2);
}

// The end of a half that stopped where the grid gave no field at (x, y, z): left_grid outside the
// grid's box, no_field inside it; any other end as it is.
inline half_end end_on_grid(const dim_grid_rec& g, half_end e, float x, float y, float z) {
    return e == half_end::no_field && outside_box(g, x, y, z) ? half_end::left_grid : e;
}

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

// The displacement (B/|B|)*ds3 that rhand_zq gives for the field (bx, by, bz) found with flag
// iout (give_model_b's): false where there is no field or it has no direction (r1, r2, r3 then
// untouched).
[[gnu::always_inline]] inline bool displacement(float bx, float by, float bz, std::int32_t iout, float ds3, float& r1,
                                                float& r2, float& r3) {
    field_direction d;
    if (iout == 1 || !direction_of(bx, by, bz, d)) [[unlikely]] return false;
    const float f = ds3 / d.b;
    r1 = d.bx * f;
    r2 = d.by * f;
    r3 = d.bz * f;
    return true;
}

// The field at one point as an evaluation left it: iout 1 where there is none (bx, by, bz then
// meaningless).
struct point_field {
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 1;
};

// The integrator of the run as a step state: a trace (trace_zq's loop with step_zq's adaptive
// Runge-Kutta-Merson steps) or a single step, that pauses wherever it needs the field and goes on
// when it is handed the field there. Whoever drives it chooses how the field is evaluated: one
// point at a time (field_tracer), or the pending points of several traces in one batched pass.
//
// A sink receives what the trace finds, in order: sink.point(n, x, y, z) for point n (from 0) as it
// is stored, and sink.field(n, f) with the field at point n once it is known. Every stored point's
// field is handed on except that of a point where the trace stopped before evaluating there (the
// inner sphere; the last point of a trace cut at max_points is handed on).
//
// The field at a point is asked for once: the probe at the seed serves as the first stage of the
// first step, and a rejected attempt restarts from the field it found at its start point. The field
// is a function of the point alone, so this changes no result.
class trace_steps {
public:
    // Starts a trace from (xi, yi, zi) in sense dir (+1 against the field, -1 along it), storing at
    // most max_points points; the probe at the seed scales the field direction by ds3.
    void start(float xi, float yi, float zi, float dir, float r0, std::int32_t max_points, float ds3) {
        mode_ = mode::trace;
        dir_ = dir;
        r0_ = r0;
        ds3_ = ds3;
        max_points_ = max_points;
        facts_ = trace_facts{};
        l_ = 0;
        ds_ = 0.5f * dir;
        errin_ = 1e-4f;
        rr_ = 0.0f;
        failed_ = false;
        reported_ = true;
        end_ = half_end::not_traced;
        x_ = xi;
        y_ = yi;
        z_ = zi;
        here_known_ = false;
        ask(x_, y_, z_, stage::probe);
    }

    // Starts one step of step_zq from (x, y, z) with step ds and tolerance errin.
    void start_step(float x, float y, float z, float ds, float errin, float ds3) {
        mode_ = mode::step;
        ds3_ = ds3;
        ds_ = ds;
        errin_ = errin;
        x_ = x;
        y_ = y;
        z_ = z;
        failed_ = false;
        here_known_ = false;
        reported_ = true;
        l_ = 1;
        begin_attempt();
    }

    bool done() const { return stage_ == stage::done; }
    // The point whose field is wanted next (while not done).
    float px = 0.0f, py = 0.0f, pz = 0.0f;

    // Hands on the field (bx, by, bz) at the pending point with give_model_b's flag iout, and runs to
    // the next point whose field is wanted, or to the end.
    template <class Sink>
    void resume(float bx, float by, float bz, std::int32_t iout, Sink& sink) {
        const point_field f{bx, by, bz, iout};
        switch (stage_) {
            case stage::probe:
                if (iout == 1 || !direction_of(bx, by, bz, facts_.probe)) {
                    stopped(iout == 1 ? half_end::no_field : half_end::field_null, x_, y_, z_);
                    return finish(0);
                }
                facts_.probe_ok = true;
                facts_.ad = probe_offset(x_, y_, z_, facts_.probe, ds3_);
                rr_ = std::sqrt(x_ * x_ + y_ * y_ + z_ * z_) + facts_.ad;
                here_ = f;
                here_known_ = true;
                return next_point(sink);
            case stage::k1:
                here_ = f;
                here_known_ = true;
                return first_stage(sink);
            default:
                return later_stage(f, sink);
        }
    }

    // After a trace: the points stored, what it did, the step factor of its last attempt.
    std::int32_t points() const { return l_; }
    const trace_facts& facts() const { return facts_; }
    float ds3() const { return ds3_; }
    // After a step: where it went (unmoved when it failed), the step for the next call, and whether
    // a stage found no field.
    float x() const { return x_; }
    float y() const { return y_; }
    float z() const { return z_; }
    float ds() const { return ds_; }
    bool failed() const { return failed_; }
    // Why the trace ended (no_field wherever the grid gave none: end_on_grid tells whether the
    // point lay outside the grid), and the point whose field ended it (probe or stage).
    half_end end() const { return end_; }
    float end_x() const { return end_x_; }
    float end_y() const { return end_y_; }
    float end_z() const { return end_z_; }

private:
    enum class stage { probe, k1, k2, k3, k4, k5, done };
    enum class mode { trace, step };

    void ask(float x, float y, float z, stage s) {
        px = x;
        py = y;
        pz = z;
        stage_ = s;
    }
    void finish(std::int32_t n) {
        l_ = n;
        stage_ = stage::done;
    }
    void stopped(half_end e, float x, float y, float z) {
        end_ = e;
        end_x_ = x;
        end_y_ = y;
        end_z_ = z;
    }

    // The head of the trace's loop: the point stored, the stops, the step near the inner sphere.
    template <class Sink>
    void next_point(Sink& sink) {
        l_ = l_ + 1;
        if (l_ > max_points_) {
            stopped(half_end::point_limit, x_, y_, z_);
            return finish(max_points_);
        }
        sink.point(l_ - 1, x_, y_, z_);
        reported_ = false;
        if (here_known_) report(sink);
        const float r = std::sqrt(x_ * x_ + y_ * y_ + z_ * z_);
        if (r < r0_ && r < rr_) {
            stopped(half_end::reached_r0, x_, y_, z_);
            return finish(l_);
        }
        if (r < rr_ && r <= 5.0f) {
            if (r >= 3.0f) {
                ds_ = dir_;
            } else {
                const float fc = (r - r0_ < 0.05f) ? 0.05f : 0.2f;
                ds_ = dir_ * fc * (r - r0_ + 0.2f);
            }
        }
        r_ = r;
        facts_.stepped = true;
        begin_attempt(sink);
    }

    // An attempt of step_zq: its factor, then the first stage at the start point.
    template <class Sink>
    void begin_attempt(Sink& sink) {
        ds3_ = -(ds_ / 3.0f);
        if (here_known_) return first_stage(sink);
        ask(x_, y_, z_, stage::k1);
    }
    void begin_attempt() {
        ds3_ = -(ds_ / 3.0f);
        ask(x_, y_, z_, stage::k1);
    }

    // The field at the last stored point, handed on once.
    template <class Sink>
    void report(Sink& sink) {
        sink.field(l_ - 1, here_);
        reported_ = true;
    }

    template <class Sink>
    void first_stage(Sink& sink) {
        if (!reported_) report(sink);
        if (!displacement(here_.bx, here_.by, here_.bz, here_.iout, ds3_, r11, r12, r13)) return fail(here_, x_, y_, z_);
        ask(x_ + r11, y_ + r12, z_ + r13, stage::k2);
    }

    // A stage found no field (or one without direction) at (x, y, z): the trace ends at its last
    // point, the step fails unmoved.
    void fail(const point_field& f, float x, float y, float z) {
        stopped(f.iout == 1 ? half_end::no_field : half_end::field_null, x, y, z);
        failed_ = true;
        finish(l_);
    }

    template <class Sink>
    void later_stage(const point_field& f, Sink& sink) {
        const float x = x_, y = y_, z = z_;
        switch (stage_) {
            case stage::k2:
                if (!displacement(f.bx, f.by, f.bz, f.iout, ds3_, r21, r22, r23)) return fail(f, px, py, pz);
                return ask(x + 0.5f * (r11 + r21), y + 0.5f * (r12 + r22), z + 0.5f * (r13 + r23), stage::k3);
            case stage::k3:
                if (!displacement(f.bx, f.by, f.bz, f.iout, ds3_, r31, r32, r33)) return fail(f, px, py, pz);
                return ask(x + 0.375f * (r11 + 3.0f * r31), y + 0.375f * (r12 + 3.0f * r32),
                           z + 0.375f * (r13 + 3.0f * r33), stage::k4);
            case stage::k4:
                if (!displacement(f.bx, f.by, f.bz, f.iout, ds3_, r41, r42, r43)) return fail(f, px, py, pz);
                return ask(x + 1.5f * (r11 - 3.0f * r31 + 4.0f * r41), y + 1.5f * (r12 - 3.0f * r32 + 4.0f * r42),
                           z + 1.5f * (r13 - 3.0f * r33 + 4.0f * r43), stage::k5);
            case stage::k5: {
                if (!displacement(f.bx, f.by, f.bz, f.iout, ds3_, r51, r52, r53)) return fail(f, px, py, pz);
                const float errcur = std::fabs(r11 - 4.5f * r31 + 4.0f * r41 - 0.5f * r51) +
                                     std::fabs(r12 - 4.5f * r32 + 4.0f * r42 - 0.5f * r52) +
                                     std::fabs(r13 - 4.5f * r33 + 4.0f * r43 - 0.5f * r53);
                if (errcur < errin_) {
                    x_ = x + 0.5f * (r11 + 4.0f * r41 + r51);
                    y_ = y + 0.5f * (r12 + 4.0f * r42 + r52);
                    z_ = z + 0.5f * (r13 + 4.0f * r43 + r53);
                    if (errcur < 0.04f * errin_ && std::fabs(ds_) < 1.33f) ds_ = 1.5f * ds_;
                    here_known_ = false;
                    if (mode_ == mode::step) return finish(l_);
                    rr_ = r_;
                    return next_point(sink);
                }
                ds_ = 0.5f * ds_;
                return begin_attempt(sink);
            }
            default:
                return;
        }
    }

    mode mode_ = mode::trace;
    stage stage_ = stage::done;
    float dir_ = 0.0f, r0_ = 0.0f, ds3_ = 0.0f, errin_ = 1e-4f;
    std::int32_t max_points_ = 0, l_ = 0;
    float x_ = 0.0f, y_ = 0.0f, z_ = 0.0f, ds_ = 0.0f, rr_ = 0.0f, r_ = 0.0f;
    float r11 = 0.0f, r12 = 0.0f, r13 = 0.0f, r21 = 0.0f, r22 = 0.0f, r23 = 0.0f, r31 = 0.0f, r32 = 0.0f,
          r33 = 0.0f, r41 = 0.0f, r42 = 0.0f, r43 = 0.0f, r51 = 0.0f, r52 = 0.0f, r53 = 0.0f;
    bool here_known_ = false;  // here_ holds the field at (x_, y_, z_)
    bool reported_ = true;     // the field at the last stored point was handed on
    bool failed_ = false;
    half_end end_ = half_end::not_traced;
    float end_x_ = 0.0f, end_y_ = 0.0f, end_z_ = 0.0f;
    point_field here_;
    trace_facts facts_;
};

}  // namespace norvane
