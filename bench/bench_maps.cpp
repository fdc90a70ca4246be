// The open-closed boundary against tracing the run's 2190 seeds, on the grid of a dipole plus a
// uniform southward field (80 nodes per axis, built in memory), with both interpolations, on the
// grid alone and with the internal dipole in closed form and the grid for the rest (splitting, the
// accurate mode: norvane-trace ocb --internal dipole --dipole-b0 30000). The boundary's counters give
// its distance from the closed form: the mean and largest error of the latitude over the sectors
// (degrees) and the error of the open flux (per cent).
//
// Usage: bench_maps [benchmark options]
//   e.g. build/bench/bench_maps --benchmark_repetitions=3 --benchmark_min_time=0.01
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>

#include "field_maps.h"
#include "grid_gen.h"
#include "maps_engine.h"
#include "norvane_run.h"

namespace {

using namespace norvane;

constexpr double bs_nT = 10.0;    // the southward field
constexpr double b0_nT = 30000.0; // the generated dipole's equatorial field

const field_grid& grid() {
    static const field_grid g = [] {
        grid_gen_options o;
        o.nx = o.ny = o.nz = 80;
        o.model = grid_model::dipole_uniform;
        o.uniform_nT[2] = -bs_nT;
        return make_grid(o);
    }();
    return g;
}

sweep_settings settings_of(int interpolation) {
    sweep_settings s;
    s.interpolation = interpolation == 0 ? field_interpolation::tent : field_interpolation::trilinear;
    s.chain = false;
    return s;
}

// The field traced: the grid alone, or (split) the dipole in closed form and the grid for the rest.
field_source source_of(const sweep_settings& s, bool split) {
    const field_grid& g = grid();
    if (!split) return field_source(g.store(), g.rint(), s.interpolation);
    return field_source(g.store(), g.rint(), s.interpolation, internal_model::dipole(b0_nT, {0.0, 0.0, 1.0}),
                        grid_holds::total);
}

// Arguments: interpolation (0 tent, 1 trilinear), split (0 the grid alone, 1 the internal dipole).
void BM_boundary(benchmark::State& state) {
    const sweep_settings s = settings_of(static_cast<int>(state.range(0)));
    const field_source source = source_of(s, state.range(1) != 0);
    boundary_map map;
    for (auto _ : state) {
        map = open_closed_boundary(engine_classifier(source, s), engine_field(source), magnetic_frame(),
                                   boundary_settings{});
        benchmark::DoNotOptimize(map.probes);
    }
    const double q = bs_nT / b0_nT;
    const double lat = std::acos(std::sqrt(1.5 * std::cbrt(q) / (1.0 + 0.5 * q))) * 180.0 / M_PI;
    double sum = 0, worst = 0;
    for (const boundary_crossing& c : map.crossings) {
        const double e = std::fabs(std::fabs(c.mlat_deg) - lat);
        sum += e;
        worst = std::max(worst, e);
    }
    const double r_m = earth_radius_km * 1e3;
    const double flux = 3.0 * M_PI * r_m * r_m * std::cbrt(b0_nT * b0_nT * bs_nT) * 1e-9;
    state.counters["crossings"] = static_cast<double>(map.crossings.size());
    state.counters["probes"] = static_cast<double>(map.probes);
    state.counters["lat_err_mean_deg"] = map.crossings.empty() ? 0.0 : sum / static_cast<double>(map.crossings.size());
    state.counters["lat_err_max_deg"] = worst;
    state.counters["flux_err_pct"] = 100.0 * (-map.north.open_flux_wb - flux) / flux;
}
BENCHMARK(BM_boundary)
    ->ArgNames({"trilinear", "split"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_run_seeds(benchmark::State& state) {
    const sweep_settings s = settings_of(static_cast<int>(state.range(0)));
    const field_source source = source_of(s, state.range(1) != 0);
    for (auto _ : state) {
        std::int64_t n = 0;
        sweep_lines(source, run_seeds(), s, nullptr, [&](seed_line& l) { n += l.lt; });
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_run_seeds)
    ->ArgNames({"trilinear", "split"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
