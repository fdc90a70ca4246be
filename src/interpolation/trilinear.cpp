// Trilinear field interpolation: the field at a point from the eight nodes around it.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "node_sums.h"
#include "read_3d_grid.h"

namespace norvane {

namespace {

// Lower node index (from 0) and weight of the upper node along one axis for a point whose
// coordinate, in cells from the first node plane, is q. Between the outer node plane and the
// cube's face the point takes the plane's value (the coordinate is held at the plane).
inline void axis_cell(double q, std::int32_t n, std::int32_t& i0, double& t) {
    if (n == 1 || q <= 0.0) {
        i0 = 0;
        t = 0.0;
        return;
    }
    const double last = static_cast<double>(n - 1);
    if (q >= last) {
        i0 = n - 2;
        t = 1.0;
        return;
    }
    i0 = static_cast<std::int32_t>(q);
    t = q - static_cast<double>(i0);
}

// The weighted mean of the eight nodes of the cell (i0, j0, k0) (from 0) with the weights of the
// upper nodes tx, ty, tz (see give_model_b_trilinear).
inline void cell_mean(const dim_grid_rec& g, std::int32_t i0, std::int32_t j0, std::int32_t k0, double tx, double ty,
                      double tz, float& vx, float& vy, float& vz, std::int32_t& iout) {
    const double wx[2] = {1.0 - tx, tx}, wy[2] = {1.0 - ty, ty}, wz[2] = {1.0 - tz, tz};

    node_sums sums;
    for (int a = 0; a < 2; ++a) {
        const std::int32_t i = std::min(i0 + a, g.nx - 1);
        for (int b = 0; b < 2; ++b) {
            const std::int32_t j = std::min(j0 + b, g.ny - 1);
            for (int c = 0; c < 2; ++c) {
                const std::int32_t k = std::min(k0 + c, g.nz - 1);
                sums.add(g, g.node(i + 1, j + 1, k + 1), wx[a] * wy[b] * wz[c]);
            }
        }
    }
    sums.finish(vx, vy, vz, iout);
}

}  // namespace

// Field at a point of the grid record `g` by trilinear interpolation between the eight nodes of the
// node cell that holds the point.
// Given:    x, y, z     the point, Earth radii, in the axes of the grid file
// Returned: vx, vy, vz  field components (not written when iout = 1)
//           iout        0 when a field was computed, 1 when there is none
// Notes:    The field exists inside the cube [x1, x2] x [y1, y2] x [z1, z2] (faces included); a
//           point outside it, or a NaN coordinate, has none. Between the outermost node plane and
//           the face (half a cell) the coordinate is held at the plane: the field is that of the
//           plane's face of the cell, constant across the half cell.
//           Nodes without data (count 0) are left out as the weighted mean of give_model_b leaves
//           them out: each field component is the sum of weight * value over the nodes with data
//           divided by the sum of their weights. Where all eight have data this is the plain
//           trilinear interpolation (the weights sum to 1 and no division is made), which
//           reproduces a field linear in x, y, z exactly up to rounding. Where no node with data has
//           a positive weight, there is no field (iout = 1).
//           Weights and sums in double, rounded once to float. Only reads `g`.
void give_model_b_trilinear(const dim_grid_rec& g, float x, float y, float z, float& vx, float& vy, float& vz,
                            std::int32_t& iout) {
    if (g.rectilinear) {
        give_model_b_trilinear_rectilinear(g, x, y, z, vx, vy, vz, iout);
        return;
    }
    if (g.mesh) {
        give_model_b_mesh(g, x, y, z, vx, vy, vz, iout);
        return;
    }
    if (!(x >= g.x1 && x <= g.x2 && y >= g.y1 && y <= g.y2 && z >= g.z1 && z <= g.z2)) {
        iout = 1;
        return;
    }
    std::int32_t i0 = 0, j0 = 0, k0 = 0;
    double tx = 0.0, ty = 0.0, tz = 0.0;
    axis_cell((static_cast<double>(x) - static_cast<double>(g.gri_px[0])) / static_cast<double>(g.dx), g.nx, i0, tx);
    axis_cell((static_cast<double>(y) - static_cast<double>(g.gri_py[0])) / static_cast<double>(g.dy), g.ny, j0, ty);
    axis_cell((static_cast<double>(z) - static_cast<double>(g.gri_pz[0])) / static_cast<double>(g.dz), g.nz, k0, tz);
    cell_mean(g, i0, j0, k0, tx, ty, tz, vx, vy, vz, iout);
}

// Trilinear interpolation on a rectilinear grid: the cell of the point found through the axes'
// lookup tables, the weight of the upper node the fraction of the cell's width, in double. The
// field exists between the first and the last node plane of each axis (both included); nodes
// without data are left out as on an even grid.
void give_model_b_trilinear_rectilinear(const dim_grid_rec& g, float x, float y, float z, float& vx, float& vy,
                                        float& vz, std::int32_t& iout) {
    if (!(x >= g.x1 && x <= g.x2 && y >= g.y1 && y <= g.y2 && z >= g.z1 && z <= g.z2)) {
        iout = 1;
        return;
    }
    auto axis = [](const axis_lookup& look, const float* p, std::int32_t n, float v, std::int32_t& i0, double& t) {
        i0 = std::min(look.cell(p, n, v), n - 2);
        t = (static_cast<double>(v) - static_cast<double>(p[i0])) /
            (static_cast<double>(p[i0 + 1]) - static_cast<double>(p[i0]));
    };
    std::int32_t i0 = 0, j0 = 0, k0 = 0;
    double tx = 0.0, ty = 0.0, tz = 0.0;
    axis(g.look_x, g.gri_px.get(), g.nx, x, i0, tx);
    axis(g.look_y, g.gri_py.get(), g.ny, y, j0, ty);
    axis(g.look_z, g.gri_pz.get(), g.nz, z, k0, tz);
    cell_mean(g, i0, j0, k0, tx, ty, tz, vx, vy, vz, iout);
}

}  // namespace norvane
