// Block-adaptive Cartesian grids: a list of blocks, each an axis-aligned box cut into nx x ny x nz
// cells of equal size with the field at the cell centres, neighbouring blocks differing in cell
// size by a factor of 2 at most (the leaves of an octree, as global MHD codes write them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "grid_mesh.h"

namespace norvane {

// The mesh of a block-adaptive grid. Node (cell centre) offset ((b*nx + i)*ny + j)*nz + k for cell
// (i, j, k) of block b (k fastest), the order of the record's arrays; the record's sizes are
// nblocks*nx, ny, nz.
//
// Point location: an index of the box cut into bins of the smallest block's size (coarser where
// that would make too many bins), each bin listing the blocks that overlap it; the cost of a look-up
// depends on how many blocks share a bin (a few), not on how many there are.
//
// Interpolation ("dual cell"): the point's block gives a lattice of cell centres; the eight
// centres around the point are located each in whichever block holds it. Where all eight are cell
// centres of their blocks (the same refinement level), the weights are the trilinear ones. Where
// the level changes, the dual cell is taken on the lattice of the coarsest of the blocks met, its
// eight corners located again, and the weights are those of the least-squares linear fit of the
// values at the centres of the cells holding them (exact for a linear field; the same stencil from
// both sides of the face, so that the field is continuous across it). Where a corner lies in no
// block (within half a cell of the outer boundary), the point has no field.
class block_mesh final : public grid_mesh {
public:
    // A mesh of blocks of nx x ny x nz cells, boxes[6*b ...] = x1, x2, y1, y2, z1, z2 of block b.
    // Notes:    nx, ny, nz >= 1; boxes finite and not empty (x1 < x2 ...), at least one block, a node
    //           count within 63 bits. Errors are run-time errors naming the block and the value
    //           (`what` starts the message). Blocks must not overlap (where they do, the first
    //           listed in the index is used).
    static std::shared_ptr<block_mesh> make(std::int32_t nx, std::int32_t ny, std::int32_t nz,
                                            std::span<const double> boxes, std::string_view what = "block grid");

    std::string_view kind() const override { return "blocks"; }
    std::size_t node_count() const override { return blocks_.size() * cells_; }
    void node_position(std::size_t p, double& x, double& y, double& z) const override;
    bool stencil(double x, double y, double z, mesh_stencil& s) const override;

    std::int32_t nx() const { return n_[0]; }
    std::int32_t ny() const { return n_[1]; }
    std::int32_t nz() const { return n_[2]; }
    std::size_t block_count() const { return blocks_.size(); }
    // Block b's box: x1, x2, y1, y2, z1, z2.
    std::array<double, 6> block_box(std::size_t b) const;
    // The box around all blocks: x1, x2, y1, y2, z1, z2.
    std::array<double, 6> box() const;
    // The longest cell edge of the finest block.
    double finest_edge() const;

private:
    struct block {
        double lo[3];
        double h[3];  // cell size
    };
    // The block holding the point, or -1.
    std::int64_t locate(const double p[3]) const;
    // The cell of block b holding p (clamped into the block), its node and its centre.
    std::size_t cell_node(std::size_t b, const double p[3], double centre[3]) const;
    // The dual cell on block b's lattice around p: its 8 corners located (nodes and centres) and
    // the local coordinates t; false where a corner is in no block. `same` tells whether every
    // corner is the centre it was located at; `coarsest` the block of the largest cells met.
    bool dual_cell(std::size_t b, const double p[3], std::size_t node[8], double centre[8][3], double t[3],
                   bool& same, std::size_t& coarsest) const;

    std::array<std::int32_t, 3> n_{};
    std::size_t cells_ = 0;
    std::vector<block> blocks_;
    // The index: bins from lo_ of size bin_, counts nbin_; bin q's blocks are
    // bin_block_[bin_start_[q] .. bin_start_[q + 1]).
    std::array<double, 3> lo_{}, hi_{}, bin_{};
    std::array<std::int32_t, 3> nbin_{};
    std::vector<std::uint32_t> bin_start_;
    std::vector<std::uint32_t> bin_block_;
};

// Builds a block-adaptive grid into `g` (arrays not existing yet): blocks of nx x ny x nz cells,
// boxes as block_mesh::make takes them, values bx, by, bz (nblocks*nx*ny*nz each, in the mesh's
// node order), counts nval (empty: all data).
void build_block_grid(dim_grid_rec& g, std::int32_t nx, std::int32_t ny, std::int32_t nz,
                      std::span<const double> boxes, std::span<const float> bx, std::span<const float> by,
                      std::span<const float> bz, std::span<const std::int32_t> nval,
                      std::string_view what = "block grid");

}  // namespace norvane
