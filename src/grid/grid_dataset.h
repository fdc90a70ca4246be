// One opening of a grid dataset for every front end (norvane-trace, its map commands,
// norvane-convert, Python): a grid file of either format, told by its content, holding one grid or
// a series along time, and what the file says of each grid.
//
// A dataset is a list of steps (one for a text grid or a netCDF file without a time dimension,
// one per time for a series), each with its instant where the file gives one; opening a step gives
// the grid (node axes, values and counts: a node with count 0 has no data), its attributes (frame,
// instant, internal model, dipole, name) and the load's report.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "field_grid.h"
#include "grid_netcdf.h"
#include "read_3d_grid.h"

namespace norvane {

// One grid of a dataset file.
struct dataset_step {
    std::string path;
    std::int32_t index = 0;  // along the time dimension, from 0
    std::int32_t count = 1;  // grids in the file
    std::string instant;     // UT, YYYY-MM-DDTHH:MM:SS; "" where the file gives none
    bool netcdf = false;
};

// The steps of a dataset file, without loading a value. A file that cannot be read as netCDF is
// taken as a text grid (one step; its errors come when it is opened). Errors in a netCDF file's
// header or time coordinate (units, calendar) are run-time errors naming the file and variable.
std::vector<dataset_step> list_grid_dataset(const std::string& path, const netcdf_grid_names& names = {});

// The box where the grids of a dataset file give a field (x1, x2, y1, y2, z1, z2), read without
// loading a value: the text grids' cube -20 to 20; for netCDF, the cell faces where every axis
// carries them, else the first and last node planes. For judging seeds before a grid is loaded;
// errors as list_grid_dataset's.
std::array<float, 6> dataset_extent(const std::string& path, const netcdf_grid_names& names = {});

// Every read of a netCDF file's header that the listing, the extent and the gaps make in this
// process, made once: the helper process of netcdf_isolated.h makes them first (its "count"), so
// that a file on which the netCDF or HDF5 library crashes or hangs ends there, not here.
void probe_netcdf_dataset(const std::string& path, const netcdf_grid_names& names = {});

// How to open a step.
struct dataset_options {
    float rint = 1.0f;                                     // the tent interpolation's radius
    grid_load_options load = grid_load_options{false, false};  // text grids: console, warnings, ...
    netcdf_grid_names names;                               // netCDF grids: variable names
};

// An opened grid.
struct grid_dataset {
    field_grid grid;
    grid_attributes attributes;  // the step's own instant (series) or the file's
    grid_load_report report;     // complete for netCDF; a text grid may end early (report.end)
    dataset_step step;
    // x1, x2, y1, y2, z1, z2: the box where the grid gives a field (the text grids' cube, or the
    // first and last node planes of a rectilinear grid).
    std::array<float, 6> extent() const;
};

// Opens grid `index` of the file at `path` (see list_grid_dataset). A text grid's attributes
// hold its file name as grid_name. Errors and refusals end through the stop layer, naming the file.
grid_dataset open_grid_dataset(const std::string& path, const dataset_options& options = {}, std::int32_t index = 0);

// The same into a bare grid record (node axes built), for a caller that writes it back
// (norvane-convert): `attributes` and the report as above.
grid_load_report load_grid_record(dim_grid_rec& g, const std::string& path, const dataset_options& options,
                                  std::int32_t index, grid_attributes& attributes);

}  // namespace norvane
