// Field lines from many seeds on every core: a pipeline of three stages (take the next seed; trace,
// join and evaluate in parallel; hand on in seed order) over a bounded window of reused line
// objects.
#include "line_sweep.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "batched_tracer.h"
#include "engine_threads.h"
#include "field_batch.h"
#include "field_grid.h"
#include "field_source.h"
#include "runtime.h"

namespace norvane {

namespace {

// Points a half or a joined line can take before its vectors grow (the run's 999 per half fit).
constexpr std::size_t initial_points = 2000;

// Room for n elements: twice the size (at least initial_points), at most `bound` (0: no bound) but
// never below n, so that a half at the point limit holds exactly its points.
template <class T>
void ensure_size(std::vector<T>& v, std::size_t n, std::size_t bound) {
    if (v.size() >= n) return;
    std::size_t size = std::max(2 * v.size(), initial_points);
    if (bound > 0) size = std::min(size, bound);
    v.resize(std::max(n, size));
}

void trace_half(field_tracer& tracer, const seed_point& s, float dir, const sweep_settings& settings, line_half& h) {
    h.reset();
    h.n = tracer.trace_to(s.x, s.y, s.z, dir, settings.r0, settings.max_points, h);
    h.facts = tracer.last_trace();
    h.end = tracer.last_end();
    h.ds3_end = tracer.ds3;
}

// f(joined, half) for the float vectors of the joined line and of the along half: x, y, z, bx, by, bz.
template <class F>
void for_each_joined(seed_line& line, F&& f) {
    f(line.xt, line.along.x);
    f(line.yt, line.along.y);
    f(line.zt, line.along.z);
    f(line.bx, line.along.bx);
    f(line.by, line.along.by);
    f(line.bz, line.along.bz);
}

template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

void line_half::grow(std::size_t size) {
    const auto bound = static_cast<std::size_t>(std::max(max_points, 0));
    for (std::vector<float>* v : {&x, &y, &z, &bx, &by, &bz}) ensure_size(*v, size, bound);
    ensure_size(state, size, bound);
}

void seed_line::begin_trace(std::int32_t max_points) {
    // The joined line's vectors go back to the along half (where the last seed gave no line they are
    // still there).
    if (xt.capacity() > 0) {
        for_each_joined(*this, [](std::vector<float>& joined, std::vector<float>& half) { half = std::move(joined); });
        along.state = std::move(has_field);
        xt.clear(), yt.clear(), zt.clear(), bx.clear(), by.clear(), bz.clear(), has_field.clear();
    }
    against.reset();
    along.reset();
    against.max_points = along.max_points = max_points;
    lt = 0;
}

void seed_line::release_outsized(std::size_t points) {
    const std::size_t held = std::max({xt.capacity(), along.x.capacity(), against.x.capacity()});
    if (held > points) {
        for (line_half* h : {&against, &along}) {
            for (std::vector<float>* v : {&h->x, &h->y, &h->z, &h->bx, &h->by, &h->bz}) release(*v);
            release(h->state);
        }
        for (std::vector<float>* v : {&xt, &yt, &zt, &bx, &by, &bz}) release(*v);
        release(has_field);
    }
    if (text.capacity() > 64 * points) release(text);
}

void join_halves(seed_line& line) {
    const std::int32_t lm = line.along.n, lp = line.against.n;
    line.lt = lm + lp;
    const auto lt = static_cast<std::size_t>(line.lt);
    const auto m = static_cast<std::size_t>(lm), p = static_cast<std::size_t>(lp);
    // Bound: both halves at their limit.
    const auto bound = 2 * static_cast<std::size_t>(std::max(line.along.max_points, 0));
    const line_half& a = line.against;
    auto join = [&](auto& joined, auto& along, const auto& against) {
        joined = std::move(along);
        along.clear();
        ensure_size(joined, lt, bound);
        std::reverse(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(m));
        std::copy_n(against.begin(), p, joined.begin() + static_cast<std::ptrdiff_t>(m));
    };
    join(line.xt, line.along.x, a.x);
    join(line.yt, line.along.y, a.y);
    join(line.zt, line.along.z, a.z);
    join(line.bx, line.along.bx, a.bx);
    join(line.by, line.along.by, a.by);
    join(line.bz, line.along.bz, a.bz);
    join(line.has_field, line.along.state, a.state);
}

namespace {

// The joined line and the field at each of its points: the trace's where it found it, else
// evaluated.
void join_and_evaluate(const field_tracer& tracer, seed_line& line) {
    join_halves(line);
    const auto lt = static_cast<std::size_t>(line.lt);
    for (std::size_t t = 0; t < lt; ++t) {
        if (line.has_field[t] != point_state::pending) continue;
        point_field f;
        f.iout = 0;
        tracer.field(line.xt[t], line.yt[t], line.zt[t], f.bx, f.by, f.bz, f.iout);
        set_line_field(line, t, f);
    }
}

// The step factor that a sequential run of traces would hand to the probe of a trace of sense dir
// when it is not known yet: the previous trace had the other sense, and its steps a factor -ds/3
// of the sign of dir. Only the sign can matter; the in-order stage checks every probe against the
// factor actually left.
float presumed_factor(float dir) { return dir / 6.0f; }

// Whether the halves of a traced seed are those a sequential run starting its probes from the
// factor `ds3` would trace; `ds3` becomes the factor that run leaves.
bool chain_holds(const seed_line& line, const sweep_settings& settings, float& ds3) {
    if (!line.seed_field) return true;
    for (const line_half* h : {settings.against ? &line.against : nullptr, settings.along ? &line.along : nullptr}) {
        if (h == nullptr) continue;
        if (h->facts.probe_ok && probe_offset(line.seed.x, line.seed.y, line.seed.z, h->facts.probe, ds3) != h->facts.ad) {
            return false;
        }
        if (h->facts.stepped) ds3 = h->ds3_end;
    }
    return true;
}

// Consecutive seeds handed through the pipeline together: one seed, or a block traced side by side.
struct seed_block {
    std::vector<seed_line> lines;
    std::vector<seed_line*> used;  // the lines of the block's seeds, in seed order
};

// A fixed set of blocks handed out to the tokens of the pipeline.
class block_pool {
public:
    block_pool(std::size_t n, std::size_t lines_per_block) : blocks_(n) {
        for (seed_block& b : blocks_) {
            b.lines.resize(lines_per_block);
            b.used.reserve(lines_per_block);
            free_.push_back(&b);
        }
    }
    seed_block* take() {
        std::lock_guard lock(mutex_);
        seed_block* b = free_.back();
        free_.pop_back();
        return b;
    }
    void give(seed_block* b) {
        std::lock_guard lock(mutex_);
        free_.push_back(b);
    }

private:
    std::vector<seed_block> blocks_;
    std::vector<seed_block*> free_;
    std::mutex mutex_;
};

// Seeds per block of the batched tracer: enough halves to keep its slots full most of the time.
constexpr std::size_t batch_block_seeds = 16;

// A line object that held more points than this (a few MB) gives its memory back once handed on.
constexpr std::size_t outsized_points = std::size_t{1} << 16;

}  // namespace

namespace {

void sweep_source(const dim_grid_rec& grid, float rint, const field_source* source, std::span<const seed_point> seeds,
                  const sweep_settings& settings, const seed_line_hook& finish, const seed_line_hook& emit);

field_tracer tracer_of(const dim_grid_rec& grid, float rint, const sweep_settings& settings,
                       const field_source* source) {
    return source != nullptr ? field_tracer(*source) : field_tracer(grid, rint, settings.interpolation);
}

}  // namespace

void trace_seed(field_tracer& tracer, const sweep_settings& settings, seed_line& line) {
    line.begin_trace(settings.max_points);
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 0;
    tracer.field(line.seed.x, line.seed.y, line.seed.z, bx, by, bz, iout);
    line.seed_field = iout == 0;
    if (line.seed_field && !seed_inside(line.seed, settings.r0)) {
        if (settings.against) {
            if (!settings.chain) tracer.ds3 = presumed_factor(1.0f);
            trace_half(tracer, line.seed, 1.0f, settings, line.against);
        }
        if (settings.along) {
            if (!settings.chain) tracer.ds3 = presumed_factor(-1.0f);
            trace_half(tracer, line.seed, -1.0f, settings, line.along);
        }
        join_and_evaluate(tracer, line);
    }
    finish_halves(tracer, settings, line);
}

void finish_halves(const field_tracer& tracer, const sweep_settings& settings, seed_line& line) {
    const seed_point& s = line.seed;
    if (!line.seed_field || seed_inside(s, settings.r0)) {
        const half_end why = seed_inside(s, settings.r0)
                                 ? half_end::reached_r0
                                 : end_on_grid(tracer.grid(), half_end::no_field, s.x, s.y, s.z);
        line.against.end = settings.against ? why : half_end::not_traced;
        line.along.end = settings.along ? why : half_end::not_traced;
        return;
    }
    if (!settings.crossings) return;
    if (line.against.end == half_end::reached_r0) find_crossing(tracer, line.against, 1.0f, settings.r0, line.against.crossing);
    if (line.along.end == half_end::reached_r0) find_crossing(tracer, line.along, -1.0f, settings.r0, line.along.crossing);
}

void sweep_lines(const dim_grid_rec& grid, float rint, std::span<const seed_point> seeds,
                 const sweep_settings& settings, const seed_line_hook& finish, const seed_line_hook& emit) {
    sweep_source(grid, rint, nullptr, seeds, settings, finish, emit);
}

void sweep_lines(const field_grid& grid, std::span<const seed_point> seeds, const sweep_settings& settings,
                 const seed_line_hook& finish, const seed_line_hook& emit) {
    sweep_settings s = settings;
    s.batch_cache = grid.batch_cache();
    sweep_source(grid.store(), grid.rint(), nullptr, seeds, s, finish, emit);
}

void sweep_lines(const field_source& source, std::span<const seed_point> seeds, const sweep_settings& settings,
                 const seed_line_hook& finish, const seed_line_hook& emit) {
    sweep_settings s = settings;
    s.interpolation = source.interpolation();
    if (source.batch_cache() != nullptr) s.batch_cache = source.batch_cache();
    sweep_source(source.interpolated(), source.rint(), source.splits() ? &source : nullptr, seeds, s, finish, emit);
}

namespace {

// The sweep on `grid` with radius `rint`; where `source` is given (a source that splits, whose
// interpolated grid is `grid`), every tracer follows the source's field.
void sweep_source(const dim_grid_rec& grid, float rint, const field_source* source, std::span<const seed_point> seeds,
                  const sweep_settings& settings, const seed_line_hook& finish, const seed_line_hook& emit) {
    // Batched where the grid's value keeps the node records already, or where they fit the memory
    // available with room to spare.
    const field_batch_cache* cache = settings.batch_cache;
    const bool batched = settings.batch && settings.interpolation == field_interpolation::tent && !grid.rectilinear &&
                         ((cache != nullptr && cache->made_from(grid)) ||
                          field_batch::affordable(field_batch::record_bytes(grid)));
    // No more threads than blocks of seeds to trace: the others would only wait.
    const std::size_t seeds_per_token = batched ? batch_block_seeds : 1;
    const std::size_t useful = std::max<std::size_t>(1, (seeds.size() + seeds_per_token - 1) / seeds_per_token);
    const int threads = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(settings.threads > 0 ? settings.threads : thread_count()), useful));
    const std::size_t window = settings.window > 0 ? settings.window : 4 * static_cast<std::size_t>(threads);
    // The batched tracer: blocks of seeds, at least two blocks per thread in flight.
    std::optional<field_batch> batch;
    const std::size_t per_block = batched ? batch_block_seeds : 1;
    const std::size_t blocks =
        batched ? std::max(2 * static_cast<std::size_t>(threads), (window + per_block - 1) / per_block) : window;
    block_pool pool(blocks, per_block);
    std::size_t next = 0;
    float chain_ds3 = 0.0f;           // the factor a sequential run would have left so far
    field_tracer in_order = tracer_of(grid, rint, settings, source);  // retraces a seed whose probe the presumed factor misjudged

