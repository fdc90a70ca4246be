// The maps' callbacks wired to the engine: a batch classifier and a batch tracer that trace in one
// parallel sweep through a field source (the grid, or an internal model in closed form with the
// grid for the rest), and the field probe of that source.
#pragma once

#include <cmath>
#include <memory>

#include "field_grid.h"
#include "field_maps.h"
#include "field_source.h"
#include "line_sweep.h"
#include "line_output.h"

namespace norvane {

// The instant of an orbit time as the internal model and footpoints take it (to the whole second
// below).
inline instant instant_of(const orbit_time& t) {
    return instant{t.year, t.month, t.day, t.hour, t.minute, static_cast<std::int32_t>(std::floor(t.second))};
}

// The callbacks keep a reference to the source: it must outlive them. Each line depends on its
// seed alone (settings.chain is set to false), and the footpoints are the sweep's crossings of the
// sphere settings.r0 found on the integrator's step (settings.crossings is set to true).

// The class of every seed's line from the line type of classify_line (the ends' reasons):
// closed -> closed; open_north, open_south -> open; detached, unknown, not traced -> other.
batch_classifier engine_classifier(const field_source& source, sweep_settings settings);

// The traced line of every seed: type, reasons ("along:REASON;against:REASON"), the two ends on
// the sphere settings.r0, the equatorial crossing, and, when the source holds an internal model,
// its dipole axis (the axis of MLAT and MLT).
batch_tracer engine_tracer(const field_source& source, sweep_settings settings);

// The source's total field (model and rest, field_source::give_model_b) in nT; false where it
// gives none.
field_probe engine_field(const field_source& source);

// The same on a grid alone (no internal model): the callbacks own their source.
batch_classifier engine_classifier(const dim_grid_rec& grid, float rint, sweep_settings settings);
inline batch_classifier engine_classifier(const field_grid& grid, const sweep_settings& settings) {
    return engine_classifier(grid.store(), grid.rint(), settings);
}
batch_tracer engine_tracer(const dim_grid_rec& grid, float rint, sweep_settings settings);
inline batch_tracer engine_tracer(const field_grid& grid, const sweep_settings& settings) {
    return engine_tracer(grid.store(), grid.rint(), settings);
}
field_probe engine_field(const dim_grid_rec& grid, float rint, field_interpolation interpolation);
inline field_probe engine_field(const field_grid& grid, field_interpolation interpolation) {
    return engine_field(grid.store(), grid.rint(), interpolation);
}

}  // namespace norvane
