// Spherical, curvilinear and block-adaptive grids as netCDF-4 files. Such a file says so in its global
// attribute geometry ("spherical", "curvilinear" or "blocks"); the loading of netCDF grids turns to these
// readers for such a file, and the writer of netCDF grids to the writer below for a grid with a mesh.
//
// spherical:   dimensions r, theta, phi; coordinate variables r (Earth radii, positive, strictly
//              increasing), theta (colatitude, within 0 to 180) and phi (longitude, spanning less
//              than a turn), both in degrees (or radians, where their units attribute says
//              "radians"); the field either as bx, by, bz (Cartesian components, or the names
//              given) or as br, btheta, bphi (spherical components), each of dimensions
//              (r, theta, phi); optional count (0: no data) or mask (non-zero: data), else nodes
//              whose components are not all finite have no data. Variable phi's attribute periodic
//              (default 1) says whether the longitudes close the circle.
// curvilinear: dimensions i, j, k; node coordinates x, y, z (or the names given) and the field bx,
//              by, bz, each of dimensions (i, j, k); count or mask as above; the global attribute
//              periodic_k (default 0) says whether the mesh closes in k.
// blocks:      dimensions block, i, j, k and six (= 6); block_box(block, six) the box of each block
//              (x1, x2, y1, y2, z1, z2, Earth radii, double), cut into i x j x k cells of equal size
//              with the field at their centres: bx, by, bz (block, i, j, k); count or mask as above.
//              Neighbouring blocks differ in cell size by a factor of 2 at most (see grid_blocks.h).
// Other global attributes as those of the rectilinear grids (frame, instant, ...). One grid a file.
#pragma once

#include <string>

#include "grid_netcdf.h"

namespace norvane {

// The geometry the open netCDF file `ncid` declares ("" for the even or rectilinear grids).
std::string netcdf_geometry(int ncid);

// Loads the spherical or curvilinear grid of the open file into `g` (arrays not existing yet).
// Errors: run-time errors naming the file and the variable.
grid_load_report load_netcdf_mesh_grid(dim_grid_rec& g, int ncid, const std::string& path,
                                       const netcdf_grid_names& names, grid_attributes* attributes);

// The node counts of the open file's mesh along its three dimensions.
netcdf_grid_shape netcdf_mesh_shape(int ncid, const std::string& path);

// Writes a grid with a mesh (one grid) as a netCDF-4 file at `path`, under a temporary name renamed
// when complete; read back it gives the same nodes and values.
void write_netcdf_mesh_grid(const std::string& path, const dim_grid_rec& g, const grid_attributes& attributes,
                            const netcdf_grid_names& names = {});

}  // namespace norvane
