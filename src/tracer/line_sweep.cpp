// Field lines from many seeds on every core: a pipeline of three stages (take the next seed; trace,
// join and evaluate in parallel; hand on in seed order) over a bounded window of reused line
// objects.
#include "line_sweep.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "batched_tracer.h"
#include "engine_threads.h"
#include "field_batch.h"
#include "field_grid.h"
#include "field_source.h"
#include "pipeline.h"
#include "runtime.h"

namespace norvane {

namespace {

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

// Seeds per block of the batched tracer: enough halves to keep its slots full most of the time.
constexpr std::size_t batch_block_seeds = 16;
// Seeds a sweep needs to repay the batched evaluation's copy of the node values (16 bytes a node,
// about the time of the grid's load) where the grid's value has none yet: on the 160-node cube one
// seed takes 0.23 s one at a time and 0.57 s batched with the copy, 16 seeds 1.7 s and 1.0 s.
// Fewer seeds are traced one at a time, the same lines to the bit.
constexpr std::size_t batch_min_seeds = 4;

// A line object that held more points than this (a few MB) gives its memory back once handed on.
constexpr std::size_t outsized_points = std::size_t{1} << 16;

field_tracer tracer_of(const dim_grid_rec& grid, float rint, const sweep_settings& settings,
                       const field_source* source) {
    return source != nullptr ? field_tracer(*source) : field_tracer(grid, rint, settings.interpolation);
}

// One sweep: what its stages share, and the stages' work (take_seeds, trace_blocks, hand_on).
class sweep_run {
public:
    sweep_run(const dim_grid_rec& grid, float rint, const field_source* source, std::span<const seed_point> seeds,
              const sweep_settings& settings, const seed_line_hook& finish, const seed_line_hook& emit,
              std::size_t blocks, std::size_t per_block)
        : grid_(grid), rint_(rint), source_(source), seeds_(seeds), settings_(settings), finish_(finish), emit_(emit),
          per_block_(per_block), pool_(blocks, [per_block](seed_block& b) {
              b.lines.resize(per_block);
              b.used.reserve(per_block);
          }),
          in_order_(tracer_of(grid, rint, settings, source)) {}

    // The batched tracer on this grid (made in the sweep's arena), or none: each seed traced alone.
    std::optional<field_batch> batch;

    // Takes nothing, gives the next block of seeds from the pool (nullptr once every seed is taken).
    seed_block* take_seeds(tbb::flow_control& fc) {
        if (next_ == seeds_.size()) {
            fc.stop();
            return nullptr;
        }
        check_cancelled();
        seed_block* b = pool_.take();
        const std::size_t count = std::min(per_block_, seeds_.size() - next_);
        b->used.clear();
        for (std::size_t i = 0; i < count; ++i, ++next_) {
            seed_line& line = b->lines[i];
            line.index = static_cast<std::int32_t>(next_);
            line.seed = seeds_[next_];
            b->used.push_back(&line);
        }
        return b;
    }

    // Takes a block, gives it traced, joined and finished (or with the fault that stopped it).
    seed_block* trace_blocks(seed_block* b) const {
        if (!batch) {
            seed_line* line = &b->lines[0];
            keep_fault(line->fault, [&] {
                field_tracer tracer = tracer_of(grid_, rint_, settings_, source_);
                tracer.ds3 = presumed_factor(settings_.against ? 1.0f : -1.0f);
                trace_seed(tracer, settings_, *line);
                finish_line(*line);
            });
            return b;
        }
        if (!keep_fault(b->lines[0].fault, [&] { trace_block(*batch, settings_, b->used, source_); })) return b;
        for (seed_line* line : b->used) {
            if (!keep_fault(line->fault, [&] { finish_line(*line); })) return b;
        }
        return b;
    }

    // Takes a block, hands its lines on in seed order and gives the block back to the pool.
    void hand_on(seed_block* b) {
        for (std::size_t i = 0; i < b->used.size(); ++i) {
            try {
                hand_on_line(b->used[i]);
            } catch (...) {
                // The later lines of the block are never handed on; their faults are dropped with
                // them.
                for (std::size_t j = i + 1; j < b->used.size(); ++j) b->used[j]->fault = nullptr;
                pool_.give(b);
                throw;
            }
        }
        pool_.give(b);
    }

private:
    void finish_line(seed_line& line) const {
        if (finish_) finish_(line);
    }
    void check_cancelled() const {
        if (settings_.cancelled && settings_.cancelled()) throw work_cancelled();
    }

