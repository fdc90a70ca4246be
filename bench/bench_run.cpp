// Timed phases of a whole field-line run on a grid file, then micro-benchmarks of its inner
// operations on the loaded grid.
//
// Usage: bench_run GRID_FILE [benchmark options]
//   e.g. build/gen_grid --n 160 --field 0,0,-20 --hole-radius 1.5 --dir /tmp
//        build/bench/bench_run /tmp/grid_Bxyz_160160160_p00_AKp.dat
//
// Phases: loading (read_3d_grid and alloc_grid1d), the sweep (every seed traced in both senses and
// the halves joined) and writing (the field at every point of every line and the records of the
// field-line file, timed line by line inside the sweep). BM_sweep_threads times the run's sweep on
// every core against one thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine_threads.h"
#include "norvane_run.h"
#include "read_3d_grid.h"
#include "runtime.h"

namespace {

norvane::line_store lines;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double write_s = 0.0;
void timed_write(const norvane::line_store& s) {
    const auto t0 = std::chrono::steady_clock::now();
    norvane::write_line(s);
    write_s += seconds_since(t0);
}

void BM_give_model_b_near_earth(benchmark::State& state) {
    float bx = 0, by = 0, bz = 0;
    std::int32_t iout = 0;
    float x = 3.1f;
    for (auto _ : state) {
        norvane::give_model_b(x, 0.7f, 0.3f, bx, by, bz, iout);
        benchmark::DoNotOptimize(bx);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_give_model_b_near_earth);

void BM_point_record(benchmark::State& state) {
    rt::line_buffer line;
    float v = -12.34567f;
    for (auto _ : state) {
        line.clear();
        for (int i = 0; i < 3; ++i) rt::put_f(line, static_cast<double>(v), 10, 4);
        for (int i = 0; i < 3; ++i) rt::put_f(line, static_cast<double>(v), 10, 1);
        benchmark::DoNotOptimize(line.data);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_point_record);

void BM_trace_line_both_senses(benchmark::State& state) {
    for (auto _ : state) {
        norvane::trace_zq(6.0f, 0.0f, 0.0f, 1.0f, 1.0f, lines.xxp, lines.yyp, lines.zzp, lines.lp);
        norvane::trace_zq(6.0f, 0.0f, 0.0f, -1.0f, 1.0f, lines.xxm, lines.yym, lines.zzm, lines.lm);
        benchmark::DoNotOptimize(lines.lp);
    }
    state.counters["points"] = static_cast<double>(lines.lp + lines.lm);
}
BENCHMARK(BM_trace_line_both_senses)->Unit(benchmark::kMicrosecond);

// The sweep of the run on the loaded grid (every seed traced, joined, the field evaluated at every
// point and the records formatted and written) with 1, 2, ... threads: the same bytes at any count.
void BM_sweep_threads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    norvane::set_thread_count(threads);
    std::int32_t lines_written = 0;
    for (auto _ : state) {
        if (rt::open_out(4, "/dev/null") != 0) state.SkipWithError("cannot open /dev/null");
        lines_written = norvane::sweep_to_unit(norvane::dim_grid, norvane::rweigh.rint, 4, false);
        rt::close(4);
    }
    norvane::set_thread_count(0);
    state.counters["lines"] = lines_written;
}
BENCHMARK(BM_sweep_threads)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: bench_run GRID_FILE [benchmark options]\n");
        return 2;
    }
    const std::string grid = argv[1];
    argv[1] = argv[0];
    --argc;
    ++argv;

    norvane::run_names names;
    rt::assign(names.grid_path, grid);
    auto t0 = std::chrono::steady_clock::now();
    norvane::load_grid(names);
    const double load_s = seconds_since(t0);
    norvane::set_epoch();

    const std::string out = (std::filesystem::temp_directory_path() /
                             ("bench_run_" + std::to_string(::getpid()) + ".dat")).string();
    if (rt::open_out(2, out) != 0) {
        std::fprintf(stderr, "bench_run: cannot create %s\n", out.c_str());
        return 2;
    }
    t0 = std::chrono::steady_clock::now();
    const std::int32_t written = norvane::sweep(lines, timed_write, false);
    const auto t_close = std::chrono::steady_clock::now();
    rt::close(2);
    write_s += seconds_since(t_close);
    const double sweep_s = seconds_since(t0) - write_s;
    const auto bytes = std::filesystem::file_size(out);
    std::filesystem::remove(out);

    rt::flush_all();
    std::printf("\nwhole run on %s (%d x %d x %d nodes)\n", grid.c_str(), norvane::dim_grid.nx, norvane::dim_grid.ny,
                norvane::dim_grid.nz);
    std::printf("  loading  %8.2f s\n", load_s);
    std::printf("  sweep    %8.2f s  (tracing and joining)\n", sweep_s);
    std::printf("  writing  %8.2f s  (%d lines, %ju bytes: field at every point and the records)\n", write_s,
                written, static_cast<std::uintmax_t>(bytes));
    std::printf("  total    %8.2f s\n\n", load_s + sweep_s + write_s);
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
