// netCDF grids read in a process of their own. The netCDF and HDF5 libraries can crash (SIGSEGV,
// SIGFPE) or loop on a damaged file; read through here, such a file ends in a run-time error naming
// it, and the program or Python interpreter goes on. The reading is done by the helper program
// norvane-netcdf-reader (installed with the programs) with the loader of grid_netcdf.h; it hands
// the arrays back through an unnamed shared-memory file, and is ended when it exceeds a deadline
// proportional to the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid_netcdf.h"
#include "read_3d_grid.h"

namespace norvane {

// The helper program: $NORVANE_NETCDF_READER where set, else norvane-netcdf-reader beside the
// running program, in ../libexec/norvane from it, in the installed libexec directory, or in the
// build tree. "" where none is found.
std::string netcdf_reader_path();

// Seconds the helper may take for a file of `bytes`: 10 plus one per 10 MB.
double netcdf_read_deadline_s(std::uint64_t bytes);

// load_netcdf_grid in the helper: the same grid, report and attributes, bit for bit. A refusal of
// the loader is the same run-time error; a helper that crashes, hangs past its deadline or cannot
// be started is a run-time error naming the file ("netCDF grid PATH: the reader ended on signal
// SIGSEGV: the file is damaged"). Where no helper is found, the grid is read in this process.
grid_load_report load_netcdf_grid_isolated(dim_grid_rec& g, const std::string& path,
                                           const netcdf_grid_names& names = {}, std::int32_t index = 0,
                                           grid_attributes* attributes = nullptr);

// netcdf_grid_count in the helper, with the same errors as above.
std::int32_t netcdf_grid_count_isolated(const std::string& path, const netcdf_grid_names& names = {});

// The helper run in another of its modes (the orbit reader's "orbit"): true and the bytes it gave
// after its header, or false where no helper is found (the caller then reads in this process).
// Errors as above; `what` starts them ("netCDF orbit").
bool netcdf_helper_payload(const char* mode, const std::string& path, const std::string& what,
                           std::vector<std::uint8_t>& payload);

}  // namespace norvane
