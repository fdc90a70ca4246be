// Block-adaptive grids: a linear field reproduced across blocks and a level change, the field
// continuous across a level-change face, one level of blocks equal to the rectilinear grid of the
// same cell centres, where the field ends, and the refusal of unusable blocks.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "field_grid.h"
#include "grid_blocks.h"
#include "grid_netcdf.h"
#include "test_support.h"
#include "read_3d_grid.h"

using namespace norvane;

namespace {

// A field linear in x, y, z (nT): B = b + A r.
void linear_field(double x, double y, double z, double& bx, double& by, double& bz) {
    bx = 3.0 + 2.0 * x - 1.5 * y + 0.5 * z;
    by = -7.0 + 0.25 * x + 1.0 * y - 2.0 * z;
    bz = 11.0 - 0.75 * x + 0.5 * y + 1.25 * z;
}

// A smooth field far from linear over a cell.
void wavy_field(double x, double y, double z, double& bx, double& by, double& bz) {
    bx = std::sin(1.3 * x) * std::cos(0.7 * y) + 0.2 * z * z;
    by = std::cos(0.9 * x + 0.4 * z) - 0.3 * y * x;
    bz = std::sin(0.5 * y - 1.1 * z) + 0.1 * x * y * z;
}

using field_fn = std::function<void(double, double, double, double&, double&, double&)>;

// Blocks of n^3 cells: the cube [-4, 4]^3 as 8 blocks of side 4, the one at [0, 4]^3 refined into
// 8 blocks of side 2 (a level change across x = 0, y = 0 and z = 0 on its faces).
std::vector<double> refined_cube() {
    std::vector<double> boxes;
    for (int c = 0; c < 8; ++c) {
        const double x = (c & 4) ? 0.0 : -4.0, y = (c & 2) ? 0.0 : -4.0, z = (c & 1) ? 0.0 : -4.0;
        if (c == 7) {
            for (int f = 0; f < 8; ++f) {
                const double fx = (f & 4) ? 2.0 : 0.0, fy = (f & 2) ? 2.0 : 0.0, fz = (f & 1) ? 2.0 : 0.0;
                boxes.insert(boxes.end(), {fx, fx + 2.0, fy, fy + 2.0, fz, fz + 2.0});
            }
        } else {
            boxes.insert(boxes.end(), {x, x + 4.0, y, y + 4.0, z, z + 4.0});
        }
    }
    return boxes;
}

// The block grid of f sampled at the cell centres of `boxes`.
field_grid blocks_of(std::int32_t n, const std::vector<double>& boxes, const field_fn& f) {
    const auto mesh = block_mesh::make(n, n, n, boxes);
    std::vector<float> bx, by, bz;
    for (std::size_t p = 0; p < mesh->node_count(); ++p) {
        double x, y, z, v[3];
        mesh->node_position(p, x, y, z);
        f(x, y, z, v[0], v[1], v[2]);
        bx.push_back(static_cast<float>(v[0])), by.push_back(static_cast<float>(v[1])), bz.push_back(static_cast<float>(v[2]));
    }
    return field_grid::from_blocks(n, n, n, boxes, bx, by, bz);
}

std::array<double, 3> field_at(const field_grid& g, double x, double y, double z) {
    float b[3];
    std::int32_t iout = 1;
    g.give_model_b(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), b[0], b[1], b[2], iout);
    EXPECT_EQ(iout, 0) << x << " " << y << " " << z;
    return {b[0], b[1], b[2]};
}

}  // namespace

// A linear field comes out exactly (to float rounding: 1e-6 of the field) at random points
// everywhere the field is defined, in the coarse blocks, in the fine ones and in the band around
// their faces where the stencil takes cells of both levels; and at points placed on those faces.
TEST(GridBlocks, LinearFieldExactAcrossLevelChange) {
    const field_grid g = blocks_of(4, refined_cube(), linear_field);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-3.45, 3.45), near(-0.6, 0.6);
    std::vector<std::array<double, 3>> points;
    for (int s = 0; s < 2000; ++s) points.push_back({u(rng), u(rng), u(rng)});
    for (int s = 0; s < 1000; ++s) points.push_back({near(rng), 0.2 + u(rng) * 0.5 + 1.5, 0.2 + u(rng) * 0.5 + 1.5});
    for (int s = 0; s < 200; ++s) points.push_back({0.0, u(rng), u(rng)}), points.push_back({u(rng), 0.0, 2.0});
    double worst = 0.0;
    for (const auto& p : points) {
        double e[3];
        linear_field(p[0], p[1], p[2], e[0], e[1], e[2]);
        const auto b = field_at(g, p[0], p[1], p[2]);
        const double scale = std::hypot(e[0], e[1], e[2]);
        worst = std::max(worst, std::hypot(b[0] - e[0], b[1] - e[1], b[2] - e[2]) / scale);
    }
    EXPECT_LT(worst, 1e-6);
}

