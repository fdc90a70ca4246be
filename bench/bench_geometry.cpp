// Cost of one field evaluation on each grid geometry, along the path of small steps a traced line
// takes (bench_points "path"): a rectilinear grid (trilinear), the same nodes as a curvilinear grid,
// a spherical grid and a block-adaptive grid of the same model; the Earth's dipole on each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench_points.h"
#include "field_grid.h"
#include "grid_gen.h"
#include "grid_gen_mesh.h"
#include "read_3d_grid.h"

namespace {

constexpr int n_axis = 64;  // nodes along each axis of the rectilinear and curvilinear grids

// The composite model is cut down to its dipole part, and all four grids take their field from
// here, so a change to these options reaches each of them alike.
norvane::grid_gen_options model() {
    norvane::grid_gen_options o;
    o.model = norvane::grid_model::composite;
    o.parts = norvane::part_dipole;
    o.hole_radius_re = 1.0;
    return o;
}

// `axis` holds n_axis coordinates used for x, y and z alike; the other vectors run in parallel,
// one entry per node, n_axis^3 = 262,144 in all.
struct cube_nodes {
    std::vector<float> axis, x, y, z, bx, by, bz, v0;
    std::vector<std::int32_t> count;
};

// Built on the first call and then shared, so the rectilinear and curvilinear grids get identical
// node values.
const cube_nodes& nodes() {
    static const cube_nodes c = [] {
        cube_nodes n;
        // Both ends are included: i = 0 gives -20, i = 63 gives 20, and the spacing is 40 / 63,
        // about 0.635.
        for (int i = 0; i < n_axis; ++i) n.axis.push_back(-20.0f + 40.0f * static_cast<float>(i) / (n_axis - 1));
        // x varies slowest and z fastest, so node (i, j, k) lands at index (i * 64 + j) * 64 + k.
        for (float a : n.axis)
            for (float b : n.axis)
                for (float d : n.axis) {
                    double f[3];
                    norvane::grid_model_field(model(), static_cast<double>(a), static_cast<double>(b), static_cast<double>(d), f);
                    n.x.push_back(a), n.y.push_back(b), n.z.push_back(d);
                    n.bx.push_back(static_cast<float>(f[0])), n.by.push_back(static_cast<float>(f[1]));
                    n.bz.push_back(static_cast<float>(f[2])), n.v0.push_back(0.0f), n.count.push_back(1);
                }
        return n;
    }();
    return c;
}

// The points and the evaluating call are the same for each geometry, so timings differ only
// through the grid's store.
template <class Grid>
void along_path(benchmark::State& state, const Grid& g) {
    bench_points::evaluate_in_turn(state, bench_points::interpolation_points(true),
                                   [&g](float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout) {
                                       norvane::give_model_b_trilinear(g.store(), x, y, z, vx, vy, vz, iout);
                                   });
}

void BM_field_rectilinear(benchmark::State& state) {
    const cube_nodes& n = nodes();
    // Static because the benchmark library may call this function several times while it settles
    // the iteration count; the grid is built once, ahead of the timed loop.
    static const norvane::field_grid g =
        norvane::field_grid::from_axes(n.axis, n.axis, n.axis, n.bx, n.by, n.bz, n.v0, n.count);
    along_path(state, g);
}

void BM_field_curvilinear(benchmark::State& state) {
    const cube_nodes& n = nodes();
    // Takes a position for each node instead of three axes.
    static const norvane::field_grid g =
        norvane::field_grid::from_curvilinear(n_axis, n_axis, n_axis, n.x, n.y, n.z, n.bx, n.by, n.bz);
    along_path(state, g);
}

void BM_field_spherical(benchmark::State& state) {
    static const norvane::field_grid g = [] {
        norvane::spherical_grid_spec s;
        // 64 * 64 * 128 is 524,288, twice the cube's node count.
        s.nr = 64, s.ntheta = 64, s.nphi = 128, s.r_in = 0.9, s.r_out = 20.0;
        return norvane::make_spherical_grid(model(), s);
    }();
    along_path(state, g);
}

void BM_field_blocks(benchmark::State& state) {
    static const norvane::field_grid g = [] {
        norvane::block_grid_spec s;
        s.finest = 0.25;
        return norvane::make_block_grid(model(), s);
    }();
    along_path(state, g);
}

}  // namespace

BENCHMARK(BM_field_rectilinear);
BENCHMARK(BM_field_curvilinear);
BENCHMARK(BM_field_spherical);
BENCHMARK(BM_field_blocks);
