// Engine: grids as values, tracers that carry their own step factor, and the sweep on every core,
// against the process-wide routines and the sequential sweep of the run, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_threads.h"
#include "field_grid.h"
#include "field_grid_support.h"
#include "grid_gen.h"
#include "line_sweep.h"
#include "norvane_run.h"
#include "read_3d_grid.h"
#include "runtime.h"
#include "test_support.h"
#include "trace_zq.h"

namespace {

namespace fs = std::filesystem;
using norvane::dim_grid;
using norvane::field_grid;

fs::path scratch_dir() {
    static const fs::path dir = test_support::scratch_dir("norvane_engine_");
    return dir;
}

using test_support::read_file;

// What a sweep wrote: the field-line file, the console and the count of lines.
struct sweep_output {
    std::string file;
    std::string console;
    std::int32_t nltot = 0;
};

// The sequential reference: the run's sweep with write_line, on the process-wide store as loaded.
sweep_output sequential_sweep() {
    static norvane::line_store lines;
    sweep_output out;
    const fs::path path = scratch_dir() / "sequential.dat";
    norvane::epoch1.ds3 = 0.0f;
    EXPECT_EQ(rt::open_out(2, path.string()), 0);
    out.console = test_support::capture_stdout([&] { out.nltot = norvane::sweep(lines, norvane::write_line, true); });
    rt::close(2);
    out.file = read_file(path);
    return out;
}

// The sweep of the run on `threads` threads, on a grid record of the caller's.
sweep_output parallel_sweep(const norvane::dim_grid_rec& g, float rint, int threads) {
    sweep_output out;
    const fs::path path = scratch_dir() / ("parallel" + std::to_string(threads) + ".dat");
    norvane::set_thread_count(threads);
    EXPECT_EQ(rt::open_out(3, path.string()), 0);
    out.console = test_support::capture_stdout([&] { out.nltot = norvane::sweep_to_unit(g, rint, 3, true); });
    rt::close(3);
    norvane::set_thread_count(0);
    out.file = read_file(path);
    return out;
}

void expect_same_sweeps(const sweep_output& a, const sweep_output& b, const std::string& what) {
    EXPECT_EQ(a.nltot, b.nltot) << what;
    EXPECT_TRUE(a.console == b.console) << what << ": the console differs";
    ASSERT_EQ(a.file.size(), b.file.size()) << what;
    EXPECT_TRUE(a.file == b.file) << what << ": the field-line files differ";
}

// Loads a grid file into the process-wide store (console discarded) and as a value.
field_grid load_both(const std::string& path) {
    norvane::reset_grid_store_for_tests();
    test_support::capture_stdout([&] {
        norvane::read_3d_grid(1, path);
        norvane::alloc_grid1d();
    });
    norvane::rweigh.rint = 1.0f;
    return field_grid::load(path);
}

// A grid whose lines end in every way: a dipole with a southward field (lines down to the inner
// sphere), a field circling an axis beyond x = -12 (lines that reach 999 points), no field at all
// beyond x = 12 (nodes with data and a zero vector: lines end where the field has no direction), no
// data within 1.5 Earth radii and at 3 % of the other nodes (holes), and the faces of the cube.
void every_ending_field(float x, float y, float z, float& vx, float& vy, float& vz) {
    if (x > 12.0f) {
        vx = vy = vz = 0.0f;
        return;
    }
    // Lines that circle for ever about the axis x = -16, y = 0, within 4 Earth radii of it.
    const double cx = static_cast<double>(x) + 16.0, cy = static_cast<double>(y);
    if (cx * cx + cy * cy < 16.0) {
        vx = static_cast<float>(-100.0 * cy);
        vy = static_cast<float>(100.0 * cx);
        vz = 0.0f;
        return;
    }
    double bx = 0, by = 0, bz = 0;
    field_grid_support::dipole_field(x, y, z, -30000.0, -20.0, bx, by, bz);
    vx = static_cast<float>(bx);
    vy = static_cast<float>(by);
    vz = static_cast<float>(bz);
}

// Sets the process-wide store to the every-ending grid and returns the same grid as a value.
field_grid every_ending_grid(std::int32_t n) {
    std::mt19937 draw(7);
    std::vector<char> hole(static_cast<std::size_t>(n) * n * n);
    for (char& h : hole) h = std::uniform_real_distribution<float>(0.0f, 1.0f)(draw) < 0.03f;
    std::size_t next = 0;
    field_grid_support::set_grid(n, every_ending_field, [&](float x, float y, float z) { return !hole[next++] && x * x + y * y + z * z >= 2.25f; });
    const std::size_t count = hole.size();
    auto span_of = [count](const auto& p) { return std::span(p.get(), count); };
    return field_grid::from_arrays(n, n, n, span_of(dim_grid.grid_vx), span_of(dim_grid.grid_vy),
                                   span_of(dim_grid.grid_vz), span_of(dim_grid.grid_v0), span_of(dim_grid.nval));
}

TEST(EngineSweep, EveryThreadCountWritesTheSequentialRunOnGeneratedGrids) {
    struct grid_case {
        const char* what;
        norvane::grid_gen_options opt;
    };
    std::vector<grid_case> cases;
    norvane::grid_gen_options holes;
    holes.nx = holes.ny = holes.nz = 16;
    holes.model = norvane::grid_model::dipole_uniform;
    holes.uniform_nT[2] = -20.0;
    holes.hole_radius_re = 1.5;
    holes.hole_fraction = 0.02;
    cases.push_back({"southward field with holes", holes});
    norvane::grid_gen_options seven = holes;
    seven.nbvec = 7;
    seven.hole_fraction = 0;
    cases.push_back({"seven-value records", seven});
    norvane::grid_gen_options tilted;
    tilted.nx = tilted.ny = tilted.nz = 16;
    tilted.model = norvane::grid_model::tilted_dipole;
    tilted.tilt_deg = 25.0;
    cases.push_back({"tilted dipole", tilted});
    norvane::grid_gen_options truncated = holes;
    truncated.truncate_after = 16 * 16 * 9 + 7;
    cases.push_back({"truncated file", truncated});

    for (const grid_case& c : cases) {
        const fs::path path = scratch_dir() / "grid.dat";
        ASSERT_EQ(norvane::write_grid_file(c.opt, path.string()), "");
        testing::internal::CaptureStderr();  // the warning of the truncated file
        field_grid grid = load_both(path.string());
        testing::internal::GetCapturedStderr();
        const sweep_output reference = sequential_sweep();
        EXPECT_GT(reference.nltot, 50) << c.what;
        for (int threads : {1, 2, 4}) {
            expect_same_sweeps(reference, parallel_sweep(grid.store(), grid.rint(), threads),
                               std::string(c.what) + ", " + std::to_string(threads) + " threads");
        }
    }
}

TEST(EngineSweep, IndependentTracesGiveTheSequentialChainWhereverLinesEnd) {
    const field_grid grid = every_ending_grid(40);
    // The lines end in every way on this grid: at the inner sphere, at the point limit, where the
    // field has no direction or no data.
    int inner = 0, limit = 0, no_field = 0;
    {
        norvane::field_tracer tracer(grid.store(), grid.rint());
        for (const norvane::seed_point& s : norvane::run_seeds()) {
            for (float dir : {1.0f, -1.0f}) {
                float lx = 0, ly = 0, lz = 0;
                const std::int32_t l = tracer.trace(s.x, s.y, s.z, dir, 1.0f, 999, [&](std::int32_t, float x, float y, float z) {
                    lx = x;
                    ly = y;
                    lz = z;
                });
                if (l == 999) {
                    ++limit;
                } else if (l > 0 && std::sqrt(lx * lx + ly * ly + lz * lz) < 1.0f) {
                    ++inner;
                } else if (l > 0) {
                    ++no_field;
                }
            }
        }
    }
    EXPECT_GT(inner, 10);
    EXPECT_GT(limit, 10);
    EXPECT_GT(no_field, 10);

    const sweep_output reference = sequential_sweep();
    for (int threads : {2, 4}) {
        expect_same_sweeps(reference, parallel_sweep(grid.store(), grid.rint(), threads),
                           "every ending, " + std::to_string(threads) + " threads");
    }
}

TEST(EngineTracer, ProcessWideRoutinesAreTheDefaultTracer) {
    const field_grid grid = every_ending_grid(40);
    static std::array<float, 1000> xa, ya, za, xb, yb, zb;
    std::mt19937 draw(3);
    std::uniform_real_distribution<float> coord(-18.0f, 18.0f);
    norvane::field_tracer tracer(grid.store(), grid.rint());
    norvane::epoch1.ds3 = 0.0f;
    for (int n = 0; n < 200; ++n) {
        const float x = coord(draw), y = coord(draw), z = coord(draw) * 0.2f;
        const float dir = n % 2 == 0 ? 1.0f : -1.0f;
        std::int32_t la = -1, lb = -1;
        norvane::trace_zq(x, y, z, dir, 1.0f, xa, ya, za, la);
        tracer.trace_zq(x, y, z, dir, 1.0f, xb, yb, zb, lb);
        ASSERT_EQ(la, lb) << "seed " << n;
        for (std::int32_t i = 0; i < la; ++i) {
            const auto k = static_cast<std::size_t>(i);
            ASSERT_TRUE(xa[k] == xb[k] && ya[k] == yb[k] && za[k] == zb[k]) << "seed " << n << " point " << i;
        }
        EXPECT_EQ(norvane::epoch1.ds3, tracer.ds3) << "seed " << n;
    }
}

// A field scaled by 2^100 (exact in binary) overflows the squares of its magnitude but keeps its
// direction: the same lines to the bit.
TEST(EngineTracer, FieldWhoseSquaresOverflowTracesTheSameLines) {
    const field_grid plain = every_ending_grid(40);
    const norvane::dim_grid_rec& s = plain.store();
    const std::size_t count = static_cast<std::size_t>(s.nx) * s.ny * s.nz;
    std::vector<float> vx(s.grid_vx.get(), s.grid_vx.get() + count), vy(s.grid_vy.get(), s.grid_vy.get() + count),
        vz(s.grid_vz.get(), s.grid_vz.get() + count), v0(count, 0.0f);
    for (std::vector<float>* v : {&vx, &vy, &vz}) {
        for (float& f : *v) f = std::ldexp(f, 100);
    }
    const field_grid scaled = field_grid::from_arrays(s.nx, s.ny, s.nz, vx, vy, vz, v0,
                                                      std::span(s.nval.get(), count));
    norvane::sweep_settings settings;
    auto points = [&](const field_grid& g) {
        std::vector<float> all;
        norvane::sweep_lines(g.store(), g.rint(), norvane::run_seeds(), settings, nullptr,
                             [&](norvane::seed_line& line) {
                                 for (std::int32_t i = 0; i < line.lt; ++i) {
                                     const auto k = static_cast<std::size_t>(i);
                                     all.insert(all.end(), {line.xt[k], line.yt[k], line.zt[k]});
                                 }
                             });
        return all;
    };
    const std::vector<float> a = points(plain), b = points(scaled);
    EXPECT_GT(a.size(), 10000u);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

// Two grids loaded in one process, traced at the same time from two threads: each as traced alone.
TEST(EngineSweep, TwoGridsTracedAtOnceFromTwoThreads) {
    norvane::grid_gen_options a;
    a.nx = a.ny = a.nz = 16;
    a.model = norvane::grid_model::dipole_uniform;
    a.uniform_nT[2] = -20.0;
    norvane::grid_gen_options b = a;
    b.model = norvane::grid_model::tilted_dipole;
    b.tilt_deg = -30.0;
    const fs::path pa = scratch_dir() / "a.dat", pb = scratch_dir() / "b.dat";
    ASSERT_EQ(norvane::write_grid_file(a, pa.string()), "");
    ASSERT_EQ(norvane::write_grid_file(b, pb.string()), "");

    field_grid ga, gb;
    std::thread load_a([&] { ga = field_grid::load(pa.string()); });
    std::thread load_b([&] { gb = field_grid::load(pb.string()); });
    load_a.join();
    load_b.join();

    auto trace_all = [](const field_grid& g, int threads) {
        std::vector<float> all;
        norvane::sweep_settings settings;
        settings.threads = threads;
        norvane::sweep_lines(g.store(), g.rint(), norvane::run_seeds(), settings, nullptr,
                             [&](norvane::seed_line& line) {
                                 all.push_back(static_cast<float>(line.lt));
                                 for (std::int32_t i = 0; i < line.lt; ++i) {
                                     const auto k = static_cast<std::size_t>(i);
                                     all.insert(all.end(), {line.xt[k], line.yt[k], line.zt[k], line.bx[k]});
                                 }
                             });
        return all;
    };
    const std::vector<float> alone_a = trace_all(ga, 1), alone_b = trace_all(gb, 1);
    std::vector<float> together_a, together_b;
    std::thread ta([&] { together_a = trace_all(ga, 2); });
    std::thread tb([&] { together_b = trace_all(gb, 2); });
    ta.join();
    tb.join();
    EXPECT_NE(alone_a, alone_b);
    EXPECT_TRUE(alone_a == together_a);
    EXPECT_TRUE(alone_b == together_b);
}

// A fault in a worker ends the sweep at its seed, after every earlier seed and no later one, with
// its own message and status, whatever the number of threads.
TEST(EngineSweep, FaultOfAWorkerEndsTheSweepInSeedOrder) {
    const field_grid grid = every_ending_grid(40);
    for (int threads : {1, 2, 4}) {
        std::vector<std::int32_t> emitted;
        norvane::sweep_settings settings;
        settings.threads = threads;
        const test_support::stop_result r = test_support::run_to_stop([&] {
            norvane::sweep_lines(
                grid.store(), grid.rint(), norvane::run_seeds(), settings,
                [](norvane::seed_line& line) {
                    if (line.index == 700) rt::runtime_error("cannot format seed 700");
                    if (line.index == 900) rt::refuse("later fault");
                },
                [&](norvane::seed_line& line) { emitted.push_back(line.index); });
        });
        ASSERT_TRUE(r.stopped) << threads;
        EXPECT_EQ(r.info.status, rt::exit_runtime);
        EXPECT_EQ(r.info.text, "cannot format seed 700");
        EXPECT_EQ(r.err, "Error: cannot format seed 700\n");
        ASSERT_EQ(emitted.size(), 700u) << threads;
        for (std::size_t i = 0; i < emitted.size(); ++i) ASSERT_EQ(emitted[i], static_cast<std::int32_t>(i));
    }
}

TEST(EngineGrid, FromArraysRefusesArraysThatDoNotFit) {
    const std::vector<float> v(8, 1.0f), short_v(7, 1.0f);
    const std::vector<std::int32_t> c(8, 1);
    struct bad {
        std::function<void()> call;
        const char* message_part;
    };
    const std::vector<bad> cases = {
        {[&] { field_grid::from_arrays(2, 2, 2, v, v, short_v, v, c); }, "array vz has 7 elements"},
        {[&] { field_grid::from_arrays(0, 2, 2, v, v, v, v, c); }, "each must be at least 1"},
        {[&] { field_grid::from_arrays(2, 2, 2, v, v, v, v, c, 0.0f); }, "radius must be > 0"},
        {[&] { field_grid::from_arrays(2, 2, 2, v, v, v, v, c, 1.0f, -20.0f, 20.0f, v, short_v, v); },
         "array dsc has 7 elements"},
    };
    for (const bad& b : cases) {
        const test_support::stop_result r = test_support::run_to_stop(b.call);
        ASSERT_TRUE(r.stopped) << b.message_part;
        EXPECT_EQ(r.info.status, rt::exit_runtime);
        EXPECT_NE(r.info.text.find(b.message_part), std::string::npos) << r.info.text;
    }
}

}  // namespace