// Continuity: a field far from linear, sampled a hair's breadth either side of the level-change
// faces (x = 0 with the fine blocks at x > 0, z = 0 with them at z > 0) and either side of a face
// between two fine blocks, changes by no more than the field itself over that breadth (float
// rounding of the field's size, 1e-5 of it); the interpolation would jump by about the
// interpolation error (1e-2 of the field here) if the two sides took different stencils.
TEST(GridBlocks, FieldContinuousAcrossLevelChangeFace) {
    const field_grid g = blocks_of(4, refined_cube(), wavy_field);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.05, 3.45);
    const double eps = 1e-5;
    double worst = 0.0;
    for (int s = 0; s < 400; ++s) {
        const double a = u(rng), b = u(rng);
        const std::array<std::array<double, 6>, 3> pairs = {{{-eps, a, b, eps, a, b},
                                                              {a, b, -eps, a, b, eps},
                                                              {2.0 - eps, a, b, 2.0 + eps, a, b}}};
        for (const auto& q : pairs) {
            const auto l = field_at(g, q[0], q[1], q[2]);
            const auto r = field_at(g, q[3], q[4], q[5]);
            worst = std::max(worst, std::hypot(l[0] - r[0], l[1] - r[1], l[2] - r[2]));
        }
    }
    EXPECT_LT(worst, 1e-4);
}

// Blocks of one level interpolate as the rectilinear grid of their cell centres (the same trilinear
// weights on the same values, across block faces as inside a block): equal to float rounding.
TEST(GridBlocks, OneLevelEqualsRectilinearGridOfCentres) {
    std::vector<double> boxes;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) {
            for (int k = 0; k < 2; ++k) {
                boxes.insert(boxes.end(), {-3.0 + 2.0 * i, -1.0 + 2.0 * i, -2.0 + 2.0 * j, 2.0 * j, -2.0 + 2.0 * k, 2.0 * k});
            }
        }
    }
    const field_grid blocks = blocks_of(4, boxes, wavy_field);
    std::vector<float> px, py, pz, vx, vy, vz, v0;
    for (int i = 0; i < 12; ++i) px.push_back(static_cast<float>(-3.0 + 0.25 + 0.5 * i));
    for (int j = 0; j < 8; ++j) py.push_back(static_cast<float>(-2.0 + 0.25 + 0.5 * j));
    pz = py;
    for (float x : px) {
        for (float y : py) {
            for (float z : pz) {
                double v[3];
                wavy_field(x, y, z, v[0], v[1], v[2]);
                vx.push_back(static_cast<float>(v[0])), vy.push_back(static_cast<float>(v[1])), vz.push_back(static_cast<float>(v[2]));
                v0.push_back(0.0f);
            }
        }
    }
    const std::vector<std::int32_t> nval(vx.size(), 1);
    const field_grid rect = field_grid::from_axes(px, py, pz, vx, vy, vz, v0, nval);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> ux(-2.75, 2.75), uy(-1.75, 1.75);
    for (int s = 0; s < 500; ++s) {
        const double x = ux(rng), y = uy(rng), z = uy(rng);
        const auto a = field_at(blocks, x, y, z);
        float b[3];
        std::int32_t iout = 1;
        give_model_b_trilinear(rect.store(), static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), b[0], b[1],
                               b[2], iout);
        ASSERT_EQ(iout, 0);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 2e-6) << x << " " << y << " " << z;
    }
}

// No field outside the blocks, nor within half a cell of their outer boundary (beyond the outermost
// centres), nor at a NaN; the same just inside those centres.
TEST(GridBlocks, NoFieldOutsideTheBlocks) {
    const field_grid g = blocks_of(4, refined_cube(), linear_field);
    const double outside[][3] = {{4.5, 0.0, 0.0}, {3.9, 1.0, 1.0}, {-3.8, -1.0, 0.0}, {0.0, 0.0, 3.9}, {NAN, 0.0, 0.0}};
    for (const auto& q : outside) {
        float b[3] = {-1.0f, -1.0f, -1.0f};
        std::int32_t iout = 0;
        g.give_model_b(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), b[0], b[1], b[2], iout);
        EXPECT_EQ(iout, 1) << q[0] << " " << q[1] << " " << q[2];
        EXPECT_EQ(b[0], -1.0f);
    }
    field_at(g, 3.45, -3.45, 3.45);
    field_at(g, 3.7, 3.7, 3.7);  // in the fine corner block: its outermost centres are at 3.75
}

