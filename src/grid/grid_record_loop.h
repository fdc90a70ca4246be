// The node records of a grid file: where they go and what has been read so far (record_loop), shared
// by the sequential loader (the reference, grid_load_sequential.cpp) and the parallel one
// (grid_load_parallel.cpp). Internal to the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "grid_lines.h"
#include "grid_number_scan.h"
#include "read_3d_grid.h"
#include "runtime.h"

namespace norvane::grid_reading {

// Where the node records go and what has been read so far: the state the sequential and the
// parallel loading share, and the console lines of the record loop.
struct record_loop {
    dim_grid_rec& g;
    const grid_load_options& options;
    float* col[7] = {};  // grid_vx, grid_vy, grid_vz, grid_v0, gri_div, gri_dsc, gri_abj
    std::int32_t* cnt = nullptr;
    int nreal = 0;
    std::size_t nnodes = 0;
    std::size_t per_slab = 0;

    std::int32_t ntot = 0;
    std::int64_t nvt = 0;
    std::int32_t ipcp = 0;
    grid_load_end end = grid_load_end::complete;
    std::int32_t iosta2 = 0;
    std::int32_t nonfinite = 0;
    std::int32_t first_nonfinite = 0;  // node record number, from 1

    record_loop(dim_grid_rec& grid, const grid_load_options& opts, std::size_t n) : g(grid), options(opts) {
        col[0] = g.grid_vx.get();
        col[1] = g.grid_vy.get();
        col[2] = g.grid_vz.get();
        col[3] = g.grid_v0.get();
        col[4] = g.gri_div.get();
        col[5] = g.gri_dsc.get();
        col[6] = g.gri_abj.get();
        cnt = g.nval.get();
        nreal = g.nbvec;
        nnodes = n;
        per_slab = static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
    }

    // The progress line of the slab that record number idx (from 0) starts, if it starts one and
    // the step is new: written before the record is read.
    void before_record(std::size_t idx) {
        if (idx % per_slab != 0) return;
        const std::int32_t i = static_cast<std::int32_t>(idx / per_slab) + 1;
        const std::int32_t ipc = static_cast<std::int32_t>((static_cast<float>(i) * 25.0f) / static_cast<float>(g.nx));
        if (ipc != ipcp) {
            if (options.console) rt::write_formatted(6, "(\"reading...  \",i3,\" %\")", {4 * ipc});
            ipcp = ipc;
        }
    }

    // Record number idx (from 0), stored in its node, is read.
    void record_read(std::size_t idx) {
        ++ntot;
        nvt += cnt[idx];
        for (int c = 0; c < nreal; ++c) {
            if (!is_finite_bits(col[c][idx])) {
                note_nonfinite(idx);
                break;
            }
        }
    }
    void note_nonfinite(std::size_t idx) {
        if (nonfinite == 0) first_nonfinite = static_cast<std::int32_t>(idx) + 1;
        ++nonfinite;
    }

    // Record number ntot cannot be read.
    void unreadable(int status) {
        end = grid_load_end::unreadable_record;
        iosta2 = status;
        if (options.console) {
            rt::write_list(6, {"iosta2=", status});
            rt::write_list(6, {"record #", ntot, " cannot be read"});
        }
    }
};

// The node records one after the other, each read directly into its node: the reference reader.
void load_records_sequential(record_loop& loop, line_reader& lines);

// The node records on `threads` threads: a pipeline of chunks read in order, parsed in parallel and
// put in place in order. chunk_bytes 0: the default size of a chunk. `cancelled` (polled as chunks
// are read) ends the loading with work_cancelled.
void load_records_parallel(record_loop& loop, const grid_input& in, const line_reader& header_lines, int threads,
                           std::size_t chunk_bytes, const std::function<bool()>& cancelled);

}  // namespace norvane::grid_reading
