// Speed of the time-parameter setter and the ephemerides behind it. One sunrise computation calls
// cp_time_param 8645 times, instants a minute apart over a few days.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "ruzadedu.h"

namespace {

using namespace ruzadedu;

// Every minute of one day, the same date at each call (the sunrise pattern).
void BM_cp_time_param_minutes_of_a_day(benchmark::State& state) {
    std::int32_t minute = 0;
    for (auto _ : state) {
        cp_time_param(2005, 3, 5, minute / 60, minute % 60, 0);
        benchmark::DoNotOptimize(timp15.zeogq3);
        minute = (minute + 1) % 1440;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cp_time_param_minutes_of_a_day);

// A different day at every call.
void BM_cp_time_param_day_changes(benchmark::State& state) {
    std::int32_t k = 0;
    for (auto _ : state) {
        cp_time_param(2005, 1 + k % 12, 1 + k % 28, k % 24, k % 60, 0);
        benchmark::DoNotOptimize(timp15.zeogq3);
        ++k;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cp_time_param_day_changes);

// One sunrise computation's worth of calls: 8645 instants a minute apart from 4 March 2005.
void BM_cp_time_param_8645_calls(benchmark::State& state) {
    for (auto _ : state) {
        for (std::int32_t k = 0; k < 8645; ++k) {
            const std::int32_t day = 4 + k / 1440;
            const std::int32_t minute = k % 1440;
            cp_time_param(2005, 3, day, minute / 60, minute % 60, 0);
        }
        benchmark::DoNotOptimize(timp15.zeogq3);
    }
    state.SetItemsProcessed(state.iterations() * 8645);
}
BENCHMARK(BM_cp_time_param_8645_calls)->Unit(benchmark::kMicrosecond);

void BM_cp_gei_sun_dir(benchmark::State& state) {
    std::int32_t minute = 0;
    float gst, slong, sra, sdec, obliq;
    for (auto _ : state) {
        cp_gei_sun_dir(2005, 64, minute / 60, minute % 60, 0, gst, slong, sra, sdec, obliq);
        benchmark::DoNotOptimize(sdec);
        minute = (minute + 1) % 1440;
    }
}
BENCHMARK(BM_cp_gei_sun_dir);

void BM_cp_geo_dipole_dir(benchmark::State& state) {
    std::int32_t k = 0;
    float d1, d2, d3;
    for (auto _ : state) {
        cp_geo_dipole_dir(1901 + k % 124, 1 + k % 365, d1, d2, d3);
        benchmark::DoNotOptimize(d3);
        ++k;
    }
}
BENCHMARK(BM_cp_geo_dipole_dir);

}  // namespace
