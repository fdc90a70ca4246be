// A gridded field as a value: the grid record with its arrays and node axes, and the interpolation
// radius. Read-only once built; its field evaluation may be called from any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "field_batch.h"
#include "grid_blocks.h"
#include "read_3d_grid.h"

namespace norvane {

class field_grid {
public:
    field_grid() = default;
    field_grid(field_grid&&) noexcept = default;
    field_grid& operator=(field_grid&&) noexcept = default;

    // Loads a grid file (see load_grid_file; by default without the console lines) and builds its
    // node axes. `report`, when given, receives what the load found. Errors and refusals end the
    // run through the stop layer, as for the run's reader.
    static field_grid load(std::string_view path, float rint = 1.0f,
                           const grid_load_options& options = grid_load_options{false, true},
                           grid_load_report* report = nullptr);

    // Builds a grid from arrays in memory, node (i, j, k) at offset ((i-1)*ny + (j-1))*nz + (k-1)
    // (k fastest, the order of the grid file's records). vx, vy, vz, v0 and nval must hold
    // nx*ny*nz elements each; div, dsc, abj either as many (a seven-value grid) or none.
    // The cube spans [lo, hi] along each axis (the run's grids: -20 to 20).
    // Sizes below 1, a size product beyond 32 bits, arrays of the wrong length, hi <= lo or
    // rint <= 0 are run-time errors.
    static field_grid from_arrays(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::span<const float> vx,
                                  std::span<const float> vy, std::span<const float> vz, std::span<const float> v0,
                                  std::span<const std::int32_t> nval, float rint = 1.0f, float lo = -20.0f,
                                  float hi = 20.0f, std::span<const float> div = {}, std::span<const float> dsc = {},
                                  std::span<const float> abj = {});

    // As above with the extent of each axis: x1, x2, y1, y2, z1, z2 (the box the nodes divide).
    static field_grid from_arrays(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::span<const float> vx,
                                  std::span<const float> vy, std::span<const float> vz, std::span<const float> v0,
                                  std::span<const std::int32_t> nval, const std::array<float, 6>& extent,
                                  float rint = 1.0f, std::span<const float> div = {}, std::span<const float> dsc = {},
                                  std::span<const float> abj = {});

    // Builds a rectilinear grid from arrays in memory: node planes at px (nx coordinates), py, pz,
    // each finite and strictly increasing with at least 2 nodes (see set_rectilinear_axes); value
    // arrays as from_arrays. The field exists between the first and the last plane of each axis.
    static field_grid from_axes(std::span<const float> px, std::span<const float> py, std::span<const float> pz,
                                std::span<const float> vx, std::span<const float> vy, std::span<const float> vz,
                                std::span<const float> v0, std::span<const std::int32_t> nval, float rint = 1.0f,
                                std::span<const float> div = {}, std::span<const float> dsc = {},
                                std::span<const float> abj = {});

    // A spherical grid (see build_spherical_grid in grid_mesh.h): nodes on the r, colatitude and
    // longitude axes (radians), the field in the components said, counts nval (empty: all data).
    static field_grid from_spherical(std::span<const double> r, std::span<const double> theta,
                                     std::span<const double> phi, std::span<const float> b1, std::span<const float> b2,
                                     std::span<const float> b3, std::span<const std::int32_t> nval = {},
                                     spherical_components components = spherical_components::cartesian,
                                     bool periodic = true) {
        field_grid g;
        build_spherical_grid(g.store_, r, theta, phi, b1, b2, b3, nval, components, periodic);
        return g;
    }

    // A curvilinear grid (see build_curvilinear_grid in grid_mesh.h): node coordinates and field
    // components ni*nj*nk each (k fastest), counts nval (empty: all data), periodic in k or not.
    static field_grid from_curvilinear(std::int32_t ni, std::int32_t nj, std::int32_t nk, std::span<const float> x,
                                       std::span<const float> y, std::span<const float> z, std::span<const float> bx,
                                       std::span<const float> by, std::span<const float> bz,
                                       std::span<const std::int32_t> nval = {}, bool periodic_k = false) {
        field_grid g;
        build_curvilinear_grid(g.store_, ni, nj, nk, x, y, z, bx, by, bz, nval, periodic_k);
        return g;
    }

    // A block-adaptive grid (see build_block_grid in grid_blocks.h): blocks of nx x ny x nz cells,
    // boxes 6 per block (x1, x2, y1, y2, z1, z2), values at the cell centres in the mesh's node order.
    static field_grid from_blocks(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::span<const double> boxes,
                                  std::span<const float> bx, std::span<const float> by, std::span<const float> bz,
                                  std::span<const std::int32_t> nval = {}) {
        field_grid g;
        build_block_grid(g.store_, nx, ny, nz, boxes, bx, by, bz, nval);
        return g;
    }

    // A grid whose record the caller has filled (values and axes), with radius rint.
    static field_grid adopt(dim_grid_rec&& store, float rint) {
        field_grid g;
        g.store_ = std::move(store);
        g.rint_ = rint;
        return g;
    }

    // Field at a point: as give_model_b, with this grid and its radius.
    void give_model_b(float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout) const {
        norvane::give_model_b(store_, rint_, x, y, z, vx, vy, vz, iout);
    }

    const dim_grid_rec& store() const { return store_; }
    // The record itself, for a caller that keeps it (the grid is left empty).
    dim_grid_rec take_store() && { return std::move(store_); }
    float rint() const { return rint_; }
    bool empty() const { return !store_.gri_px; }
    // The batched evaluation's copy of the node values (16 bytes a node), made by the first sweep
    // on the grid that needs it and kept for every later one (see sweep_lines).
    const field_batch_cache* batch_cache() const { return batch_.get(); }

private:
    // The record with sizes and values but no axes (from_arrays and from_axes add them).
    static field_grid values(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::span<const float> vx,
                             std::span<const float> vy, std::span<const float> vz, std::span<const float> v0,
                             std::span<const std::int32_t> nval, float rint, std::span<const float> div,
                             std::span<const float> dsc, std::span<const float> abj);

    dim_grid_rec store_;
    float rint_ = 1.0f;
    std::unique_ptr<field_batch_cache> batch_ = std::make_unique<field_batch_cache>();
};

}  // namespace norvane
