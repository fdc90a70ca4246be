// Gridded field model: loading a 160^3 grid file, and the field interpolation at r = 1 (library
// version against the plain loop of the tests).
//
// The grid file (about 180 MB) is generated once into <tmp>/norvane_bench_grid/ and kept there for
// later runs; delete that directory to regenerate it.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../tests/grid_reference.h"
#include "bench_points.h"
#include "engine_threads.h"
#include "grid_gen.h"
#include "read_3d_grid.h"
#include "runtime.h"

namespace {

namespace fs = std::filesystem;

norvane::grid_gen_options bench_grid_options() {
    norvane::grid_gen_options opt;  // 160^3, four values, Earth dipole
    opt.hole_radius_re = 2.0;       // no data near the Earth, as in grids made from spacecraft data
    return opt;
}

const std::string& bench_grid_path() {
    static const std::string path = [] {
        const fs::path dir = fs::temp_directory_path() / "norvane_bench_grid";
        fs::create_directories(dir);
        const fs::path file = dir / norvane::default_grid_file_name(bench_grid_options());
        if (!fs::exists(file)) {
            const fs::path part = dir / "grid.partial";
            const std::string err = norvane::write_grid_file(bench_grid_options(), part.string());
            if (!err.empty()) {
                std::fprintf(stderr, "bench_grid: %s\n", err.c_str());
                std::exit(1);
            }
            fs::rename(part, file);
        }
        return file.string();
    }();
    return path;
}

// Loads the bench grid with the reader's console lines sent to /dev/null.
void load_quietly(const std::string& path) {
    rt::flush_all();
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::close(null_fd);
    norvane::reset_grid_store_for_tests();
    norvane::read_3d_grid(1, path);
    rt::flush_all();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
}

double peak_rss_mib() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

double process_cpu_seconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

void BM_read_3d_grid_160(benchmark::State& state) {
    const std::string& path = bench_grid_path();
    const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
    for (auto _ : state) {
        load_quietly(path);
        benchmark::DoNotOptimize(norvane::dim_grid.grid_vx.get());
    }
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_RSS_MiB"] = peak_rss_mib();
    norvane::reset_grid_store_for_tests();
}
BENCHMARK(BM_read_3d_grid_160)->Unit(benchmark::kMillisecond)->Iterations(5);

// Loading the 160^3 four-value grid into a record of its own, without console lines: argument 0 is
// the reader one record after the other, n >= 1 the loading on n threads. MB_per_s is file bytes
// over wall time.
void BM_load_grid_file_160(benchmark::State& state) {
    const std::string& path = bench_grid_path();
    const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
    const int threads = static_cast<int>(state.range(0));
    norvane::set_thread_count(threads == 0 ? 1 : threads);
    norvane::grid_load_options options;
    options.console = false;
    options.sequential = threads == 0;
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        norvane::dim_grid_rec g;
        const norvane::grid_load_report report = norvane::load_grid_file(g, path, options);
        benchmark::DoNotOptimize(g.grid_vx.get());
        if (report.ntot != report.nnodes) state.SkipWithError("the bench grid did not load whole");
    }
    norvane::set_thread_count(0);
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
    // CPU time of all threads per load: on a machine shared with other work, wall time over 2
    // threads is bounded below by half of it.
    state.counters["cpu_ms_per_load"] =
        (process_cpu_seconds() - cpu_start) * 1e3 / static_cast<double>(state.iterations());
    state.counters["peak_RSS_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_load_grid_file_160)->ArgName("threads")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->Iterations(5)->UseRealTime();

// Points for the interpolation (bench_points.h): random in the cube, or along a path.
const std::vector<float>& interp_points(bool path) { return bench_points::interpolation_points(path); }

void ensure_interp_grid() {
    if (norvane::dim_grid.gri_px) return;
    load_quietly(bench_grid_path());
    norvane::alloc_grid1d();
    norvane::rweigh.rint = 1.0f;
}

template <void (*F)(float, float, float, float&, float&, float&, std::int32_t&)>
void interp_bench(benchmark::State& state) {
    ensure_interp_grid();
    const std::vector<float>& p = interp_points(state.range(0) == 1);
    bench_points::evaluate_in_turn(state, p, F);
}

void BM_give_model_b(benchmark::State& state) { interp_bench<norvane::give_model_b>(state); }
void BM_give_model_b_plain_loop(benchmark::State& state) { interp_bench<grid_reference::give_model_b>(state); }
// Argument: 0 random points, 1 points along a path.
BENCHMARK(BM_give_model_b)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_give_model_b_plain_loop)->ArgName("path")->Arg(0)->Arg(1);

}  // namespace
