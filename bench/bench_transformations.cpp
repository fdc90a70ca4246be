// Frame transformations: one call of each form (axis form, plane rotation, chain), the local and
// spacecraft frames, over a batch of vectors so that the loop itself is not what is measured.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ruzadedu.h"

namespace {

using namespace ruzadedu;

constexpr int batch = 1024;

struct vectors {
    std::vector<float> x, y, z;
    vectors() : x(batch), y(batch), z(batch) {
        for (int i = 0; i < batch; ++i) {
            const float f = static_cast<float>(i);
            x[i] = std::sin(f) * 7.0f;
            y[i] = std::cos(1.3f * f) * 5.0f;
            z[i] = std::sin(0.7f * f + 1.0f) * 9.0f;
        }
    }
};

void set_instant() { cp_time_param(2005, 3, 5, 20, 36, 0); }

template <void (*fn)(float, float, float, float&, float&, float&)>
void bm_global(benchmark::State& state) {
    set_instant();
    vectors v;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            float a, b, c;
            fn(v.x[i], v.y[i], v.z[i], a, b, c);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
            benchmark::DoNotOptimize(c);
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(bm_global<t_gei_to_gsm>)->Name("axes_as_rows/t_gei_to_gsm");
BENCHMARK(bm_global<t_gsm_to_gei>)->Name("axes_as_columns/t_gsm_to_gei");
BENCHMARK(bm_global<t_gse_to_gsm>)->Name("plane_rotation/t_gse_to_gsm");
BENCHMARK(bm_global<t_gsm_to_gseq>)->Name("chain/t_gsm_to_gseq");

// Routines with extra arguments: the frame is rebuilt at every call (sines, square roots).
template <class F>
void bm_with_args(benchmark::State& state, F call) {
    set_instant();
    vectors v;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            float a, b, c;
            call(v.x[i], v.y[i], v.z[i], a, b, c);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
            benchmark::DoNotOptimize(c);
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK_CAPTURE(bm_with_args, t_geo_to_vdh, [](float x, float y, float z, float& a, float& b, float& c) {
    t_geo_to_vdh(x, y, z, 0.7f, -1.2f, a, b, c);
});
BENCHMARK_CAPTURE(bm_with_args, t_geo_to_dm, [](float x, float y, float z, float& a, float& b, float& c) {
    t_geo_to_dm(x, y, z, 0.7f, -1.2f, a, b, c);
});
BENCHMARK_CAPTURE(bm_with_args, t_xyz_to_vdh, [](float x, float y, float z, float& a, float& b, float& c) {
    t_xyz_to_vdh(x, y, z, 30.0f, 45.0f, 60.0f, a, b, c);
});
BENCHMARK_CAPTURE(bm_with_args, t_gse_to_sr2, [](float x, float y, float z, float& a, float& b, float& c) {
    t_gse_to_sr2(x, y, z, 0.1f, -0.3f, 0.95f, a, b, c);
});
BENCHMARK_CAPTURE(bm_with_args, t_gse_to_mfa, [](float x, float y, float z, float& a, float& b, float& c) {
    t_gse_to_mfa(x, y, z, -3.0f, 0.5f, 2.0f, a, b, c);
});
BENCHMARK_CAPTURE(bm_with_args, t_sr2_to_mfa, [](float x, float y, float z, float& a, float& b, float& c) {
    t_sr2_to_mfa(x, y, z, -3.0f, 0.5f, 2.0f, 0.1f, -0.3f, 0.95f, a, b, c);
});
BENCHMARK_CAPTURE(bm_with_args, t_gse_to_tpn, [](float x, float y, float z, float& a, float& b, float& c) {
    t_gse_to_tpn(x, y, z, -5.0f, 3.0f, -4.0f, 10.0f, a, b, c);
});

// A series as the Python module's transform() runs it: vectors stored (x, y, z) one after the
// other, the time parameters set once per instant, one routine call per vector into an output
// array. bench/bench_python_transform.py times the module on the same series.
constexpr int series_length = 1000000;

std::vector<float> series(int n) {
    std::vector<float> xyz(3 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float f = static_cast<float>(i);
        xyz[3 * i] = std::sin(f) * 7.0f;
        xyz[3 * i + 1] = std::cos(1.3f * f) * 5.0f;
        xyz[3 * i + 2] = std::sin(0.7f * f + 1.0f) * 9.0f;
    }
    return xyz;
}

void bm_series_one_instant(benchmark::State& state) {
    const std::vector<float> in = series(series_length);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        set_instant();
        for (std::size_t i = 0; i < in.size(); i += 3) {
            t_gse_to_gsm(in[i], in[i + 1], in[i + 2], out[i], out[i + 1], out[i + 2]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * series_length);
}
BENCHMARK(bm_series_one_instant)->Name("series_1000000_vectors_one_instant/t_gse_to_gsm")->Unit(benchmark::kMillisecond);

// 10,000 distinct instants (one every 37 s from 2005-03-05 00:00:00), one vector each.
void bm_series_distinct_instants(benchmark::State& state) {
    constexpr int n = 10000;
    const std::vector<float> in = series(n);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        for (int k = 0; k < n; ++k) {
            const std::int32_t s = 37 * k;
            cp_time_param(2005, 3, 5 + s / 86400, (s / 3600) % 24, (s / 60) % 60, s % 60);
            const std::size_t i = 3 * static_cast<std::size_t>(k);
            t_gse_to_gsm(in[i], in[i + 1], in[i + 2], out[i], out[i + 1], out[i + 2]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(bm_series_distinct_instants)->Name("series_10000_instants/t_gse_to_gsm")->Unit(benchmark::kMillisecond);

}  // namespace
