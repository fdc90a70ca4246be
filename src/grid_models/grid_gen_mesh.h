// Spherical grids of the generator's models: the nodes on r (geometric spacing), colatitude and
// longitude axes, the model's field at each in Cartesian components; for the accuracy benchmark,
// the tests and gen_grid.
#pragma once

#include <string>

#include "field_grid.h"
#include "grid_gen.h"

namespace norvane {

struct spherical_grid_spec {
    std::int32_t nr = 64, ntheta = 64, nphi = 128;  // nodes along r, colatitude (none on the poles), longitude
    double r_in = 1.0, r_out = 30.0;                // the first and last radius, Earth radii
};

// The grid of the model `opt` (its field, hole and counts as the cube's) on the spherical nodes of
// `spec`: r geometric from r_in to r_out, colatitudes at the centres of ntheta equal bands,
// longitudes every 360/nphi degrees from 0, periodic.
field_grid make_spherical_grid(const grid_gen_options& opt, const spherical_grid_spec& spec);

// Writes it as a netCDF-4 file; returns an empty text, or what went wrong.
std::string write_spherical_grid_file(const grid_gen_options& opt, const spherical_grid_spec& spec,
                                      const std::string& path);

// A curvilinear grid of the model on a warped sphere: the nodes of the spherical grid of `spec`,
// with a row on each pole (cells collapsing on the axis), each radius scaled by
// 1 + warp f sin(2 theta) cos(phi) (warp < 1), f = min(1, r - r_in) (the innermost shell a sphere,
// the warp full from 1 Earth radius above it), periodic in longitude; the model's field at each.
field_grid make_warped_grid(const grid_gen_options& opt, const spherical_grid_spec& spec, double warp);

// Writes it as a netCDF-4 file; returns an empty text, or what went wrong.
std::string write_warped_grid_file(const grid_gen_options& opt, const spherical_grid_spec& spec, double warp,
                                   const std::string& path);

// A block-adaptive grid of the model: the cube [-half, half]^3 cut as an octree into blocks of
// cells^3 cells, a block split in 8 while its cells are coarser than `finest` and either coarser than
// `coarsest` or nearer the Earth's centre than `reach` times the block's edge (so the cells are
// `finest` near the Earth and double outwards, neighbours differing by a factor of 2 at most); the
// model's field at the cell centres (no data in the hole, as the cube's).
struct block_grid_spec {
    std::int32_t cells = 8;
    double half = 20.0, finest = 0.125, coarsest = 2.5, reach = 3.0;
};
field_grid make_block_grid(const grid_gen_options& opt, const block_grid_spec& spec);

// Writes it as a netCDF-4 file; returns an empty text, or what went wrong.
std::string write_block_grid_file(const grid_gen_options& opt, const block_grid_spec& spec, const std::string& path);

}  // namespace norvane
