// Gridded field model: the grid store, the grid file reader, the node axes and the field
// interpolation.
#pragma once

// The engine's headers use C++20: say so at once instead of failing later on a line of their own.
#if __cplusplus < 202002L
#error "ruzadedu and norvane need C++20: compile with -std=c++20 (g++ 12 or clang 14 and later)"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "grid_mesh.h"

namespace norvane {

// The node cell of a coordinate on an axis of uneven spacing without a search over the nodes: the
// axis from its first to its last node is cut into `bins` equal bins, and below[b] is the last node
// (counted from 0) at or before the start of bin b. A bin is no wider than the narrowest cell (up to
// a cap of 64 bins a node), so the node is found from the table in a step or two.
struct axis_lookup {
    double origin = 0.0;  // the first node
    double scale = 0.0;   // bins per Earth radius
    std::int32_t bins = 0;
    std::unique_ptr<std::int32_t[]> below;

    // The last node i (from 0) with p[i] <= v, for p[0] <= v (0 below it); p the axis of n nodes.
    std::int32_t cell(const float* p, std::int32_t n, float v) const {
        const double q = (static_cast<double>(v) - origin) * scale;
        std::int32_t b = 0;
        if (q >= static_cast<double>(bins - 1)) {
            b = bins - 1;
        } else if (q > 0.0) {
            b = static_cast<std::int32_t>(q);
        }
        std::int32_t i = below[static_cast<std::size_t>(b)];
        while (i + 1 < n && p[i + 1] <= v) ++i;
        while (i > 0 && p[i] > v) --i;
        return i;
    }
};

// The loaded grid (process-wide, filled once at start-up, read-only afterwards). Node (i, j, k),
// every index counted from 1, is the centre of cell (i, j, k) of an even division of the cube
// [x1, x2] x [y1, y2] x [z1, z2] into nx x ny x nz cells. Value arrays are laid out with k (z)
// fastest, then j, then i: element node(i, j, k) below, the order of the grid file's records.
struct dim_grid_rec {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    float dx = 0, dy = 0, dz = 0;
    std::int32_t nx = 0, ny = 0, nz = 0;
    std::int32_t nbvec = 0;
    std::unique_ptr<float[]> grid_vx, grid_vy, grid_vz, grid_v0;
    std::unique_ptr<float[]> gri_div, gri_dsc, gri_abj;  // only when nbvec = 7
    std::unique_ptr<std::int32_t[]> nval;                // value count; 0 marks a node without data
    std::unique_ptr<float[]> gri_px, gri_py, gri_pz;     // node plane coordinates, [i - 1] etc.
    // A rectilinear grid (see set_rectilinear_axes): node planes at the coordinates given per axis,
    // the field between the first and the last plane of each axis, x1..z2 those planes, dx, dy, dz
    // the mean spacing (not used by the interpolation), and a lookup table per axis. false for the
    // grids of an even division of a cube (the grid file's, and grids made with an extent).
    bool rectilinear = false;
    axis_lookup look_x, look_y, look_z;
    // A grid of another geometry (grid_mesh.h: spherical, curvilinear): the mesh that places the
    // nodes and locates points; null for the even cube and rectilinear axes. With a mesh, both
    // interpolations are the mesh's, x1..z2 are the box around its nodes, and gri_px, gri_py,
    // gri_pz hold its node indices' axes where it has them (see build_spherical_grid).
    std::shared_ptr<const grid_mesh> mesh;

