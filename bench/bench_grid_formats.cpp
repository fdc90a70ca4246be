// Loading a 160^3 grid from its text file and from the same grid as netCDF-4, against reading the
// same bytes into memory (as `cat` does, through read(2) into one buffer).
//
// The text grid (about 180 MB) and its netCDF form (about 82 MB) are generated once into
// <tmp>/norvane_bench_grid/ and kept for later runs; delete that directory to regenerate them.
// Run with --benchmark_repetitions to see the spread, after a first run has warmed the page cache.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "field_grid.h"
#include "grid_dataset.h"
#include "grid_gen.h"
#include "grid_netcdf.h"
#include "read_3d_grid.h"

namespace {

namespace fs = std::filesystem;

struct bench_files {
    std::string text, netcdf;
};

const bench_files& files() {
    static const bench_files f = [] {
        norvane::grid_gen_options opt;  // 160^3, four values, Earth dipole, as bench_grid
        opt.hole_radius_re = 2.0;
        const fs::path dir = fs::temp_directory_path() / "norvane_bench_grid";
        fs::create_directories(dir);
        const fs::path text = dir / norvane::default_grid_file_name(opt);
        if (!fs::exists(text)) {
            const fs::path part = dir / "grid.partial";
            const std::string err = norvane::write_grid_file(opt, part.string());
            if (!err.empty()) {
                std::fprintf(stderr, "bench_grid_formats: %s\n", err.c_str());
                std::exit(1);
            }
            fs::rename(part, text);
        }
        const fs::path nc = fs::path(text).replace_extension(".nc");
        if (!fs::exists(nc)) {
            norvane::dim_grid_rec g;
            norvane::load_grid_file(g, text.string(), norvane::grid_load_options{false, true});
            norvane::alloc_grid1d(g);
            norvane::write_netcdf_grids(nc.string(), {&g}, {norvane::grid_attributes{}});
        }
        return bench_files{text.string(), nc.string()};
    }();
    return f;
}

// Reads the whole file into one buffer, as cat reads it (without writing it anywhere).
std::size_t read_bytes(const std::string& path, std::unique_ptr<char[]>& buf, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf.get() + got, size - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got;
}

void bytes_per_second(benchmark::State& state, const std::string& path) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fs::file_size(path)));
}

void BM_cat_text(benchmark::State& state) {
    const std::string& path = files().text;
    const std::size_t size = fs::file_size(path);
    auto buf = std::make_unique_for_overwrite<char[]>(size);
    for (auto _ : state) benchmark::DoNotOptimize(read_bytes(path, buf, size));
    bytes_per_second(state, path);
}
BENCHMARK(BM_cat_text)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_cat_netcdf(benchmark::State& state) {
    const std::string& path = files().netcdf;
    const std::size_t size = fs::file_size(path);
    auto buf = std::make_unique_for_overwrite<char[]>(size);
    for (auto _ : state) benchmark::DoNotOptimize(read_bytes(path, buf, size));
    bytes_per_second(state, path);
}
BENCHMARK(BM_cat_netcdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The text grid on the engine's threads (the default of norvane-trace), node axes included.
void BM_load_text(benchmark::State& state) {
    const std::string& path = files().text;
    for (auto _ : state) {
        const norvane::field_grid g = norvane::load_grid_any(path, 1.0f, norvane::grid_load_options{false, true});
        benchmark::DoNotOptimize(g.store().grid_vx.get());
    }
    bytes_per_second(state, path);
}
BENCHMARK(BM_load_text)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same grid from netCDF (one thread; the file is contiguous float arrays).
void BM_load_netcdf(benchmark::State& state) {
    const std::string& path = files().netcdf;
    for (auto _ : state) {
        const norvane::field_grid g = norvane::load_grid_any(path, 1.0f, norvane::grid_load_options{false, true});
        benchmark::DoNotOptimize(g.store().grid_vx.get());
    }
    bytes_per_second(state, path);
}
BENCHMARK(BM_load_netcdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the opening every front end uses (the series' instants, the fill values and
// the counts checked against the values): its cost over BM_load_netcdf.
void BM_open_dataset_netcdf(benchmark::State& state) {
    const std::string& path = files().netcdf;
    for (auto _ : state) {
        const norvane::grid_dataset d = norvane::open_grid_dataset(path);
        benchmark::DoNotOptimize(d.grid.store().grid_vx.get());
    }
    bytes_per_second(state, path);
}
BENCHMARK(BM_open_dataset_netcdf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
