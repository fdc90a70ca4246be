// Grids as netCDF-4 files, and the loading of a grid file of either format.
//
// A grid file in netCDF holds coordinate variables for the node planes along each axis (x, y, z by
// default, Earth radii, any spacing, strictly increasing) and the field components at the nodes
// (bx, by, bz by default, nT), each of the dimensions (x, y, z) in any order, optionally after a
// leading time dimension (a series in one file, one grid per time). Optional variables: count (the
// value count of each node, 0 for a node without data) or mask (non-zero where a node has data),
// v0, and div, dsc, abj (the seven-value grids). Without count or mask, a node whose components
// are not all finite (e.g. the fill value NaN) has no data. Global attributes (all optional):
// frame, instant (UT, YYYY-MM-DDTHH:MM:SS), internal_model, dipole, grid_name, dta, kp, and for a
// grid that holds its external part only grid_holds = "external", dipole_b0, dipole_tilt. The
// time coordinate of a series carries CF units (any unit since any instant, see cf_time.h).
//
// A coordinate variable may carry the attribute cell_faces = (lo, hi): its nodes are then the cell
// centres of an even division of [lo, hi] (as the text grids' -20 to 20). Where all three axes carry
// it and their coordinates are those centres to the bit, the grid is loaded as that even grid, the
// same record the text file gives; otherwise it is a rectilinear grid whose field exists between the
// first and the last node plane of each axis.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "field_grid.h"
#include "read_3d_grid.h"

namespace norvane {

// What a grid file says of itself beyond its values; empty where not known.
struct grid_attributes {
    std::string frame;           // e.g. "GSM"
    std::string instant;         // UT, YYYY-MM-DDTHH:MM:SS
    std::string internal_model;  // e.g. "dipole", "IGRF"
    std::string dipole;          // the dipole the grid's field was computed with, free text
    std::string grid_name;       // the name of the grid (the text grid's file name)
    std::string dta, kp;         // the labels of the text grid's name
    // "external" where the values are the field less the internal model named above (the grid's
    // external part, norvane-convert --grid-holds external), "" for the whole field; the model's
    // dipole as it was asked for (B0 in nT, tilt in degrees; "" for the epoch's), with the frame
    // and the instant above.
    std::string grid_holds, dipole_b0, dipole_tilt;
};

// Names of the variables of a netCDF grid.
struct netcdf_grid_names {
    std::string x = "x", y = "y", z = "z";
    std::string bx = "bx", by = "by", bz = "bz";
};

// Whether the file at `path` starts as a netCDF file ("CDF" classic or 64-bit offset, or HDF5,
// the netCDF-4 form). False for a file that cannot be read.
bool is_netcdf_file(const std::string& path);

// The number of grids in a netCDF grid file: the length of its time dimension, 1 without one.
std::int32_t netcdf_grid_count(const std::string& path, const netcdf_grid_names& names = {});

// The instant of each grid of a netCDF grid file (one per grid, "" where unknown), read without
// loading a value: a series' from its time coordinate (CF units, see cf_time.h; without a time
// coordinate, none), a single grid's from it or from the global attribute instant. Units or a
// calendar that cannot be read are run-time errors naming the file and the variable.
std::vector<std::string> netcdf_grid_instants(const std::string& path, const netcdf_grid_names& names = {});

// Loads grid `index` (from 0, along the time dimension if any) of a netCDF grid file into `g`,
// whose arrays must not exist yet, node axes included (even or rectilinear, see above). Errors
// (no such file or variable, wrong dimensions, unusable axes) are run-time errors naming the file
// and the variable.
grid_load_report load_netcdf_grid(dim_grid_rec& g, const std::string& path, const netcdf_grid_names& names = {},
                                  std::int32_t index = 0, grid_attributes* attributes = nullptr);

// The same from the bytes of a netCDF file in memory (e.g. read from an archive or the network);
// `label` names it in errors as the path would.
grid_load_report load_netcdf_grid_memory(dim_grid_rec& g, std::span<const std::uint8_t> bytes, const std::string& label,
                                         const netcdf_grid_names& names = {}, std::int32_t index = 0,
                                         grid_attributes* attributes = nullptr);

// The sizes of the grids of a netCDF grid file (node planes along each axis, grids along time),
// read from its header without loading a value: e.g. to judge the memory a load will take. Errors
// as load_netcdf_grid's.
struct netcdf_grid_shape {
    std::int32_t nx = 0, ny = 0, nz = 0;
    std::int32_t grids = 1;
};
netcdf_grid_shape read_netcdf_grid_shape(const std::string& path, const netcdf_grid_names& names = {});
netcdf_grid_shape read_netcdf_grid_shape_memory(std::span<const std::uint8_t> bytes, const std::string& label,
                                                const netcdf_grid_names& names = {});

// Writes grids as one netCDF-4 file at `path` (under a temporary name, renamed when complete):
// one grid without a time dimension, several along a time dimension (same sizes and axes; their
// instants, when all given, as the time coordinate in seconds since 1970-01-01). An even grid gets
// the cell_faces attributes. Values, counts and axes are written as float and int32: read back,
// they are the same bits.
void write_netcdf_grids(const std::string& path, const std::vector<const dim_grid_rec*>& grids,
                        const std::vector<grid_attributes>& attributes, const netcdf_grid_names& names = {});

// Writes a grid as a text grid file (header, then one record per node, k fastest), each value in
// the shortest form that reads back to the same float; under a temporary name, renamed when done.
void write_text_grid(const std::string& path, const dim_grid_rec& g);

// Seconds since 1970-01-01T00:00:00 UT of an instant "YYYY-MM-DDTHH:MM:SS" (a blank for T and no
// seconds allowed); false where the text is not such an instant.
bool instant_seconds(const std::string& text, double& seconds);
// The instant of a number of seconds since 1970-01-01 UT, "YYYY-MM-DDTHH:MM:SS" (whole seconds);
// "" for a number that is not finite or lies outside the years 1 to 9999.
std::string instant_text(double seconds);

// Loads a grid file of either format, told by its content: netCDF (grid `index`, with `names`)
// or the text grid file (options and report as field_grid::load). For a netCDF file the report
// is complete and the attributes are filled.
field_grid load_grid_any(const std::string& path, float rint, const grid_load_options& options,
                         grid_load_report* report = nullptr, grid_attributes* attributes = nullptr,
                         const netcdf_grid_names& names = {}, std::int32_t index = 0);

}  // namespace norvane
