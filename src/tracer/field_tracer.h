// Field-line tracer that carries its own step factor: the integrator of the run (rhand_zq, step_zq,
// trace_zq) on a grid record of the caller's, with no process-wide state. Any number of tracers may
// trace side by side on one grid, each in its own thread.
#pragma once

#include <array>
#include <cstdint>

#include "read_3d_grid.h"
#include "trace_steps.h"

namespace norvane {

// How a tracer evaluates the field between the nodes: tent, the run's weighted mean within the
// interpolation radius (give_model_b); trilinear, the eight nodes around the point
// (give_model_b_trilinear, which does not use the radius).
enum class field_interpolation { tent, trilinear };

class field_source;
// The field of a source (field_source.h) at a point, out of line for the tracer.
void source_field(const field_source& source, float x, float y, float z, float& bx, float& by, float& bz,
                  std::int32_t& iout);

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
    // A tracer of a field source's field (its interpolation and, where it splits, its internal
    // model); the source must outlive the tracer.
    explicit field_tracer(const field_source& source) noexcept;

    // The field at a point with the tracer's interpolation (iout as give_model_b's). One call, as
    // before the choice existed, so that the integrator's steps are compiled as they were.
    void field(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
        if (source_ != nullptr) [[unlikely]] return source_field(*source_, x, y, z, bx, by, bz, iout);
        field_(*grid_, rint_, x, y, z, bx, by, bz, iout);
    }

    // Step factor handed from step_zq to rhand_zq; trace reads it once, for the probe at the seed,
    // and leaves the factor of its last step attempt.
    float ds3 = 0.0f;

    // Displacement (B/|B|)*ds3 at a point; iout = 1 where the point has no field (r1, r2, r3 then
    // keep their values) or the field has no direction.
    void rhand_zq(float x, float y, float z, float& r1, float& r2, float& r3, std::int32_t& iout) {
        float bx = 0.0f, by = 0.0f, bz = 0.0f;
        iout = 0;
        field(x, y, z, bx, by, bz, iout);
        if (!displacement(bx, by, bz, iout, ds3, r1, r2, r3)) iout = 1;
    }

    // One adaptive Runge-Kutta-Merson step (see step_zq in trace_zq.h).
    void step_zq(float& x, float& y, float& z, float& ds, float errin, std::int32_t& iout) {
        trace_steps m;
        m.start_step(x, y, z, ds, errin, ds3);
        ignore_all sink;
        run(m, sink);
        x = m.x();
        y = m.y();
        z = m.z();
        ds = m.ds();
        ds3 = m.ds3();
        iout = m.failed() ? 1 : 0;
    }

    // Traces one line from a seed in sense dir (+1 against the field, -1 along it) and hands its
    // points, seed first, to store(n, x, y, z) with n = 0, 1, ...
    // Returned: (function value) the number of points stored, 0 to max_points
    // Notes:    The stops of trace_zq; max_points takes the place of its 999. The probe at the seed
    //           scales the field direction by the tracer's ds3 as it stands; last_trace() tells
    //           what the probe found and whether a step attempt was made.
    template <class Store>
    std::int32_t trace(float xi, float yi, float zi, float dir, float r0, std::int32_t max_points, Store&& store) {
        struct points_only {
            Store& store;
            void point(std::int32_t n, float x, float y, float z) { store(n, x, y, z); }
            void field(std::int32_t, const point_field&) {}
        } sink{store};
        return trace_to(xi, yi, zi, dir, r0, max_points, sink);
    }

    // As trace, handing the points and the field at them to a sink of trace_steps.
    template <class Sink>
    std::int32_t trace_to(float xi, float yi, float zi, float dir, float r0, std::int32_t max_points, Sink& sink) {
        trace_steps m;
        m.start(xi, yi, zi, dir, r0, max_points, ds3);
        run(m, sink);
        facts_ = m.facts();
        end_ = end_on_grid(*grid_, m.end(), m.end_x(), m.end_y(), m.end_z());
        ds3 = m.ds3();
        return m.points();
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
    // Why the last trace ended.
    half_end last_end() const { return end_; }
    const dim_grid_rec& grid() const { return *grid_; }
    float rint() const { return rint_; }
    field_interpolation interpolation() const { return interpolation_; }

private:
    struct ignore_all {
        void point(std::int32_t, float, float, float) {}
        void field(std::int32_t, const point_field&) {}
    };
    // Drives a step state with this tracer's field, one point at a time.
    template <class Sink>
    void run(trace_steps& m, Sink& sink) const {
        while (!m.done()) {
            float bx = 0.0f, by = 0.0f, bz = 0.0f;
            std::int32_t iout = 0;
            field(m.px, m.py, m.pz, bx, by, bz, iout);
            m.resume(bx, by, bz, iout, sink);
        }
    }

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
    const field_source* source_ = nullptr;  // set where the source splits
    trace_facts facts_;
    half_end end_ = half_end::not_traced;
};

}  // namespace norvane
