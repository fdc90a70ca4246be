// What the tracing of one seed gives: its two halves as traced and the joined line with the field
// at every point (seed_line), reused from seed to seed by the sweeps.
#pragma once

#include <array>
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

// What a joined line knows of the field at one of its points.
enum class point_state : std::uint8_t {
    none = 0,     // the grid gives no field there (the field is written as 0)
    field = 1,    // the field is known
    pending = 2,  // not evaluated by the trace: the caller evaluates there (join_halves)
};

// One half of a line as traced: points 1..n in x, y, z[0 .. n-1] and, in the layout of the joined
// line, the field at them: bx, by, bz and state, the field the trace found at the first nb of them
// (nb is n, or n - 1 where the trace stopped before evaluating its last point; state pending after
// them). A sink of trace_steps: the vectors grow as points come, to at most max_points.
// join_halves takes the vectors of the along half for the joined line: after the join only n, the
// last two points and what follows them here are left of it.
struct line_half {
    std::vector<float> x, y, z, bx, by, bz;
    std::vector<point_state> state;
    std::int32_t n = 0, nb = 0;
    std::int32_t max_points = 0;  // the most points the vectors grow to (0: no bound)
    // The last point stored and the one before it (kept through the join; `before` meaningful for
    // n >= 2).
    std::array<float, 3> last{}, before{};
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
        state[k] = point_state::pending;
        before = last;
        last = {px, py, pz};
    }
    // The field at point i as give_model_b left it: 0 and state none where there is none.
    void field(std::int32_t i, const point_field& f) {
        const auto k = static_cast<std::size_t>(i);
        const bool none = f.iout == 1;
        bx[k] = none ? 0.0f : f.bx;
        by[k] = none ? 0.0f : f.by;
        bz[k] = none ? 0.0f : f.bz;
        state[k] = none ? point_state::none : point_state::field;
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
// their capacity (the joined line's go back to the along half for the next trace), so a sweep
// allocates only while lines grow beyond every earlier one; the sweep releases the vectors of a
// line far longer than the run's (release_outsized).
struct seed_line {
    std::int32_t index = 0;   // position of the seed in the sweep, from 0
    seed_point seed;
    bool seed_field = false;  // the grid gives a field at the seed (else nothing was traced)
    // Nothing is traced from a seed without field or inside the inner sphere: lt is 0 and the halves
    // say why (line_half::end).
    line_half against, along;  // the halves of trace sense +1 and -1
    // The joined line: the along half reversed (ending at the seed), then the against half; the
    // field at each point (0 where there is none, with has_field none). lt = along.n + against.n.
    // The vectors hold at least lt elements.
    std::int32_t lt = 0;
    std::vector<float> xt, yt, zt, bx, by, bz;
    std::vector<point_state> has_field;
    // Free for the caller's parallel stage: formatted records and the like.
    std::vector<char> text;
    std::vector<double> extra;
    std::exception_ptr fault;  // what ended the parallel stage of this seed, reported in order

    // Readies the object for the trace of its seed: both halves cleared, lt 0, the joined line's
    // vectors handed back to the along half, the halves' vectors bounded by max_points points.
    void begin_trace(std::int32_t max_points);
    // Releases the vectors (points and text) of an object that held more than `points` points
    // or `points` * 64 bytes of text, so that one outsized line does not keep its memory for the
    // rest of the sweep.
    void release_outsized(std::size_t points);
};

// The joined line of a traced seed: xt ... bz, has_field and lt from its halves, the field at each
// point where its half found it (has_field pending where it did not: the caller evaluates there).
// The along half's vectors become the joined line's (reversed in place, the against half's points
// copied after them): no second copy of the line.
void join_halves(seed_line& line);

// The field at point t of a joined line as give_model_b left it: 0 and has_field none where there
// is none.
inline void set_line_field(seed_line& line, std::size_t t, const point_field& f) {
    const bool none = f.iout == 1;
    line.bx[t] = none ? 0.0f : f.bx;
    line.by[t] = none ? 0.0f : f.by;
    line.bz[t] = none ? 0.0f : f.bz;
    line.has_field[t] = none ? point_state::none : point_state::field;
}

// Whether a seed lies inside the inner sphere r0 (such a seed is not traced).
inline bool seed_inside(const seed_point& s, float r0) { return std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) < r0; }

}  // namespace norvane