    // Offset of node (i, j, k) in the value arrays.
    std::size_t node(std::int32_t i, std::int32_t j, std::int32_t k) const {
        return (static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(j - 1)) *
                   static_cast<std::size_t>(nz) +
               static_cast<std::size_t>(k - 1);
    }
};
extern dim_grid_rec dim_grid;

// Position of node (i, j, k) (from 1) of a grid record, Earth radii: its axes' coordinates, or where
// its mesh puts it.
void node_position(const dim_grid_rec& g, std::int32_t i, std::int32_t j, std::int32_t k, double& x, double& y,
                   double& z);

// Interpolation radius (Earth radii), read by give_model_b on every call; must be > 0.
struct rweigh_rec {
    float rint = 0;
};
extern rweigh_rec rweigh;

// Loads the grid file `grid_name` (trailing blanks are not part of the path) into dim_grid, with
// its console progress lines, on thread_count() threads (engine_threads.h); input unit `ifc` is
// closed first if it is open (the file is read on a descriptor of the reader's own).
void read_3d_grid(std::int32_t ifc, std::string_view grid_name);

// Builds the node axes gri_px, gri_py, gri_pz (and recomputes dx, dy, dz).
void alloc_grid1d();

// Field at (x, y, z): iout = 0 when a field was computed, 1 when the point has no field.
void give_model_b(float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout);

// ---------------------------------------------------------------------------------------------
// The same operations on a grid record of the caller's (the process-wide ones above use dim_grid
// and rweigh). Several records may be loaded and evaluated side by side; give_model_b on a record
// only reads it, so any number of threads may call it at once.
// ---------------------------------------------------------------------------------------------

// How the loading of a grid file ended.
enum class grid_load_end {
    complete,          // every node record was read
    ended_early,       // the file ended before the last node record
    unreadable_record  // a node record could not be read (iosta2 tells why)
};

// What a load found, for callers that decide themselves what a partial grid means.
struct grid_load_report {
    std::int32_t nnodes = 0;  // nx*ny*nz
    std::int32_t ntot = 0;    // node records read
    std::int64_t nvt = 0;     // sum of their counts
    grid_load_end end = grid_load_end::complete;
    std::int32_t iosta2 = 0;  // status of the unreadable record, node record ntot + 1 (rt::iostat_*), else 0
    std::int32_t nonfinite_nodes = 0;         // records read that hold a value that is not finite
    std::int32_t first_nonfinite_record = 0;  // the first of them, counted from 1 after the header; 0 if none
};

struct grid_load_options {
    bool console = true;   // the console lines of the run (standard output)
    bool warnings = true;  // warnings on standard error (a short or corrupt file, values not finite)
    // The node records one after the other on the calling thread, the reference that the loading on
    // thread_count() threads (engine_threads.h) equals in every array element, line and status.
    bool sequential = false;
    // Tests only: bytes per chunk of the parallel loading (0: the default, 256 kB).
    std::size_t chunk_bytes = 0;
    // Polled by the parallel loading at every chunk read; when it returns true the loading stops
    // and throws work_cancelled (the record's arrays are then incomplete). Empty: never.
    std::function<bool()> cancelled = {};
};

// Loads a grid file into `g`, whose arrays must not exist yet; the node axes are not built (see
// alloc_grid1d). Console lines, stops and run-time errors as read_3d_grid's, but for the options.
// The file is read on a descriptor of the loader's own: two threads may load two records at once
// (with options.console off, since both would write the console).
grid_load_report load_grid_file(dim_grid_rec& g, std::string_view path, const grid_load_options& options);
// The same; ifc is not used (no numbered channel is touched), kept for callers written when the
// loader read through one.
grid_load_report load_grid_file(dim_grid_rec& g, std::int32_t ifc, std::string_view path,
                                const grid_load_options& options);
void alloc_grid1d(dim_grid_rec& g);
void give_model_b(const dim_grid_rec& g, float rint, float x, float y, float z, float& vx, float& vy, float& vz,
                  std::int32_t& iout);
// The field at a point by trilinear interpolation between the eight nodes around it (nodes
// without data left out as give_model_b leaves them out; see trilinear.cpp for the faces). Only
// reads `g`.
void give_model_b_trilinear(const dim_grid_rec& g, float x, float y, float z, float& vx, float& vy, float& vz,
                            std::int32_t& iout);

// Makes `g` (sizes set) a rectilinear grid: node axes copied from px, py, pz (nx, ny, nz values,
// finite and strictly increasing, at least 2 a axis), extents the first and last planes, and the
// lookup tables. An axis that breaks these rules is a run-time error naming the axis, the index and
// the value (`what` starts the message, e.g. the file).
void set_rectilinear_axes(dim_grid_rec& g, const float* px, const float* py, const float* pz,
                          std::string_view what = "field grid");
// Tent and trilinear interpolation on a rectilinear grid (give_model_b and give_model_b_trilinear
// turn to them for such a grid).
void give_model_b_rectilinear(const dim_grid_rec& g, float rint, float x, float y, float z, float& vx, float& vy,
                              float& vz, std::int32_t& iout);
void give_model_b_trilinear_rectilinear(const dim_grid_rec& g, float x, float y, float z, float& vx, float& vy,
                                        float& vz, std::int32_t& iout);

// Test support only: puts dim_grid back into its process-start state (numbers 0, no array), so
// that one test program can load several grids. The run never calls it.
void reset_grid_store_for_tests();

}  // namespace norvane
