// Orbit files as netCDF: the samples of `norvane-trace footprints` from a netCDF file.
#pragma once

#include <string>
#include <vector>

#include "field_maps.h"

namespace norvane {

// Reads an orbit from a netCDF file: a variable `time` of one dimension with CF units
// "UNIT since YYYY-MM-DD[ HH:MM[:SS]]" (UNIT seconds, minutes, hours or days; a T for the blank
// and a trailing Z allowed; UT), and x, y, z (Earth radii) of the same dimension. The sample's
// `line` is its record number from 1. A missing variable, other units, a value that is not finite
// (or a fill value) or an instant outside the library's years is a run-time error naming the file,
// the variable and the record.
std::vector<orbit_sample> read_orbit_netcdf(const std::string& path);

// An orbit file by its extension: ".nc" netCDF, anything else CSV (read_orbit_csv).
std::vector<orbit_sample> read_orbit_file(const std::string& path);

}  // namespace norvane
