// One field evaluation with the internal field split off against one without: the field source on
// an 80-node grid (a tilted dipole with a southward field, no data inside 1.5 Earth radii), tent or
// trilinear, no model, the dipole or IGRF, at points along a path as the integrator asks for them or
// at random points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_points.h"
#include "field_grid.h"
#include "field_source.h"
#include "internal_field.h"

namespace {

using namespace norvane;

const internal_model& dipole() {
    static const internal_model m = internal_model::tilted_dipole(30000.0, 20.0);
    return m;
}

const internal_model& igrf() {
    static const internal_model m = [] {
        igrf_epoch_coefficients c;
        igrf_coefficients_at(2015.0, c);
        return internal_model::spherical_harmonics(c, identity33);
    }();
    return m;
}

const field_grid& grid80() {
    static const field_grid g = [] {
        const std::int32_t n = 80;
        const std::size_t count = static_cast<std::size_t>(n) * n * n;
        std::vector<float> vx(count), vy(count), vz(count), v0(count);
        std::vector<std::int32_t> nval(count);
        std::size_t p = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            for (std::int32_t j = 0; j < n; ++j) {
                for (std::int32_t k = 0; k < n; ++k, ++p) {
                    const double x = -20.0 + (i + 0.5) * 0.5, y = -20.0 + (j + 0.5) * 0.5, z = -20.0 + (k + 0.5) * 0.5;
                    if (x * x + y * y + z * z < 1.5 * 1.5) continue;
                    double b[3];
                    dipole().field(x, y, z, b[0], b[1], b[2]);
                    vx[p] = static_cast<float>(b[0]);
                    vy[p] = static_cast<float>(b[1]);
                    vz[p] = static_cast<float>(b[2] - 20.0);
                    nval[p] = 1;
                }
            }
        }
        return field_grid::from_arrays(n, n, n, vx, vy, vz, v0, nval);
    }();
    return g;
}

const std::vector<float>& points(bool path) { return bench_points::interpolation_points(path); }

// Arguments: interpolation (0 tent, 1 trilinear), model (0 none, 1 dipole, 2 IGRF), points (0
// random, 1 path).
void BM_field_source(benchmark::State& state) {
    const field_interpolation interp = state.range(0) == 0 ? field_interpolation::tent : field_interpolation::trilinear;
    const internal_model none;
    const internal_model& model = state.range(1) == 0 ? none : state.range(1) == 1 ? dipole() : igrf();
    const field_source source(grid80().store(), 1.0f, interp, model, grid_holds::total);
    const std::vector<float>& p = points(state.range(2) == 1);
    bench_points::evaluate_in_turn(state, p, [&](float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout) {
        source.give_model_b(x, y, z, vx, vy, vz, iout);
    });
}
BENCHMARK(BM_field_source)
    ->ArgNames({"trilinear", "model", "path"})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({1, 2, 1});

}  // namespace
