// The netCDF grid read in the helper process (netcdf_isolated.h) against the same read in this
// process, and against the load of the grid's text file: the cost of the isolation for a 160^3
// grid (82 MB of netCDF-4). The files are generated once into <tmp>/norvane_bench_isolated/.
//
//   build/bench/bench_netcdf_isolated --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "field_grid.h"
#include "grid_gen.h"
#include "grid_netcdf.h"
#include "netcdf_isolated.h"
#include "read_3d_grid.h"

namespace {

namespace fs = std::filesystem;

struct bench_files {
    std::string text, netcdf;
};

const bench_files& files() {
    static const bench_files f = [] {
        norvane::grid_gen_options opt;  // 160^3, four values, Earth dipole
        opt.hole_radius_re = 2.0;
        const fs::path dir = fs::temp_directory_path() / "norvane_bench_isolated";
        fs::create_directories(dir);
        const fs::path text = dir / "grid160.dat", nc = dir / "grid160.nc";
        if (!fs::exists(text)) {
            const std::string err = norvane::write_grid_file(opt, text.string());
            if (!err.empty()) {
                std::fprintf(stderr, "bench_netcdf_isolated: %s\n", err.c_str());
                std::exit(1);
            }
        }
        if (!fs::exists(nc)) {
            norvane::dim_grid_rec g;
            norvane::load_grid_file(g, text.string(), norvane::grid_load_options{false, true});
            norvane::alloc_grid1d(g);
            norvane::write_netcdf_grids(nc.string(), {&g}, {norvane::grid_attributes{}});
        }
        if (norvane::netcdf_reader_path().empty()) {
            std::fprintf(stderr, "bench_netcdf_isolated: the helper norvane-netcdf-reader is not built\n");
            std::exit(1);
        }
        return bench_files{text.string(), nc.string()};
    }();
    return f;
}

void cpu_counter(benchmark::State& state, double self0, double children0);
double cpu_seconds(int who);

void BM_netcdf_in_process(benchmark::State& state) {
    files();
    const double self0 = cpu_seconds(RUSAGE_SELF), children0 = cpu_seconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        norvane::dim_grid_rec g;
        benchmark::DoNotOptimize(norvane::load_netcdf_grid(g, files().netcdf));
    }
    cpu_counter(state, self0, children0);
}
BENCHMARK(BM_netcdf_in_process)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU seconds of this process and of its ended children (the helper), user and system.
double cpu_seconds(int who) {
    rusage u {};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void cpu_counter(benchmark::State& state, double self0, double children0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_s_self"] = (cpu_seconds(RUSAGE_SELF) - self0) / n;
    state.counters["cpu_s_helper"] = (cpu_seconds(RUSAGE_CHILDREN) - children0) / n;
}

void BM_netcdf_isolated(benchmark::State& state) {
    files();
    const double self0 = cpu_seconds(RUSAGE_SELF), children0 = cpu_seconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        norvane::dim_grid_rec g;
        benchmark::DoNotOptimize(norvane::load_netcdf_grid_isolated(g, files().netcdf));
    }
    cpu_counter(state, self0, children0);
}
BENCHMARK(BM_netcdf_isolated)->Unit(benchmark::kMillisecond)->UseRealTime();

// The text grid on the engine's threads, as norvane-trace loads it.
void BM_text_load(benchmark::State& state) {
    for (auto _ : state) {
        const norvane::field_grid g = norvane::field_grid::load(files().text, 1.0f, norvane::grid_load_options{false, true});
        benchmark::DoNotOptimize(g.store().grid_vx.get());
    }
}
BENCHMARK(BM_text_load)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
