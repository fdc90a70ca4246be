// The maps' callbacks wired to today's engine: a batch classifier and a batch tracer that trace in
// one parallel sweep (sweep_lines, classify_line), and a field probe of a grid.
#pragma once

#include "field_grid.h"
#include "field_maps.h"
#include "line_sweep.h"

namespace norvane {

// The callbacks keep a reference to the grid: it must outlive them.

// The class of every seed's line: closed, open (open_north or open_south, the outer half not cut
// by the point limit), other (detached, cut, no field at the seed). Each line depends on its seed
// alone (settings.chain is set to false).
batch_classifier engine_classifier(const dim_grid_rec& grid, float rint, sweep_settings settings);
inline batch_classifier engine_classifier(const field_grid& grid, const sweep_settings& settings) {
    return engine_classifier(grid.store(), grid.rint(), settings);
}

// The traced line of every seed: type, the two ends on the sphere settings.r0, the equatorial
// crossing. settings.chain is set to false.
batch_tracer engine_tracer(const dim_grid_rec& grid, float rint, sweep_settings settings);
inline batch_tracer engine_tracer(const field_grid& grid, const sweep_settings& settings) {
    return engine_tracer(grid.store(), grid.rint(), settings);
}

// The grid's field with the given interpolation (nT); false where the grid gives none.
field_probe engine_field(const dim_grid_rec& grid, float rint, field_interpolation interpolation);
inline field_probe engine_field(const field_grid& grid, field_interpolation interpolation) {
    return engine_field(grid.store(), grid.rint(), interpolation);
}

}  // namespace norvane
