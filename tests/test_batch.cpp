// Several points and several traces in one pass of the field evaluation: the batched evaluation
// against give_model_b bit for bit, the stepped tracer against the integrator as written, and the batched
// sweep against the sequential run, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <unistd.h>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "batched_tracer.h"
#include "engine_threads.h"
#include "field_batch.h"
#include "field_grid.h"
#include "grid_gen.h"
#include "line_sweep.h"
#include "norvane_run.h"
#include "read_3d_grid.h"
#include "runtime.h"
#include "test_support.h"
#include "trace_reference.h"
#include "trace_zq.h"

namespace {

namespace fs = std::filesystem;
using norvane::field_batch;
using norvane::field_batch_isa;
using norvane::field_grid;

fs::path scratch_dir() {
    static const fs::path dir = test_support::scratch_dir("norvane_batch_");
    return dir;
}

// The generated grids of the checks: holes (a hole around the centre and 3 % of the other nodes),
// seven-value records, a tilted dipole; small, with boxes cut by the faces.
struct grid_case {
    const char* what;
    norvane::grid_gen_options opt;
    float rint;
};
std::vector<grid_case> grid_cases() {
    std::vector<grid_case> cases;
    norvane::grid_gen_options holes;
    holes.nx = holes.ny = holes.nz = 16;
    holes.model = norvane::grid_model::dipole_uniform;
    holes.uniform_nT[2] = -20.0;
    holes.hole_radius_re = 4.0;
    holes.hole_fraction = 0.03;
    cases.push_back({"southward field with holes", holes, 1.0f});
    norvane::grid_gen_options seven = holes;
    seven.nbvec = 7;
    seven.nx = 16;
    seven.ny = 16;
    seven.nz = 20;
    seven.hole_fraction = 0;
    cases.push_back({"seven-value records, cells not cubes", seven, 1.0f});
    norvane::grid_gen_options tilted;
    tilted.nx = tilted.ny = tilted.nz = 16;
    tilted.model = norvane::grid_model::tilted_dipole;
    tilted.tilt_deg = 25.0;
    cases.push_back({"tilted dipole, wide radius", tilted, 2.5f});
    return cases;
}

field_grid load_case(const grid_case& c) {
    const fs::path path = scratch_dir() / "grid.dat";
    EXPECT_EQ(norvane::write_grid_file(c.opt, path.string()), "");
    return field_grid::load(path.string(), c.rint);
}

std::vector<field_batch_isa> runnable_paths() {
    std::vector<field_batch_isa> paths{field_batch_isa::baseline};
    for (field_batch_isa isa : {field_batch_isa::avx2, field_batch_isa::avx512}) {
        if (field_batch::supported(isa)) paths.push_back(isa);
    }
    return paths;
}
const char* path_name(field_batch_isa isa) {
    switch (isa) {
        case field_batch_isa::avx2: return "avx2";
        case field_batch_isa::avx512: return "avx512";
        default: return "baseline";
    }
}

// Points of every kind: anywhere in and around the cube, on the node planes and cell faces, at the
// faces of the grid and just past them, in the central hole, NaN and far out.
std::vector<float> test_points(const norvane::dim_grid_rec& g, std::size_t n, std::uint32_t seed) {
    std::mt19937 draw(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> kind(0, 9);
    auto coord = [&](float lo, float hi, float d, std::int32_t nn, const float* planes) -> float {
        switch (kind(draw)) {
            case 0: return lo + (hi - lo) * unit(draw) * 0.05f;                   // near the low face
            case 1: return hi - (hi - lo) * unit(draw) * 0.05f;                   // near the high face
            case 2: return lo - d * (0.5f + unit(draw));                          // past the low face
            case 3: return planes[std::uniform_int_distribution<int>(0, nn - 1)(draw)];  // on a node plane
            case 4: return lo + d * static_cast<float>(std::uniform_int_distribution<int>(0, nn)(draw));  // cell face
            case 5: return (unit(draw) - 0.5f) * 6.0f;                            // in the central hole
            case 6: return hi + d * unit(draw) * 0.99f;                           // just past the high face
            default: return lo - d + (hi - lo + 2.0f * d) * unit(draw);
        }
    };
    std::vector<float> p;
    p.reserve(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        p.push_back(coord(g.x1, g.x2, g.dx, g.nx, g.gri_px.get()));
        p.push_back(coord(g.y1, g.y2, g.dy, g.ny, g.gri_py.get()));
        p.push_back(coord(g.z1, g.z2, g.dz, g.nz, g.gri_pz.get()));
    }
    // A few that no grid has: NaN and huge coordinates.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float v : {nan, 1e30f, -1e30f, std::numeric_limits<float>::infinity()}) {
        p.insert(p.end(), {v, 0.0f, 0.0f, 0.0f, v, 0.0f, 0.0f, 0.0f, v});
    }
    return p;
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
// The same bits, or both NaN: which NaN a sum of two NaN terms keeps depends on the order in which
// the compiler puts the operands of an addition (either is right in C++), so the sign and payload of
// a NaN are not pinned; every number, infinity and zero sign is.
bool same_value(float a, float b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }

TEST(BatchKernel, EveryPointHasTheBitsOfTheSingleEvaluation) {
    std::size_t checked = 0, outside = 0, no_field = 0;
    for (const grid_case& c : grid_cases()) {
        const field_grid grid = load_case(c);
        const norvane::dim_grid_rec& g = grid.store();
        const std::vector<float> p = test_points(g, 40000, 11);
        const std::size_t n = p.size() / 3;
        std::vector<float> x(n), y(n), z(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = p[3 * i];
            y[i] = p[3 * i + 1];
            z[i] = p[3 * i + 2];
        }
        // The single evaluation; outputs start as junk to show those never written.
        const float junk = -123.25f;
        std::vector<float> ex(n, junk), ey(n, junk), ez(n, junk);
        std::vector<std::int32_t> eo(n, 7);
        for (std::size_t i = 0; i < n; ++i) norvane::give_model_b(g, grid.rint(), x[i], y[i], z[i], ex[i], ey[i], ez[i], eo[i]);
        for (std::size_t i = 0; i < n; ++i) {
            outside += ex[i] == junk;
            no_field += eo[i] == 1 && ex[i] != junk;
        }
        for (field_batch_isa isa : runnable_paths()) {
            for (std::int32_t lanes : {1, 2, 4, 8}) {
                const field_batch batch(g, grid.rint(), lanes, isa);
                // Calls of every length from 1 to 9 points: full and partial groups.
                std::vector<float> bx(n, junk), by(n, junk), bz(n, junk);
                std::vector<std::int32_t> bo(n, 7);
                for (std::size_t i = 0, len = 1; i < n; i += len, len = len % 9 + 1) {
                    const std::size_t m = std::min(len, n - i);
                    batch.give_model_b(m, &x[i], &y[i], &z[i], &bx[i], &by[i], &bz[i], &bo[i]);
                }
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_TRUE(eo[i] == bo[i] && same_bits(ex[i], bx[i]) && same_bits(ey[i], by[i]) &&
                                same_bits(ez[i], bz[i]))
                        << c.what << ", " << path_name(isa) << ", " << lanes << " lanes, point " << i << " ("
                        << x[i] << ", " << y[i] << ", " << z[i] << "): " << ex[i] << " " << ey[i] << " " << ez[i]
                        << " " << eo[i] << " against " << bx[i] << " " << by[i] << " " << bz[i] << " " << bo[i];
                }
                checked += n;
            }
        }
    }
    EXPECT_GT(checked, 300000u);
    EXPECT_GT(outside, 10000u);
    EXPECT_GT(no_field, 1000u);
}

// Values no plain sum meets on the generated grids: infinities and NaN at nodes with data (terms of
// weight 0 that are NaN), huge values whose sums overflow, and data behind count 0 that must not count.
TEST(BatchKernel, NodesWithInfinitiesAndNaNHaveTheBitsOfTheSingleEvaluation) {
    const std::int32_t n = 16;
    const std::size_t count = static_cast<std::size_t>(n) * n * n;
    std::vector<float> vx(count), vy(count), vz(count), v0(count, 0.0f);
    std::vector<std::int32_t> nval(count);
    std::mt19937 draw(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float specials[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 3e38f, -0.0f};
    for (std::size_t i = 0; i < count; ++i) {
        vx[i] = unit(draw) * 200.0f - 100.0f;
        vy[i] = unit(draw) * 200.0f - 100.0f;
        vz[i] = unit(draw) * 200.0f - 100.0f;
        if (unit(draw) < 0.01f) vx[i] = specials[i % 5];
        if (unit(draw) < 0.01f) vz[i] = specials[(i / 5) % 5];
        nval[i] = unit(draw) < 0.2f ? 0 : (unit(draw) < 0.1f ? -3 : 2);
    }
    const field_grid grid = field_grid::from_arrays(n, n, n, vx, vy, vz, v0, nval, 1.5f);
    const norvane::dim_grid_rec& g = grid.store();
    const std::vector<float> p = test_points(g, 20000, 19);
    // Calls of 19 points: full groups (the kernel for equal boxes, mostly) and a partial one.
    constexpr std::size_t call = 19;
    for (field_batch_isa isa : runnable_paths()) {
        for (std::int32_t lanes : {4, 8}) {
            const field_batch batch(g, grid.rint(), lanes, isa);
            for (std::size_t i = 0; i + 3 <= p.size(); i += 3 * call) {
                const std::size_t m = std::min(call, (p.size() - i) / 3);
                float xs[call], ys[call], zs[call], bx[call], by[call], bz[call];
                std::int32_t bo[call];
                for (std::size_t q = 0; q < m; ++q) {
                    xs[q] = p[i + 3 * q];
                    ys[q] = p[i + 3 * q + 1];
                    zs[q] = p[i + 3 * q + 2];
                    bx[q] = -1.0f;
                    by[q] = -2.0f;
                    bz[q] = -3.0f;
                    bo[q] = 7;
                }
                batch.give_model_b(m, xs, ys, zs, bx, by, bz, bo);
                for (std::size_t q = 0; q < m; ++q) {
                    float ex = -1.0f, ey = -2.0f, ez = -3.0f;
                    std::int32_t eo = 7;
                    norvane::give_model_b(g, grid.rint(), xs[q], ys[q], zs[q], ex, ey, ez, eo);
                    ASSERT_TRUE(eo == bo[q] && same_value(ex, bx[q]) && same_value(ey, by[q]) && same_value(ez, bz[q]))
                        << path_name(isa) << ", " << lanes << " lanes, at (" << xs[q] << ", " << ys[q] << ", " << zs[q]
                        << "): " << std::hex << std::bit_cast<std::uint32_t>(ex) << " "
                        << std::bit_cast<std::uint32_t>(ey) << " " << std::bit_cast<std::uint32_t>(ez) << " " << eo
                        << " against " << std::bit_cast<std::uint32_t>(bx[q]) << " "
                        << std::bit_cast<std::uint32_t>(by[q]) << " " << std::bit_cast<std::uint32_t>(bz[q]) << " "
                        << bo[q];
                }
            }
        }
    }
}

// The trace as a step state, driven point by point with the single evaluation (as field_tracer
// does), against the integrator as written: points, count, facts and final step factor, from the
// run's seeds, both senses, both probe factors, and a point limit that ends some traces. The field
// the trace hands on at its points is give_model_b's there.
TEST(BatchTracer, SteppedTraceHasThePointsOfTheIntegratorAsWritten) {
    std::size_t traces = 0, points = 0, fields = 0;
    for (const grid_case& c : grid_cases()) {
        const field_grid grid = load_case(c);
        const norvane::dim_grid_rec& g = grid.store();
        std::vector<norvane::seed_point> seeds(norvane::run_seeds().begin(), norvane::run_seeds().end());
        norvane::line_half h;
        for (std::size_t s = 0; s < seeds.size(); s += 13) {
            const norvane::seed_point& p = seeds[s];
            for (float dir : {1.0f, -1.0f}) {
                for (float probe_ds3 : {1.0f / 6.0f, -1.0f / 6.0f}) {
                    const std::int32_t max_points = s % 2 == 0 ? 999 : 150;
                    float ds3 = probe_ds3;
                    const trace_reference::traced expected =
                        trace_reference::trace(g, grid.rint(), ds3, p.x, p.y, p.z, dir, 1.0f, max_points);
                    norvane::field_tracer tracer(g, grid.rint());
                    tracer.ds3 = probe_ds3;
                    h.reset();
                    h.n = tracer.trace_to(p.x, p.y, p.z, dir, 1.0f, max_points, h);
                    const std::string what = std::string(c.what) + ", seed " + std::to_string(s) + ", dir " +
                                             std::to_string(dir) + ", ds3 " + std::to_string(probe_ds3);
                    ASSERT_EQ(static_cast<std::size_t>(h.n), expected.x.size()) << what;
                    for (std::int32_t i = 0; i < h.n; ++i) {
                        const auto k = static_cast<std::size_t>(i);
                        ASSERT_TRUE(same_bits(h.x[k], expected.x[k]) && same_bits(h.y[k], expected.y[k]) &&
                                    same_bits(h.z[k], expected.z[k]))
                            << what << ", point " << i;
                    }
                    const norvane::trace_facts& f = tracer.last_trace();
                    EXPECT_TRUE(f.probe_ok == expected.probe_ok && f.stepped == expected.stepped &&
                                same_bits(f.ad, expected.ad) && same_bits(tracer.ds3, ds3))
                        << what;
                    ASSERT_TRUE(h.nb == h.n || h.nb == h.n - 1) << what << ": fields at " << h.nb << " of " << h.n;
                    for (std::int32_t i = 0; i < h.nb; ++i) {
                        const auto k = static_cast<std::size_t>(i);
                        float bx = 0.0f, by = 0.0f, bz = 0.0f;
                        std::int32_t iout = 0;
                        norvane::give_model_b(g, grid.rint(), h.x[k], h.y[k], h.z[k], bx, by, bz, iout);
                        const bool known = h.state[k] == norvane::point_state::field;
                        ASSERT_TRUE(known == (iout == 0) && (known ? same_bits(h.bx[k], bx) && same_bits(h.by[k], by) &&
                                                                         same_bits(h.bz[k], bz)
                                                                   : h.bx[k] == 0.0f && h.by[k] == 0.0f && h.bz[k] == 0.0f))
                            << what << ", field at point " << i;
                    }
                    ++traces;
                    points += static_cast<std::size_t>(h.n);
                    fields += static_cast<std::size_t>(h.nb);
                }
            }
        }
    }
    EXPECT_GT(traces, 1000u);
    EXPECT_GT(points, 100000u);
    EXPECT_GT(fields, points - traces);
}

// Everything a traced line holds, for comparison with the same line traced another way. The step
// factor a half left counts where it was traced (the line objects are reused: an untraced half keeps
// an earlier seed's).
std::vector<float> line_values(const norvane::seed_line& line) {
    std::vector<float> v{static_cast<float>(line.lt), line.seed_field ? 1.0f : 0.0f};
    if (!line.seed_field) return v;
    for (const norvane::line_half* h : {&line.against, &line.along}) {
        v.insert(v.end(), {static_cast<float>(h->n), h->facts.ad, h->facts.stepped ? h->ds3_end : 0.0f});
    }
    for (std::int32_t i = 0; i < line.lt; ++i) {
        const auto k = static_cast<std::size_t>(i);
        v.insert(v.end(), {line.xt[k], line.yt[k], line.zt[k], line.bx[k], line.by[k], line.bz[k],
                           static_cast<float>(line.has_field[k])});
    }
    return v;
}

// The scheduler on every path the processor runs, in groups of 2 and 8 traces and in blocks of 1 to 16 seeds
// (groups never full, full and refilled): each line as trace_seed traces its seed alone.
TEST(BatchTracer, EveryPathAndGroupSizeTracesTheLinesOfEachSeedAlone) {
    norvane::sweep_settings settings;
    settings.chain = false;
    std::vector<norvane::seed_point> seeds;
    for (std::size_t i = 0; i < norvane::run_seeds().size(); i += 29) seeds.push_back(norvane::run_seeds()[i]);
    std::vector<norvane::seed_line> lines(seeds.size());
    for (const grid_case& c : grid_cases()) {
        const field_grid grid = load_case(c);
        std::vector<std::vector<float>> alone;
        norvane::field_tracer tracer(grid.store(), grid.rint());
        for (std::size_t s = 0; s < seeds.size(); ++s) {
            lines[s].index = static_cast<std::int32_t>(s);
            lines[s].seed = seeds[s];
            norvane::trace_seed(tracer, settings, lines[s]);
            alone.push_back(line_values(lines[s]));
        }
        for (field_batch_isa isa : runnable_paths()) {
            for (std::int32_t lanes : {2, 8}) {
                const field_batch batch(grid.store(), grid.rint(), lanes, isa);
                const std::size_t block_sizes[] = {1, 3, 16, 5};
                std::size_t at = 0;
                for (std::size_t b = 0; at < seeds.size(); ++b) {
                    const std::size_t n = std::min(block_sizes[b % 4], seeds.size() - at);
                    std::vector<norvane::seed_line*> block;
                    for (std::size_t s = at; s < at + n; ++s) block.push_back(&lines[s]);
                    norvane::trace_block(batch, settings, block);
                    at += n;
                }
                for (std::size_t s = 0; s < seeds.size(); ++s) {
                    const std::vector<float> v = line_values(lines[s]);
                    ASSERT_EQ(v.size(), alone[s].size()) << c.what << ", " << path_name(isa) << ", " << lanes
                                                         << " lanes, seed " << s;
                    for (std::size_t k = 0; k < v.size(); ++k) {
                        ASSERT_TRUE(same_bits(v[k], alone[s][k]))
                            << c.what << ", " << path_name(isa) << ", " << lanes << " lanes, seed " << s
                            << ", value " << k << ": " << v[k] << " against " << alone[s][k];
                    }
                }
            }
        }
    }
}

// Everything a sweep hands on, line by line.
// grid_value: the sweep on the grid value (its kept node records), else on its record.
std::vector<float> swept(const field_grid& grid, const norvane::sweep_settings& settings, bool grid_value = false) {
    // Every fifth seed of the run: lines of every kind, in a few seconds.
    static const std::vector<norvane::seed_point> seeds = [] {
        std::vector<norvane::seed_point> s;
        for (std::size_t i = 0; i < norvane::run_seeds().size(); i += 5) s.push_back(norvane::run_seeds()[i]);
        return s;
    }();
    std::vector<float> all;
    auto emit = [&](norvane::seed_line& line) {
        all.push_back(static_cast<float>(line.index));
        const std::vector<float> v = line_values(line);
        all.insert(all.end(), v.begin(), v.end());
    };
    if (grid_value) {
        norvane::sweep_lines(grid, seeds, settings, nullptr, emit);
    } else {
        norvane::sweep_lines(grid.store(), grid.rint(), seeds, settings, nullptr, emit);
    }
    return all;
}

bool same_values(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The batched sweep hands on what the plain sweep does, for the settings a caller can choose: both
// senses or one, chained probes or not, a point limit, one thread or several, one seed per block or many.
TEST(BatchSweep, BatchedSweepHandsOnThePlainSweepsLines) {
    struct settings_case {
        const char* what;
        bool against, along, chain;
        std::int32_t max_points;
        int threads;
        std::size_t window;
    };
    const settings_case cases[] = {
        {"the run's settings, 1 thread", true, true, true, 999, 1, 0},
        {"independent lines, 3 threads, small window", true, true, false, 999, 3, 2},
        {"against only, 200 points", true, false, true, 200, 2, 0},
        {"along only, not chained, 100 points", false, true, false, 100, 1, 0},
    };
    for (const grid_case& c : grid_cases()) {
        const field_grid grid = load_case(c);
        for (const settings_case& sc : cases) {
            norvane::sweep_settings settings;
            settings.against = sc.against;
            settings.along = sc.along;
            settings.chain = sc.chain;
            settings.max_points = sc.max_points;
            settings.threads = sc.threads;
            settings.window = sc.window;
            settings.batch = false;
            const std::vector<float> plain = swept(grid, settings);
            settings.batch = true;
            const std::vector<float> batched = swept(grid, settings);
            ASSERT_EQ(plain.size(), batched.size()) << c.what << ", " << sc.what;
            std::size_t first = 0;
            while (first < plain.size() && same_bits(plain[first], batched[first])) ++first;
            EXPECT_EQ(first, plain.size()) << c.what << ", " << sc.what << ": " << plain[first] << " against " << batched[first];
        }
    }
}

// A grid value keeps the batched evaluation's copy of its node values: the first sweep on it with
// the seeds to repay it makes the copy, the later ones reuse it, each with the plain sweep's lines; the copy is never used for
// another grid (a sweep of that grid given this cache traces that grid's own lines).
TEST(BatchSweep, GridValueKeepsItsNodeRecordsForLaterSweeps) {
    const std::vector<grid_case> cases = grid_cases();
    const field_grid grid = load_case(cases[0]);
    const field_grid other = load_case(cases[2]);
    norvane::sweep_settings settings;
    settings.threads = 2;
    settings.batch = false;
    const std::vector<float> plain = swept(grid, settings), plain_other = swept(other, settings);
    settings.batch = true;
    const norvane::field_batch_cache& cache = *grid.batch_cache();
    EXPECT_FALSE(cache.made_from(grid.store()));
    // Three seeds do not repay the copy: traced one at a time, nothing kept.
    const std::vector<norvane::seed_point> few(norvane::run_seeds().begin(), norvane::run_seeds().begin() + 3);
    std::size_t lines = 0;
    norvane::sweep_lines(grid, few, settings, nullptr, [&](norvane::seed_line&) { ++lines; });
    EXPECT_EQ(lines, 3u);
    EXPECT_FALSE(cache.made_from(grid.store()));
    EXPECT_TRUE(same_values(swept(grid, settings, true), plain));
    ASSERT_TRUE(cache.made_from(grid.store()));
    const std::shared_ptr<const norvane::field_batch_nodes> kept = cache.nodes(grid.store());
    EXPECT_TRUE(same_values(swept(grid, settings, true), plain));
    EXPECT_EQ(cache.nodes(grid.store()), kept);

    const std::shared_ptr<const norvane::field_batch_nodes> for_other = cache.nodes(other.store());
    EXPECT_NE(for_other, kept);
    EXPECT_TRUE(for_other->made_from(other.store()));
    EXPECT_EQ(cache.nodes(grid.store()), kept);
    settings.batch_cache = &cache;
    EXPECT_TRUE(same_values(swept(other, settings), plain_other));
    EXPECT_EQ(cache.nodes(grid.store()), kept);
}

// The run's file and console from the batched sweep on every core against the sequential run (the
// process-wide routines), byte for byte (the engine's tests do the same on their grids, where the
// sweep is batched by default): the southward field with holes.
TEST(BatchSweep, RunWritesTheSequentialRunsBytes) {
    for (const grid_case& c : {grid_cases().front()}) {
        const fs::path grid_path = scratch_dir() / "run_grid.dat";
        ASSERT_EQ(norvane::write_grid_file(c.opt, grid_path.string()), "");
        norvane::reset_grid_store_for_tests();
        test_support::capture_stdout([&] {
            norvane::read_3d_grid(1, grid_path.string());
            norvane::alloc_grid1d();
        });
        norvane::rweigh.rint = c.rint;
        const field_grid grid = field_grid::load(grid_path.string(), c.rint);

        static norvane::line_store lines;
        const fs::path seq = scratch_dir() / "sequential.dat", par = scratch_dir() / "batched.dat";
        norvane::epoch1.ds3 = 0.0f;
        std::int32_t n_seq = 0, n_par = 0;
        ASSERT_EQ(rt::open_out(2, seq.string()), 0);
        const std::string console_seq =
            test_support::capture_stdout([&] { n_seq = norvane::sweep(lines, norvane::write_line, true); });
        rt::close(2);
        for (int threads : {2}) {
            norvane::set_thread_count(threads);
            ASSERT_EQ(rt::open_out(3, par.string()), 0);
            const std::string console_par =
                test_support::capture_stdout([&] { n_par = norvane::sweep_to_unit(grid.store(), grid.rint(), 3, true); });
            rt::close(3);
            norvane::set_thread_count(0);
            std::ifstream a(seq, std::ios::binary), b(par, std::ios::binary);
            std::ostringstream sa, sb;
            sa << a.rdbuf();
            sb << b.rdbuf();
            EXPECT_GT(n_seq, 50) << c.what;
            EXPECT_EQ(n_seq, n_par) << c.what;
            EXPECT_TRUE(console_seq == console_par) << c.what << ": the console differs";
            ASSERT_EQ(sa.str().size(), sb.str().size()) << c.what << ", " << threads << " threads";
            EXPECT_TRUE(sa.str() == sb.str()) << c.what << ", " << threads << " threads: the files differ";
        }
    }
}

}  // namespace
