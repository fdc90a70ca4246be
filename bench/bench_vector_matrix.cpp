// Speed of the vector and matrix analysis: eigen decomposition, covariance and change of frame of a
// series, angle and modulo helpers.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ruzadedu.h"

namespace {

using ruzadedu::mat33;
using ruzadedu::vec3;

// The fixed seed gives the same matrices on every run, so timings stay comparable.
std::vector<mat33> random_symmetric(std::size_t count) {
    std::mt19937 gen(7u);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<mat33> out(count);
    for (auto& m : out) {
        // mat_at counts from 1. Starting j at i draws six values and mirrors them, which makes m
        // exactly symmetric.
        for (int i = 1; i <= 3; ++i)
            for (int j = i; j <= 3; ++j) ruzadedu::mat_at(m, i, j) = ruzadedu::mat_at(m, j, i) = unit(gen);
    }
    return out;
}

void BM_mat_diagonalise(benchmark::State& state) {
    const auto mats = random_symmetric(1024);
    std::size_t k = 0;
    for (auto _ : state) {
        // The mask wraps the index only because the count is the power of two 1024: k = 1024 gives
        // 0 again. Change both together. The copy of the matrix is part of the timed work.
        mat33 m = mats[k++ & 1023];
        vec3 lambda;
        mat33 v;
        ruzadedu::mat_diagonalise(m, lambda, v);
        benchmark::DoNotOptimize(lambda);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mat_diagonalise);

void BM_mat_cp_covariance(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::mt19937 gen(11u);
    std::normal_distribution<float> g(0.0f, 10.0f);
    std::vector<float> x(n), y(n), z(n);
    // The samples are drawn before the timed loop, so random number generation does not count.
    for (std::int32_t k = 0; k < n; ++k) x[k] = g(gen), y[k] = g(gen), z[k] = g(gen);
    for (auto _ : state) {
        mat33 cov;
        ruzadedu::mat_cp_covariance(x, y, z, n, cov);
        benchmark::DoNotOptimize(cov);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_mat_cp_covariance)->Arg(100000);

void BM_mat_change_coord(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::vector<float> x(n, 1.0f), y(n, 2.0f), z(n, 3.0f);
    // A rotation and its transpose, so the series stays bounded over the iterations.
    const mat33 r = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (auto _ : state) {
        ruzadedu::mat_change_coord(r, x, y, z, n);
        // Makes the compiler treat the series in memory as used, as there is no separate result to
        // keep.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_mat_change_coord)->Arg(100000);

void BM_cp_angle_and_ratio(benchmark::State& state) {
    float a = 0.1f;
    for (auto _ : state) {
        float angle, ratio;
        ruzadedu::cp_angle_and_ratio(1.0f, a, 0.5f, 0.3f, 1.0f, a, angle, ratio);
        benchmark::DoNotOptimize(angle);
        benchmark::DoNotOptimize(ratio);
        // Moves the argument a little each time, so the call is not repeated on constant inputs.
        a += 1e-3f;
    }
}
BENCHMARK(BM_cp_angle_and_ratio);

void BM_cp_euler_interp(benchmark::State& state) {
    float ti = 0.0f;
    for (auto _ : state) {
        float ai, bi, ci;
        // Taken as degrees, each pair 350 and 10 straddles the wrap at 360: 20 apart the short
        // way, 340 the long way.
        ruzadedu::cp_euler_interp(350.0f, 10.0f, 350.0f, 10.0f, 350.0f, 10.0f, ti, 4.0f, ai, bi, ci);
        benchmark::DoNotOptimize(ai);
        benchmark::DoNotOptimize(bi);
        benchmark::DoNotOptimize(ci);
        // The test comes before the step, so ti can pass 4 by less than about 0.001 for one call
        // before it returns to 0.
        ti = (ti < 4.0f) ? ti + 0.001f : 0.0f;
    }
}
BENCHMARK(BM_cp_euler_interp);

}  // namespace