    auto work = [&](seed_line* line) {
        rt::deferred_stops defer;
        try {
            field_tracer tracer = tracer_of(grid, rint, settings, source);
            tracer.ds3 = presumed_factor(settings.against ? 1.0f : -1.0f);
            trace_seed(tracer, settings, *line);
            if (finish) finish(*line);
        } catch (...) {
            line->fault = std::current_exception();
        }
    };
    auto work_block = [&](seed_block* b) {
        if (!batch) return work(&b->lines[0]);
        {
            rt::deferred_stops defer;
            try {
                trace_block(*batch, settings, b->used, source);
            } catch (...) {
                b->lines[0].fault = std::current_exception();
                return;
            }
        }
        for (seed_line* line : b->used) {
            rt::deferred_stops defer;
            try {
                if (finish) finish(*line);
            } catch (...) {
                line->fault = std::current_exception();
                return;
            }
        }
    };
    auto check_cancelled = [&settings] {
        if (settings.cancelled && settings.cancelled()) throw work_cancelled();
    };
    auto hand_on = [&](seed_line* line) {
        check_cancelled();
        rt::deferred_stops defer;
        if (line->fault) std::rethrow_exception(std::exchange(line->fault, nullptr));
        if (settings.chain) {
            float ds3 = chain_ds3;
            if (!chain_holds(*line, settings, ds3)) {
                in_order.ds3 = chain_ds3;
                trace_seed(in_order, settings, *line);
                if (finish) finish(*line);
                ds3 = chain_ds3;
                chain_holds(*line, settings, ds3);
            }
            chain_ds3 = ds3;
        }
        emit(*line);
        line->release_outsized(outsized_points);
    };
    // More threads than cores (tests ask for them) need the process's limit raised for the sweep.
    std::optional<tbb::global_control> allow;
    if (threads > tbb::this_task_arena::max_concurrency()) {
        allow.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    }
    tbb::task_arena arena(threads);
    try {
        arena.execute([&] {
            // The kept records (made here on the first sweep), else records of this sweep's own.
            if (batched) batch.emplace(grid, cache != nullptr ? cache->nodes(grid) : nullptr, rint);
            tbb::parallel_pipeline(
                blocks,
                tbb::make_filter<void, seed_block*>(tbb::filter_mode::serial_in_order,
                                                    [&](tbb::flow_control& fc) -> seed_block* {
                                                        if (next == seeds.size()) {
                                                            fc.stop();
                                                            return nullptr;
                                                        }
                                                        check_cancelled();
                                                        seed_block* b = pool.take();
                                                        const std::size_t count = std::min(per_block, seeds.size() - next);
                                                        b->used.clear();
                                                        for (std::size_t i = 0; i < count; ++i, ++next) {
                                                            seed_line& line = b->lines[i];
                                                            line.index = static_cast<std::int32_t>(next);
                                                            line.seed = seeds[next];
                                                            b->used.push_back(&line);
                                                        }
                                                        return b;
                                                    }) &
                    tbb::make_filter<seed_block*, seed_block*>(tbb::filter_mode::parallel,
                                                               [&](seed_block* b) {
                                                                   work_block(b);
                                                                   return b;
                                                               }) &
                    tbb::make_filter<seed_block*, void>(tbb::filter_mode::serial_in_order, [&](seed_block* b) {
                        for (std::size_t i = 0; i < b->used.size(); ++i) {
                            try {
                                hand_on(b->used[i]);
                            } catch (...) {
                                // The later lines of the block are never handed on; their faults
                                // are dropped with them.
                                for (std::size_t j = i + 1; j < b->used.size(); ++j) b->used[j]->fault = nullptr;
                                pool.give(b);
                                throw;
                            }
                        }
                        pool.give(b);
                    }));
        });
    } catch (const rt::stopped& s) {
        // The first fault in seed order surfaces here once the pipeline has stopped: every
        // earlier seed has been emitted, no later one.
        rt::replay_stop(s.info);
    } catch (const std::bad_alloc&) {
        rt::runtime_error("cannot allocate memory for the field lines in flight");
    }
}

}  // namespace

}  // namespace norvane
