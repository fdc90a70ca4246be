// Speed of the solar events: one cp_sunrise_sunset call samples 8645 instants, one cp_seasons call
// 17568. cp_time_param alone shows the cost of setting one instant through the time-parameter
// state.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "ruzadedu.h"

using namespace ruzadedu;

namespace {

// Converts degrees to radians in single precision: the latitude 48.8566 used below becomes about
// 0.8527 rad.
constexpr float rad_per_deg = 0.017453292f;

// The date and place stay fixed, so every iteration repeats the same work and the three registered
// values of icor can be compared directly.
void BM_cp_sunrise_sunset(benchmark::State& state) {
    const std::int32_t icor = static_cast<std::int32_t>(state.range(0));
    std::array<char, 8> tmer, tris, tset, durd;
    float e[6];
    for (auto _ : state) {
        cp_sunrise_sunset(2020, 6, 21, 48.8566f * rad_per_deg, 2.3522f * rad_per_deg, tmer, tris, tset, durd, e[0],
                          e[1], e[2], e[3], e[4], e[5], icor);
        benchmark::DoNotOptimize(e);
        // sunvdh is declared outside this function, so it is kept from the optimiser separately
        // from the results in e.
        benchmark::DoNotOptimize(sunvdh);
    }
    // kIsRate divides the total by the measured time: 10 iterations in 2 s give 43225 instants/s.
    // The 8645 is written by hand and must follow the sampling in cp_sunrise_sunset.
    state.counters["instants/s"] = benchmark::Counter(8645.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_cp_sunrise_sunset)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_cp_seasons(benchmark::State& state) {
    std::array<char, 5> a, b, c, d;
    std::int32_t id[4];
    for (auto _ : state) {
        cp_seasons(2020, id[0], id[1], id[2], id[3], a, b, c, d);
        benchmark::DoNotOptimize(id);
    }
    state.counters["instants/s"] = benchmark::Counter(17568.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_cp_seasons)->Unit(benchmark::kMillisecond);

void BM_cp_time_param(benchmark::State& state) {
    std::int32_t is = 0;
    for (auto _ : state) {
        cp_time_param(2020, 6, 21, 12, 30, is);
        is = (is + 10) % 60;
        benchmark::DoNotOptimize(timp02);
    }
}
BENCHMARK(BM_cp_time_param);

}  // namespace
