// Test helpers of the field-line side: grids filled in memory or written as grid files, and the
// dipole field the physics checks use.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "read_3d_grid.h"
#include "runtime.h"

namespace field_grid_support {

// Field of a centred dipole along -z (the Earth's orientation: northward at the equator), nT, with
// moment mz in nT times cubed Earth radii, at (x, y, z) in Earth radii; plus a uniform bz_ext.
inline void dipole_field(double x, double y, double z, double mz, double bz_ext, double& bx, double& by,
                         double& bz) {
    const double r2 = x * x + y * y + z * z;
    const double r5 = r2 * r2 * std::sqrt(r2);
    bx = 3.0 * mz * z * x / r5;
    by = 3.0 * mz * z * y / r5;
    bz = mz * (3.0 * z * z - r2) / r5 + bz_ext;
}

// Replaces the grid store by an n x n x n grid over the cube -20..20, with field(x, y, z, vx, vy,
// vz) at the nodes for which has_data(x, y, z) holds (count 1) and no data elsewhere (count 0),
// and sets rweigh.rint. The node axes come from alloc_grid1d.
template <class Field, class HasData>
void set_grid(std::int32_t n, Field field, HasData has_data, float rint = 1.0f) {
    using norvane::dim_grid;
    dim_grid = norvane::dim_grid_rec{};
    dim_grid.x1 = -20.0f;
    dim_grid.y1 = -20.0f;
    dim_grid.z1 = -20.0f;
    dim_grid.x2 = 20.0f;
    dim_grid.y2 = 20.0f;
    dim_grid.z2 = 20.0f;
    dim_grid.nx = n;
    dim_grid.ny = n;
    dim_grid.nz = n;
    dim_grid.nbvec = 4;
    dim_grid.dx = (dim_grid.x2 - dim_grid.x1) / static_cast<float>(n);
    dim_grid.dy = dim_grid.dx;
    dim_grid.dz = dim_grid.dx;
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    rt::create_array(dim_grid.grid_vx, count, "grid_vx");
    rt::create_array(dim_grid.grid_vy, count, "grid_vy");
    rt::create_array(dim_grid.grid_vz, count, "grid_vz");
    rt::create_array(dim_grid.grid_v0, count, "grid_v0");
    rt::create_array(dim_grid.nval, count, "nval");
    norvane::alloc_grid1d();
    for (std::int32_t i = 1; i <= n; ++i) {
        for (std::int32_t j = 1; j <= n; ++j) {
            for (std::int32_t k = 1; k <= n; ++k) {
                const float x = dim_grid.gri_px[i - 1], y = dim_grid.gri_py[j - 1], z = dim_grid.gri_pz[k - 1];
                if (!has_data(x, y, z)) continue;
                const std::size_t p = dim_grid.node(i, j, k);
                float vx = 0.0f, vy = 0.0f, vz = 0.0f;
                field(x, y, z, vx, vy, vz);
                dim_grid.grid_vx[p] = vx;
                dim_grid.grid_vy[p] = vy;
                dim_grid.grid_vz[p] = vz;
                dim_grid.nval[p] = 1;
            }
        }
    }
    norvane::rweigh.rint = rint;
}

inline bool everywhere(float, float, float) { return true; }

// Writes a grid file of the four-value layout: header, then one record per node (i slowest, k
// fastest) with the node's field, 0 and a count of 1 (0 where has_data fails, field 0 there).
template <class Field, class HasData>
void write_grid_file(const std::string& path, std::int32_t n, Field field, HasData has_data) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fprintf(f, "%d %d %d 4\n", n, n, n);
    const float d = 40.0f / static_cast<float>(n);
    for (std::int32_t i = 1; i <= n; ++i) {
        for (std::int32_t j = 1; j <= n; ++j) {
            for (std::int32_t k = 1; k <= n; ++k) {
                const float x = ((static_cast<float>(i - 1) * d) + -20.0f) + d * 0.5f;
                const float y = ((static_cast<float>(j - 1) * d) + -20.0f) + d * 0.5f;
                const float z = ((static_cast<float>(k - 1) * d) + -20.0f) + d * 0.5f;
                float vx = 0.0f, vy = 0.0f, vz = 0.0f;
                const bool data = has_data(x, y, z);
                if (data) field(x, y, z, vx, vy, vz);
                std::fprintf(f, "%.7g %.7g %.7g 0 %d\n", static_cast<double>(vx), static_cast<double>(vy),
                             static_cast<double>(vz), data ? 1 : 0);
            }
        }
    }
    std::fclose(f);
}

}  // namespace field_grid_support
