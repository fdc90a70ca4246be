// Field lines from many seeds on every core: each seed is traced in both senses, joined and given
// the field at every point by workers in parallel, and handed on in seed order. The lines in flight
// are a bounded window; the results never depend on the number of threads.
#pragma once

#include <functional>
#include <span>

#include "seed_line.h"
#include "sweep_settings.h"
#include "trace_seed.h"
#include "work_cancelled.h"

namespace norvane {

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

}  // namespace norvane