// Unusable blocks and arrays are run-time errors that name what is wrong.
TEST(GridBlocks, RefusesUnusableBlocks) {
    const std::vector<double> one = {0.0, 1.0, 0.0, 1.0, 0.0, 1.0};
    const std::vector<float> v8(8, 1.0f), v7(7, 1.0f);
    struct refusal {
        const char* what;
        std::function<void()> call;
        const char* says;
    };
    const std::vector<refusal> cases = {
        {"no cells", [&] { field_grid::from_blocks(0, 2, 2, one, v8, v8, v8); }, "cells per block 0 2 2"},
        {"box coordinates not 6 per block", [&] { field_grid::from_blocks(2, 2, 2, std::vector<double>(7, 0.0), v8, v8, v8); }, "7 box coordinates"},
        {"empty box", [&] { field_grid::from_blocks(2, 2, 2, std::vector<double>{0, 1, 0, 1, 2, 2}, v8, v8, v8); }, "block 0: z from 2 to 2"},
        {"NaN bound", [&] { field_grid::from_blocks(2, 2, 2, std::vector<double>{0, NAN, 0, 1, 0, 1}, v8, v8, v8); }, "block 0: x from 0 to nan"},
        {"short values", [&] { field_grid::from_blocks(2, 2, 2, one, v8, v7, v8); }, "array by has 7 elements"},
    };
    for (const auto& c : cases) {
        const auto r = test_support::run_to_stop(c.call);
        ASSERT_TRUE(r.stopped) << c.what;
        EXPECT_TRUE(r.info.is_runtime_error) << c.what;
        EXPECT_NE(r.info.text.find(c.says), std::string::npos) << c.what << ": " << r.info.text;
    }
}

// The netCDF form: a block grid written by the project and read back (by content, as any grid file)
// is the same grid: the same field to the bit, the same cells without data, its attributes kept.
TEST(GridBlocks, NetcdfWrittenAndReadBack) {
    const auto boxes = refined_cube();
    const auto mesh = block_mesh::make(4, 4, 4, boxes);
    std::vector<float> bx, by, bz;
    std::vector<std::int32_t> nval;
    for (std::size_t p = 0; p < mesh->node_count(); ++p) {
        double x, y, z, v[3];
        mesh->node_position(p, x, y, z);
        wavy_field(x, y, z, v[0], v[1], v[2]);
        bx.push_back(static_cast<float>(v[0])), by.push_back(static_cast<float>(v[1])), bz.push_back(static_cast<float>(v[2]));
        nval.push_back(p % 97 == 0 ? 0 : 1);
    }
    const field_grid g = field_grid::from_blocks(4, 4, 4, boxes, bx, by, bz, nval);
    const auto dir = test_support::scratch_dir("grid_blocks");
    const auto path = (dir / "blocks.nc").string();
    grid_attributes at;
    at.frame = "GSM";
    write_netcdf_grids(path, {&g.store()}, {at});
    grid_attributes back_at;
    const field_grid back = load_grid_any(path, 1.0f, grid_load_options{false, false}, nullptr, &back_at);
    ASSERT_TRUE(back.store().mesh);
    EXPECT_EQ(back.store().mesh->kind(), "blocks");
    EXPECT_EQ(back_at.frame, "GSM");
    const netcdf_grid_shape shape = read_netcdf_grid_shape(path);
    EXPECT_EQ(shape.nx, 15 * 4);
    EXPECT_EQ(shape.nz, 4);
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-3.9f, 3.9f);
    int inside = 0;
    for (int s = 0; s < 500; ++s) {
        const float q[3] = {u(rng), u(rng), u(rng)};
        float a[3], b[3];
        std::int32_t ia = 1, ib = 1;
        g.give_model_b(q[0], q[1], q[2], a[0], a[1], a[2], ia);
        back.give_model_b(q[0], q[1], q[2], b[0], b[1], b[2], ib);
        ASSERT_EQ(ia, ib);
        if (ia != 0) continue;
        ++inside;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(std::bit_cast<std::uint32_t>(a[c]), std::bit_cast<std::uint32_t>(b[c]));
    }
    EXPECT_GT(inside, 300);
}
