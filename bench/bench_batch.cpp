// Field evaluations per second, single against batched, at the points of real field lines; and the
// sweep on one core, plain against batched.
//
// Usage: bench_batch GRID_FILE [benchmark options]
//   e.g. build/bench/bench_batch /work/grids/g80.dat --benchmark_repetitions=5
//
// The points are those of the lines the run traces on the grid, taken from four lines at a time in
// turn (as a scheduler of four traces asks for them). items_per_second counts field evaluations.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "field_batch.h"
#include "field_grid.h"
#include "line_sweep.h"
#include "norvane_run.h"

namespace {

std::string grid_path;

struct trace_points {
    norvane::field_grid grid;
    std::vector<float> x, y, z;
};

const trace_points& points() {
    static const trace_points p = [] {
        trace_points t;
        t.grid = norvane::field_grid::load(grid_path);
        std::vector<std::vector<float>> lines;
        norvane::sweep_settings settings;
        norvane::sweep_lines(t.grid.store(), t.grid.rint(), norvane::run_seeds(), settings, nullptr,
                             [&](norvane::seed_line& line) {
                                 std::vector<float> l;
                                 for (std::int32_t i = 0; i < line.lt; ++i) {
                                     const auto k = static_cast<std::size_t>(i);
                                     l.insert(l.end(), {line.xt[k], line.yt[k], line.zt[k]});
                                 }
                                 if (!l.empty()) lines.push_back(std::move(l));
                             });
        // Four lines at a time, a point of each in turn, up to 400,000 points.
        for (std::size_t a = 0; a + 4 <= lines.size() && t.x.size() < 400000; a += 4) {
            for (std::size_t i = 0;; ++i) {
                bool any = false;
                for (std::size_t b = a; b < a + 4; ++b) {
                    if (3 * i + 2 >= lines[b].size()) continue;
                    any = true;
                    t.x.push_back(lines[b][3 * i]);
                    t.y.push_back(lines[b][3 * i + 1]);
                    t.z.push_back(lines[b][3 * i + 2]);
                }
                if (!any) break;
            }
        }
        return t;
    }();
    return p;
}

void BM_single(benchmark::State& state) {
    const trace_points& p = points();
    const std::size_t n = p.x.size();
    std::vector<float> vx(n), vy(n), vz(n);
    std::vector<std::int32_t> iout(n);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            norvane::give_model_b(p.grid.store(), p.grid.rint(), p.x[i], p.y[i], p.z[i], vx[i], vy[i], vz[i], iout[i]);
        }
        benchmark::DoNotOptimize(vx.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_single)->Unit(benchmark::kMillisecond);

// Arguments: lanes, path (0 baseline, 1 avx2, 2 avx512). The points go in calls of `lanes` points,
// as the scheduler makes them.
void BM_batched(benchmark::State& state) {
    const trace_points& p = points();
    constexpr norvane::field_batch_isa paths[] = {norvane::field_batch_isa::baseline, norvane::field_batch_isa::avx2,
                                                  norvane::field_batch_isa::avx512};
    const norvane::field_batch_isa isa = paths[state.range(1)];
    if (!norvane::field_batch::supported(isa)) {
        state.SkipWithError("the processor cannot run this path");
        return;
    }
    const auto lanes = static_cast<std::int32_t>(state.range(0));
    const norvane::field_batch batch(p.grid.store(), p.grid.rint(), lanes, isa);
    const std::size_t n = p.x.size();
    std::vector<float> vx(n), vy(n), vz(n);
    std::vector<std::int32_t> iout(n);
    const auto step = static_cast<std::size_t>(lanes);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; i += step) {
            const std::size_t m = std::min(step, n - i);
            batch.give_model_b(m, &p.x[i], &p.y[i], &p.z[i], &vx[i], &vy[i], &vz[i], &iout[i]);
        }
        benchmark::DoNotOptimize(vx.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_batched)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1, 2}})
    ->ArgNames({"lanes", "path"})
    ->Unit(benchmark::kMillisecond);

// The sweep of the run's seeds on one thread: argument 0 the plain tracer, 1 the batched one.
void BM_sweep_one_core(benchmark::State& state) {
    const trace_points& p = points();
    norvane::sweep_settings settings;
    settings.threads = 1;
    settings.batch = state.range(0) == 1;
    std::int64_t total = 0;
    for (auto _ : state) {
        norvane::sweep_lines(p.grid.store(), p.grid.rint(), norvane::run_seeds(), settings, nullptr,
                             [&](norvane::seed_line& line) { total += line.lt; });
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_sweep_one_core)->Arg(0)->Arg(1)->ArgName("batched")->Unit(benchmark::kMillisecond)->Iterations(1);

// The batched evaluation's copy of the node values (16 bytes a node), which a sweep on the grid
// record makes each time and a sweep on the grid value makes once (field_grid::batch_cache).
void BM_node_records(benchmark::State& state) {
    const trace_points& p = points();
    for (auto _ : state) {
        const norvane::field_batch_nodes nodes(p.grid.store());
        benchmark::DoNotOptimize(nodes.records());
    }
}
BENCHMARK(BM_node_records)->Unit(benchmark::kMillisecond);

// The batched sweep of BM_sweep_one_core on the grid value, whose kept copy of the node values the
// first sweep (before the timing) made.
void BM_sweep_one_core_kept(benchmark::State& state) {
    const trace_points& p = points();
    norvane::sweep_settings settings;
    settings.threads = 1;
    std::int64_t total = 0;
    auto count = [&](norvane::seed_line& line) { total += line.lt; };
    norvane::sweep_lines(p.grid, norvane::run_seeds(), settings, nullptr, count);
    for (auto _ : state) norvane::sweep_lines(p.grid, norvane::run_seeds(), settings, nullptr, count);
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_sweep_one_core_kept)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_batch GRID_FILE [benchmark options]\n");
        return 1;
    }
    grid_path = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
