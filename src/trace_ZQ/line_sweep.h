// Field lines from many seeds on every core: each seed is traced in both senses, joined and given
// the field at every point by workers in parallel, and handed on in seed order. The lines in flight
// are a bounded window; the results never depend on the number of threads.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <vector>

#include "field_tracer.h"
#include "work_cancelled.h"

namespace norvane {

class field_batch_cache;

struct seed_point {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct sweep_settings {
    float r0 = 1.0f;                // radius of the inner sphere, Earth radii
    std::int32_t max_points = 999;  // points per half at most
    bool against = true;            // the half of trace sense +1 (against the field)
    bool along = true;              // the half of trace sense -1 (along the field)
    // true: the probe at each seed scales the field by the step factor that the previous trace of
    // the sweep left, as one sequential run of traces does (the first trace of a sweep finds 0);
    // false: by a factor of the trace's own sense, so that every line depends on its seed alone.
    bool chain = true;
    field_interpolation interpolation = field_interpolation::tent;  // of the tracing and the field at the points
    // true: each worker traces a block of seeds with several traces side by side on one thread,
    // their field values evaluated in one batched pass (field_batch); the same lines to the bit,
    // about twice as fast, for a copy of the node values of 16 bytes a node while the sweep runs.
    // Applies to the tent interpolation only, and only where that copy takes at most half of the
    // memory available; else, or with false, each seed is traced alone and the sweep needs the grid
    // and a few MB a thread.
    bool batch = true;
    // The grid value's copy of the node values for the batched evaluation (field_grid::batch_cache):
    // made by the first sweep that needs it and kept, so that later sweeps on the grid skip making
    // it. Null: a copy made for this sweep alone. A cache made from another grid is not used.
    const field_batch_cache* batch_cache = nullptr;
    // true: where a half reached the inner sphere, its crossing of the sphere r0 is found on the
    // integrator's own step (find_crossing), in the workers; false: not sought (crossing.found false).
    bool crossings = false;
    int threads = 0;          // 0: thread_count()
    std::size_t window = 0;   // lines in flight at most; 0: 4 per thread
    // Polled by the in-order stages (at every block of seeds taken and every line handed on); when
    // it returns true the sweep stops and throws work_cancelled, no later line emitted. Empty: never.
    std::function<bool()> cancelled = {};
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

// Called for every seed: `finish` by the workers, in any order and at the same time for different
// seeds; `emit` one seed at a time, in seed order.
using seed_line_hook = std::function<void(seed_line&)>;

// Traces every seed (no line where the grid gives no field at the seed or the seed lies inside the
// inner sphere: lt 0, the halves' ends say why), then finish and emit.
// A stop or run-time error in a hook or in the tracing ends the run as it would have in a single
// thread: at that seed, after every earlier seed was emitted, with the same message and status.
// No more threads work than the seeds give blocks to. settings.cancelled ends it with work_cancelled.
void sweep_lines(const dim_grid_rec& grid, float rint, std::span<const seed_point> seeds,
                 const sweep_settings& settings, const seed_line_hook& finish, const seed_line_hook& emit);

class field_grid;
// The same sweep on a grid value: its record and radius, and its kept copy of the node values for
// the batched evaluation (in place of settings.batch_cache).
void sweep_lines(const field_grid& grid, std::span<const seed_point> seeds, const sweep_settings& settings,
                 const seed_line_hook& finish, const seed_line_hook& emit);

class field_source;
// The same sweep on the field of a source (field_source.h): its grid, interpolation (in place of
// settings.interpolation) and internal model. Without a model, the sweep above on its grid. Where
// the source interpolates a residual copy of its own, the batched evaluation's copy of the node
// values is the one the source keeps (field_source::batch_cache).
void sweep_lines(const field_source& source, std::span<const seed_point> seeds, const sweep_settings& settings,
                 const seed_line_hook& finish, const seed_line_hook& emit);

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

// Where half h, traced in sense dir and ended at the inner sphere r0, crosses that sphere: from the
// last point it stored outside r0, the one Runge-Kutta-Merson step of the integrator
// (trace_steps::start_step, its arithmetic, the error control off) whose end lies on the sphere,
// its length found by regula falsi (Illinois) on the tracer's field, to a few float steps of r0.
// Returned: c           the end of that step (found true)
//           (function value) false where the half has no point outside r0 before its end, a stage
//           of a step finds no field, or no step up to four times the last chord gets inside (c
//           untouched)
bool find_crossing(const field_tracer& tracer, const line_half& h, float dir, float r0, sphere_crossing& c);

// After the halves of a seed are traced: the ends of a seed that was not traced, and the
// crossings of the halves that reached r0 when settings.crossings asks for them (with the
// tracer's field, so in the workers).
void finish_halves(const field_tracer& tracer, const sweep_settings& settings, seed_line& line);

// Whether a seed lies inside the inner sphere r0 (such a seed is not traced).
inline bool seed_inside(const seed_point& s, float r0) { return std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) < r0; }

// One seed traced on the calling thread with a tracer of the caller's (its ds3 is the factor the
// first probe uses when settings.chain is true), joined and with the field at every point.
void trace_seed(field_tracer& tracer, const sweep_settings& settings, seed_line& line);

}  // namespace norvane
