// How seeds are traced: the inner sphere, the senses, the interpolation, the batched tracer and
// the threads of a sweep (sweep_settings).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "field_tracer.h"

namespace norvane {

class field_batch_cache;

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
    // memory available and the sweep has the seeds to repay it (4 or more, unless the grid's value
    // keeps the copy already); else, or with false, each seed is traced alone and the sweep needs
    // the grid and a few MB a thread.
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
    // Where set, counts the lines handed on (emitted), for a caller that reports progress from
    // another thread. Null: not counted.
    std::atomic<std::size_t>* lines_done = nullptr;
};

}  // namespace norvane
