// The weighted mean of a cell's nodes that give a field: the sums of the trilinear interpolation
// (its eight nodes) and of a mesh's stencil, formed in one order so that both give the same bits for
// the same nodes and weights.
#pragma once

#include <cstddef>
#include <cstdint>

#include "read_3d_grid.h"

namespace norvane {

struct node_sums {
    double sx = 0.0, sy = 0.0, sz = 0.0, sw = 0.0;
    bool all_data = true;

    // Node p with weight w; a node without data is left out (the others' weights are then
    // normalised by finish).
    void add(const dim_grid_rec& g, std::size_t p, double w) {
        if (g.nval[p] == 0) {
            all_data = false;
            return;
        }
        sx += w * static_cast<double>(g.grid_vx[p]);
        sy += w * static_cast<double>(g.grid_vy[p]);
        sz += w * static_cast<double>(g.grid_vz[p]);
        sw += w;
    }

    // The field (iout 0), or no field where no node with a weight gives one (iout 1).
    void finish(float& vx, float& vy, float& vz, std::int32_t& iout) {
        if (!(sw > 0.0)) {
            iout = 1;
            return;
        }
        if (!all_data) {
            sx /= sw;
            sy /= sw;
            sz /= sw;
        }
        vx = static_cast<float>(sx);
        vy = static_cast<float>(sy);
        vz = static_cast<float>(sz);
        iout = 0;
    }
};

}  // namespace norvane
