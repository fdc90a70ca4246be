// Grids stored as their external part: the field less an internal model at every node with data
// (norvane-convert --grid-holds external), the model named in the file's attributes, so that a grid
// converted once is traced in the accurate mode without subtracting the model again.
#pragma once

#include <string>

#include "grid_netcdf.h"
#include "internal_setup.h"

namespace norvane {

// The attributes that record a split made with request `r`: internal_model, grid_holds =
// "external", dipole_b0 and dipole_tilt as asked for (the frame and the instant are the grid's own).
void record_split(const internal_request& r, grid_attributes& at);

// The request that made the split of a grid whose attributes say grid_holds = "external": its
// model and dipole, the file's frame and instant, grid_holds external; inner_rest is left as `r`
// has it. Returns false, `r` untouched, for a grid that holds the whole field. `problem` gets what
// is wrong with attributes that make no model ("" if nothing).
bool stored_split_request(const grid_attributes& at, internal_request& r, std::string& problem);

// Makes `r`, a command's request (internal "none" where it names no model), the request a grid with
// attributes `at` is traced with: a grid stored as its external part takes the model it was split
// from where the command names none, and may not be taken as total. Returns "" or what is wrong,
// to follow "grid PATH " in a message (attributes that make no model; --grid-holds total asked for
// such a grid).
std::string apply_stored_split(const grid_attributes& at, internal_request& r);

}  // namespace norvane
