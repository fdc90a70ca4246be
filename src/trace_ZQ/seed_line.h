// What the tracing of one seed gives: its two halves as traced and the joined line with the field
// at every point (seed_line), reused from seed to seed by the sweeps.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "trace_steps.h"

namespace norvane {

struct seed_point {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// Where a half crosses the inner sphere, on the integrator's own step (see find_crossing).
struct sphere_crossing {
    bool found = false;            // else not sought, or not found (see find_crossing)
    float x = 0.0f, y = 0.0f, z = 0.0f;  // the point, grid axes, on the sphere to the float's precision
};

// One half of a line as traced: points 1..n in x, y, z[0 .. n-1], and the field the trace found at
// the first nb of them in b (nb is n, or n - 1 where the trace stopped before evaluating its last
// point). A sink of trace_steps: the vectors grow as points come.
struct line_half {
    std::vector<float> x, y, z;
    std::vector<point_field> b;
    std::int32_t n = 0, nb = 0;
    trace_facts facts;
    float ds3_end = 0.0f;  // the tracer's step factor after the trace
    // Why the half ended; for a seed that was not traced, why not (inside r0: reached_r0; else
    // where the grid gives no field: left_grid or no_field; a field without direction: field_null)
    // for the senses asked for, not_traced for the others.
    half_end end = half_end::not_traced;
    sphere_crossing crossing;  // where it crosses the sphere r0 (end reached_r0, settings.crossings)

    void point(std::int32_t i, float px, float py, float pz) {
        const auto k = static_cast<std::size_t>(i);
        if (k >= x.size()) [[unlikely]] grow(k + 1);
        x[k] = px;
        y[k] = py;
        z[k] = pz;
    }
    void field(std::int32_t i, const point_field& f) {
        b[static_cast<std::size_t>(i)] = f;
        nb = i + 1;
    }
    // Clears the half for a new trace.
    void reset() {
        n = 0;
        nb = 0;
        facts = trace_facts{};
        end = half_end::not_traced;
        crossing = sphere_crossing{};
    }

private:
    void grow(std::size_t size);
};

// Everything the sweep knows of one seed. Objects are reused from seed to seed: the vectors keep
// their capacity, so a sweep allocates only while lines grow beyond every earlier one.
struct seed_line {
    std::int32_t index = 0;   // position of the seed in the sweep, from 0
    seed_point seed;
    bool seed_field = false;  // the grid gives a field at the seed (else nothing was traced)
    // Nothing is traced from a seed without field or inside the inner sphere: lt is 0 and the halves
    // say why (line_half::end).
    line_half against, along;  // the halves of trace sense +1 and -1
    // The joined line: the along half reversed (ending at the seed), then the against half; the
    // field at each point (0 where there is none, with has_field 0). lt = along.n + against.n.
    std::int32_t lt = 0;
    std::vector<float> xt, yt, zt, bx, by, bz;
    std::vector<std::uint8_t> has_field;
    // Free for the caller's parallel stage: formatted records and the like.
    std::vector<char> text;
    std::vector<double> extra;
    std::exception_ptr fault;  // what ended the parallel stage of this seed, reported in order
};

// The joined line of a traced seed: xt, yt, zt and lt from its halves, and the field at each point
// where its half found it (has_field 2 where it did not: the caller evaluates there).
void join_halves(seed_line& line);

// The field at point t of a joined line as give_model_b left it: 0 and has_field 0 where there is
// none.
inline void set_line_field(seed_line& line, std::size_t t, const point_field& f) {
    const bool none = f.iout == 1;
    line.bx[t] = none ? 0.0f : f.bx;
    line.by[t] = none ? 0.0f : f.by;
    line.bz[t] = none ? 0.0f : f.bz;
    line.has_field[t] = none ? 0 : 1;
}

// Whether a seed lies inside the inner sphere r0 (such a seed is not traced).
inline bool seed_inside(const seed_point& s, float r0) { return std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) < r0; }

}  // namespace norvane
