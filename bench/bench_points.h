// Points at which the interpolation benchmarks evaluate the field, r = 1, inside the cube of side 40
// Earth radii. "random": anywhere in the cube, one after the other far apart, so that most of the
// rows of each box come from main memory. "path": along a loop of small steps (0.02 Earth radii)
// through the cube, as the field-line integrator asks for them, so that the boxes of successive
// calls overlap. x, y, z of each point in turn.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace bench_points {

inline const std::vector<float>& interpolation_points(bool path) {
    static const std::vector<float> random_pts = [] {
        std::mt19937 rng(2005);
        std::uniform_real_distribution<float> coord(-19.5f, 19.5f);
        std::vector<float> p(3 * 4096);
        for (float& v : p) v = coord(rng);
        return p;
    }();
    static const std::vector<float> path_pts = [] {
        std::vector<float> p;
        const int n = 8192;
        for (int s = 0; s < n; ++s) {
            const double t = 2.0 * 3.141592653589793 * s / n;  // loop of length ~160 Re
            p.push_back(static_cast<float>(12.0 * std::cos(t)));
            p.push_back(static_cast<float>(9.0 * std::sin(t)));
            p.push_back(static_cast<float>(6.0 * std::sin(3.0 * t)));
        }
        return p;
    }();
    return path ? path_pts : random_pts;
}

// The benchmark loop of one field evaluation a call: evaluate(x, y, z, vx, vy, vz, iout) at the
// points in turn, its results kept from the optimiser.
template <class Evaluate>
void evaluate_in_turn(benchmark::State& state, const std::vector<float>& p, Evaluate&& evaluate) {
    const std::size_t npts = p.size() / 3;
    std::size_t n = 0;
    for (auto _ : state) {
        float vx = 0, vy = 0, vz = 0;
        std::int32_t iout = 0;
        evaluate(p[3 * n], p[3 * n + 1], p[3 * n + 2], vx, vy, vz, iout);
        benchmark::DoNotOptimize(vx);
        benchmark::DoNotOptimize(vy);
        benchmark::DoNotOptimize(vz);
        benchmark::DoNotOptimize(iout);
        if (++n == npts) n = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace bench_points
