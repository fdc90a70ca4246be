// Field at several points in one pass: the interpolation of give_model_b for up to `lanes`
// independent points at once, each point's sums formed in its own registers so that their chains of
// additions overlap in the processor. Every point's result has the bits give_model_b gives it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "read_3d_grid.h"

namespace norvane {

// Which instructions a batched evaluation runs on. baseline: x86-64's SSE2, as the default build;
// avx2: 8-float vectors; avx512: 16-float vectors, two points a vector (AVX-512 F and VL). automatic
// takes the widest the processor has, at run time. The results are the same on every path.
enum class field_batch_isa { automatic, baseline, avx2, avx512 };

// The node values of an even grid as the batched evaluation reads them: a copy interleaved per node
// (4 floats a node, 16 bytes) and the node axes padded for whole-vector loads. Read-only once made;
// any number of field_batch objects on any threads may share it.
class field_batch_nodes {
public:
    // Copies the node values of grid record `g` (node axes built, an even grid), in parallel in the
    // caller's task arena. A failed allocation is a run-time error.
    explicit field_batch_nodes(const dim_grid_rec& g);

    // Per node (offset node(i, j, k)): vx, vy, vz, m with m = 1 where the count is not 0; where it
    // is 0, vx = vy = vz = m = +0. Followed by records of zeros (see the evaluation).
    const float* records() const { return rec_.get(); }
    // The node axes x, y, z, each padded past its end so that a box's coordinates load as whole
    // vectors; axes()[a] is the first node of axis a.
    const float* const* axes() const { return axis_; }
    // Whether the copy was made from grid record `g` (its address and sizes).
    bool made_from(const dim_grid_rec& g) const { return from_ == &g && nx_ == g.nx && ny_ == g.ny && nz_ == g.nz; }

    static constexpr std::size_t axis_pad = 8;

private:
    struct aligned_free {
        void operator()(float* p) const;
    };
    const dim_grid_rec* from_;
    std::int32_t nx_, ny_, nz_;
    std::unique_ptr<float[], aligned_free> rec_;
    std::vector<float> axes_;
    const float* axis_[3] = {};
};

// The batched evaluation's copy of one grid's node values, made on first use and then kept: every
// sweep on the grid (or on a field source that interpolates it) shares the one copy instead of
// making its own. Held by the grid value (field_grid, field_source's residual copy). Thread-safe.
class field_batch_cache {
public:
    // The copy of grid record `g`: the one made before, else made now where it takes at most half of
    // the memory available (field_batch::affordable; asked again at the next call where it did not).
    // Null where it does not fit. `g` must be the record of the value that holds the cache (a copy
    // made from another record is never handed out: that call gets a copy of its own, not kept).
    std::shared_ptr<const field_batch_nodes> nodes(const dim_grid_rec& g) const;
    // Whether the copy of grid record `g` has been made and kept.
    bool made_from(const dim_grid_rec& g) const;

private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const field_batch_nodes> nodes_;
};

class field_batch {
public:
    // Points evaluated side by side by default on path `isa` (measured: see bench_batch): 8 with
    // AVX2 or AVX-512, 4 on the baseline, whose 16 vector registers hold the sums of 8 points only
    // with spills.
    static std::int32_t default_lanes(field_batch_isa isa);

    // Prepares the batched evaluation on grid record `g` (node axes built) with radius `rint`: a copy
    // of the node values interleaved per node (4 floats a node), which the object owns. `g` must
    // outlive the object and stay unchanged; an even grid only (a rectilinear one is a run-time
    // error: its points are evaluated one at a time). lanes: 1, 2, 4 or 8 (more are run in groups), or 0 for
    // the path's default.
    field_batch(const dim_grid_rec& g, float rint, std::int32_t lanes = 0,
                field_batch_isa isa = field_batch_isa::automatic);
    // The same on a copy of g's node values made before (field_batch_cache), which the object
    // shares. `nodes` must be made from `g`.
    field_batch(const dim_grid_rec& g, std::shared_ptr<const field_batch_nodes> nodes, float rint,
                std::int32_t lanes = 0, field_batch_isa isa = field_batch_isa::automatic);

    // Field at n points (x[p], y[p], z[p]): for each p what give_model_b(g, rint, ...) returns,
    // vx[p], vy[p], vz[p] untouched where iout[p] = 1 because the point is outside the grid.
    // Only reads the object: any number of threads may call it at once. No allocation.
    void give_model_b(std::size_t n, const float* x, const float* y, const float* z, float* vx, float* vy, float* vz,
                      std::int32_t* iout) const;

    // Whether the processor can run path `isa` (automatic and baseline always).
    static bool supported(field_batch_isa isa);
    // The path automatic takes on this processor.
    static field_batch_isa best_isa();

    // Bytes of the node records of grid `g` (16 a node).
    static std::size_t record_bytes(const dim_grid_rec& g);
    // Whether records of `bytes` leave room: at most half of `available` bytes (the memory the
    // system has available, from /proc/meminfo, where not given; true where it cannot tell).
    static bool affordable(std::size_t bytes);
    static bool affordable(std::size_t bytes, std::size_t available) { return bytes <= available / 2; }

    field_batch_isa isa() const { return isa_; }
    std::int32_t lanes() const { return lanes_; }
    const dim_grid_rec& grid() const { return *g_; }
    float rint() const { return rint_; }

private:
    const dim_grid_rec* g_;
    float rint_;
    std::int32_t lanes_;
    field_batch_isa isa_;
    std::shared_ptr<const field_batch_nodes> nodes_;
};

}  // namespace norvane