    // One line in seed order: its fault raised, its probe checked against the factor a sequential
    // run leaves (retraced here where it differs), then emitted.
    void hand_on_line(seed_line* line) {
        check_cancelled();
        rt::deferred_stops defer;
        raise_fault(line->fault);
        if (settings_.chain) {
            float ds3 = chain_ds3_;
            if (!chain_holds(*line, settings_, ds3)) {
                in_order_.ds3 = chain_ds3_;
                trace_seed(in_order_, settings_, *line);
                finish_line(*line);
                ds3 = chain_ds3_;
                chain_holds(*line, settings_, ds3);
            }
            chain_ds3_ = ds3;
        }
        emit_(*line);
        if (settings_.lines_done) settings_.lines_done->fetch_add(1, std::memory_order_relaxed);
        line->release_outsized(outsized_points);
    }

    const dim_grid_rec& grid_;
    float rint_;
    const field_source* source_;
    std::span<const seed_point> seeds_;
    const sweep_settings& settings_;
    const seed_line_hook& finish_;
    const seed_line_hook& emit_;
    std::size_t per_block_;
    token_pool<seed_block> pool_;
    std::size_t next_ = 0;     // the next seed to take
    float chain_ds3_ = 0.0f;   // the factor a sequential run would have left so far
    field_tracer in_order_;    // retraces a seed whose probe the presumed factor misjudged
};

// The sweep on `grid` with radius `rint`; where `source` is given (a source that splits, whose
// interpolated grid is `grid`), every tracer follows the source's field.
void sweep_source(const dim_grid_rec& grid, float rint, const field_source* source, std::span<const seed_point> seeds,
                  const sweep_settings& settings, const seed_line_hook& finish, const seed_line_hook& emit) {
    // Batched where the grid's value keeps the node records already, or where the sweep's seeds
    // repay the copy of the node records and it fits the memory available with room to spare.
    const field_batch_cache* cache = settings.batch_cache;
    const bool batched = settings.batch && settings.interpolation == field_interpolation::tent && !grid.rectilinear && !grid.mesh &&
                         ((cache != nullptr && cache->made_from(grid)) ||
                          (seeds.size() >= batch_min_seeds && field_batch::affordable(field_batch::record_bytes(grid))));
    // No more threads than blocks of seeds to trace: the others would only wait.
    const std::size_t seeds_per_token = batched ? batch_block_seeds : 1;
    const std::size_t useful = std::max<std::size_t>(1, (seeds.size() + seeds_per_token - 1) / seeds_per_token);
    const int threads = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(settings.threads > 0 ? settings.threads : thread_count()), useful));
    const std::size_t window = settings.window > 0 ? settings.window : 4 * static_cast<std::size_t>(threads);
    // The batched tracer: blocks of seeds, at least two blocks per thread in flight.
    const std::size_t per_block = batched ? batch_block_seeds : 1;
    const std::size_t blocks =
        batched ? std::max(2 * static_cast<std::size_t>(threads), (window + per_block - 1) / per_block) : window;
    sweep_run run(grid, rint, source, seeds, settings, finish, emit, blocks, per_block);

    auto take_seeds = [&run](tbb::flow_control& fc) { return run.take_seeds(fc); };
    auto trace_blocks = [&run](seed_block* b) { return run.trace_blocks(b); };
    auto hand_on = [&run](seed_block* b) { run.hand_on(b); };

    // More threads than cores (tests ask for them) need the process's limit raised for the sweep.
    std::optional<tbb::global_control> allow;
    if (threads > tbb::this_task_arena::max_concurrency()) {
        allow.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    }
    tbb::task_arena arena(threads);
    try {
        arena.execute([&] {
            // The kept records (made here on the first sweep), else records of this sweep's own.
            if (batched) run.batch.emplace(grid, cache != nullptr ? cache->nodes(grid) : nullptr, rint);
            tbb::parallel_pipeline(blocks,
                                   tbb::make_filter<void, seed_block*>(tbb::filter_mode::serial_in_order, take_seeds) &
                                       tbb::make_filter<seed_block*, seed_block*>(tbb::filter_mode::parallel,
                                                                                  trace_blocks) &
                                       tbb::make_filter<seed_block*, void>(tbb::filter_mode::serial_in_order, hand_on));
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

}  // namespace norvane
