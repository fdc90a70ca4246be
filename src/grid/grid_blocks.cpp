// Block-adaptive Cartesian grids: the index of blocks by position, the dual-cell stencil across
// blocks and refinement levels, and the grid record built from blocks.
#include "grid_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "read_3d_grid.h"
#include "runtime.h"

namespace norvane {

namespace {

// Bins of the block index at most (about 8 MB of bin starts).
constexpr double max_bins = 2.0e6;
// A located centre within this fraction of a cell of the lattice point counts as that point.
constexpr double same_tol = 1e-6;

// Nine significant digits keep small or close bounds readable in messages; std::to_string would
// print 1e-9 as 0.000000.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

}  // namespace

// Stores each block as its low corner and cell sizes, then lays a uniform lattice of bins over the
// bounding box and lists in each bin the blocks that reach it. The blocks of bin q are the entries
// of bin_block_ from bin_start_[q] up to, not including, bin_start_[q + 1]; locate searches just
// that range.
std::shared_ptr<block_mesh> block_mesh::make(std::int32_t nx, std::int32_t ny, std::int32_t nz,
                                             std::span<const double> boxes, std::string_view what) {
    const std::string w(what);
    if (nx < 1 || ny < 1 || nz < 1) {
        rt::runtime_error(w + ": cells per block " + std::to_string(nx) + " " + std::to_string(ny) + " " +
                          std::to_string(nz) + "; each must be at least 1");
    }
    if (boxes.empty() || boxes.size() % 6 != 0) {
        rt::runtime_error(w + ": " + std::to_string(boxes.size()) +
                          " box coordinates; it needs 6 per block (x1, x2, y1, y2, z1, z2) and at least one block");
    }
    const std::size_t nb = boxes.size() / 6;
    // Blocks times nx must fit 32 bits because build_block_grid stores that product as the
    // record's nx. The full node count is formed in double, where it cannot wrap before it is
    // compared.
    if (nb * static_cast<std::size_t>(nx) > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
        static_cast<double>(nb) * nx * ny * nz > 9.0e18) {
        rt::runtime_error(w + ": " + std::to_string(nb) + " blocks of " + std::to_string(nx) + " x " +
                          std::to_string(ny) + " x " + std::to_string(nz) + " cells are too many");
    }
    auto m = std::shared_ptr<block_mesh>(new block_mesh());
    m->n_ = {nx, ny, nz};
    m->cells_ = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
    m->blocks_.resize(nb);
    const char* axis[3] = {"x", "y", "z"};
    // Smallest block extent on each axis separately; the three values may come from different
    // blocks.
    std::array<double, 3> smallest{};
    smallest.fill(std::numeric_limits<double>::infinity());
    for (int a = 0; a < 3; ++a) {
        m->lo_[static_cast<std::size_t>(a)] = std::numeric_limits<double>::infinity();
        m->hi_[static_cast<std::size_t>(a)] = -std::numeric_limits<double>::infinity();
    }
    for (std::size_t b = 0; b < nb; ++b) {
        for (int a = 0; a < 3; ++a) {
            const double lo = boxes[6 * b + 2 * static_cast<std::size_t>(a)];
            const double hi = boxes[6 * b + 2 * static_cast<std::size_t>(a) + 1];
            if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) {
                rt::runtime_error(w + ": block " + std::to_string(b) + ": " + axis[a] + " from " + num(lo) + " to " +
                                  num(hi) + "; a box needs finite bounds, the first below the second");
            }
            const auto ua = static_cast<std::size_t>(a);
            m->blocks_[b].lo[a] = lo;
            m->blocks_[b].h[a] = (hi - lo) / static_cast<double>(m->n_[ua]);
            m->lo_[ua] = std::min(m->lo_[ua], lo);
            m->hi_[ua] = std::max(m->hi_[ua], hi);
            smallest[ua] = std::min(smallest[ua], hi - lo);
        }
    }
    // Bins of the smallest block's size, grown evenly until there are not too many.
    double count = 1.0;
    for (std::size_t a = 0; a < 3; ++a) count *= std::ceil((m->hi_[a] - m->lo_[a]) / smallest[a]);
    // The cube root spreads the excess over three axes. A cube 64 wide with smallest blocks of
    // 0.25 would give 256 bins an axis, 16.8 million in all; grow is then about 2.03 and leaves
    // 126 an axis, about 2.0 million. Rounding up can pass max_bins slightly.
    const double grow = count > max_bins ? std::cbrt(count / max_bins) * 1.0001 : 1.0;
    std::size_t nbins = 1;
    for (std::size_t a = 0; a < 3; ++a) {
        m->bin_[a] = smallest[a] * grow;
        m->nbin_[a] = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::ceil((m->hi_[a] - m->lo_[a]) / m->bin_[a])));
        nbins *= static_cast<std::size_t>(m->nbin_[a]);
    }
    // Each block listed in every bin its box overlaps (two passes: counts, then the lists).
    auto bin_range = [&](std::size_t b, std::size_t a, std::int32_t& first, std::int32_t& last) {
        const double lo = boxes[6 * b + 2 * a], hi = boxes[6 * b + 2 * a + 1];
        first = std::clamp(static_cast<std::int32_t>(std::floor((lo - m->lo_[a]) / m->bin_[a])), 0, m->nbin_[a] - 1);
        // A box end on a bin edge also counts in the next bin: with bins of 1 from 0, the box 0 to
        // 1 covers bins 0 and 1. So a point on a shared face finds the blocks of both sides. The
        // clamp brings the mesh's upper bound back into the last bin.
        last = std::clamp(static_cast<std::int32_t>(std::floor((hi - m->lo_[a]) / m->bin_[a])), 0, m->nbin_[a] - 1);
    };
    std::vector<std::uint32_t> counts(nbins + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            m->bin_start_.assign(nbins + 1, 0);
            // Running sum of the counts: 2, 0, 3 become the starts 0, 2, 2, 5, and an empty bin
            // has equal start and end.
            for (std::size_t q = 0; q < nbins; ++q) m->bin_start_[q + 1] = m->bin_start_[q] + counts[q];
            m->bin_block_.resize(m->bin_start_[nbins]);
            // From here on counts holds the number of entries already written to each bin.
            std::fill(counts.begin(), counts.end(), 0);
        }
        for (std::size_t b = 0; b < nb; ++b) {
            std::int32_t f[3], l[3];
            for (std::size_t a = 0; a < 3; ++a) bin_range(b, a, f[a], l[a]);
            for (std::int32_t i = f[0]; i <= l[0]; ++i) {
                for (std::int32_t j = f[1]; j <= l[1]; ++j) {
                    for (std::int32_t k = f[2]; k <= l[2]; ++k) {
                        const std::size_t q = (static_cast<std::size_t>(i) * static_cast<std::size_t>(m->nbin_[1]) +
                                               static_cast<std::size_t>(j)) *
                                                  static_cast<std::size_t>(m->nbin_[2]) +
                                              static_cast<std::size_t>(k);
                        if (pass == 0) {
                            if (counts[q] == std::numeric_limits<std::uint32_t>::max()) {
                                rt::runtime_error(w + ": too many blocks share one place");
                            }
                            ++counts[q];
                        } else {
                            // Blocks are visited in rising order, so each bin's list is sorted by
                            // block number. The number fits 32 bits because blocks times nx was
                            // bounded above.
                            m->bin_block_[m->bin_start_[q] + counts[q]++] = static_cast<std::uint32_t>(b);
                        }
                    }
                }
            }
        }
        if (pass == 0) {
            // Summed in double before the starts are formed, since the total becomes the last
            // start and locate reads the starts as 32-bit numbers.
            double total = 0.0;
            for (std::size_t q = 0; q < nbins; ++q) total += counts[q];
            if (total > 4.0e9) rt::runtime_error(w + ": the index of its blocks would be too large");
        }
    }
    return m;
}

// The upper bounds are rebuilt from corner, cell size and count, as in locate, so they may differ
// from the given box in the last digits.
std::array<double, 6> block_mesh::block_box(std::size_t b) const {
    const block& k = blocks_[b];
    std::array<double, 6> r{};
    for (std::size_t a = 0; a < 3; ++a) {
        r[2 * a] = k.lo[a];
        r[2 * a + 1] = k.lo[a] + k.h[a] * static_cast<double>(n_[a]);
    }
    return r;
}

std::array<double, 6> block_mesh::box() const {
    return {lo_[0], hi_[0], lo_[1], hi_[1], lo_[2], hi_[2]};
}

// Takes each block's longest cell edge, then the smallest of these: cells of 1 x 1 x 2 and 0.5 x
// 0.5 x 3 give 2, not 0.5.
double block_mesh::finest_edge() const {
    double e = std::numeric_limits<double>::infinity();
    for (const block& k : blocks_) e = std::min(e, std::max({k.h[0], k.h[1], k.h[2]}));
    return e;
}

// Undoes the numbering of cell_node, p = b * cells_ + (i * ny + j) * nz + k. With blocks of 2 x 3
// x 4 cells, p = 41 is block 1 with remainder 17, hence k = 1, j = 1, i = 1.
void block_mesh::node_position(std::size_t p, double& x, double& y, double& z) const {
    const std::size_t b = p / cells_;
    std::size_t r = p % cells_;
    const std::size_t k = r % static_cast<std::size_t>(n_[2]);
    r /= static_cast<std::size_t>(n_[2]);
    const std::size_t j = r % static_cast<std::size_t>(n_[1]);
    const std::size_t i = r / static_cast<std::size_t>(n_[1]);
    const block& q = blocks_[b];
    x = q.lo[0] + (static_cast<double>(i) + 0.5) * q.h[0];
    y = q.lo[1] + (static_cast<double>(j) + 0.5) * q.h[1];
    z = q.lo[2] + (static_cast<double>(k) + 0.5) * q.h[2];
}

// Returns the block that contains p, or -1 outside the bounding box or in a gap between blocks.
// Boxes include both ends, so a point on a shared face lies in several; the first in the bin's
// list, the lowest block number, wins and the answer is repeatable.
std::int64_t block_mesh::locate(const double p[3]) const {
    std::size_t c[3];
    for (std::size_t a = 0; a < 3; ++a) {
        // NaN fails both comparisons and is outside as well.
        if (!(p[a] >= lo_[a] && p[a] <= hi_[a])) return -1;
        // The difference is not negative here, so the cast rounds down as floor does in make. The
        // clamp is for p at the upper bound, which would land one bin too far.
        c[a] = static_cast<std::size_t>(
            std::clamp(static_cast<std::int32_t>((p[a] - lo_[a]) / bin_[a]), 0, nbin_[a] - 1));
    }
    const std::size_t q = (c[0] * static_cast<std::size_t>(nbin_[1]) + c[1]) * static_cast<std::size_t>(nbin_[2]) + c[2];
    for (std::uint32_t e = bin_start_[q]; e < bin_start_[q + 1]; ++e) {
        const block& k = blocks_[bin_block_[e]];
        bool in = true;
        for (std::size_t a = 0; a < 3 && in; ++a) {
            in = p[a] >= k.lo[a] && p[a] <= k.lo[a] + k.h[a] * static_cast<double>(n_[a]);
        }
        if (in) return bin_block_[e];
    }
    return -1;
}

// Expects p in block b and gives the node of the cell around it, with that cell's centre. The
// clamp keeps a point on the upper face in the last cell: with corner 0, cell size 1 and 4 cells,
// p = 4 gives index 3 and centre 3.5.
std::size_t block_mesh::cell_node(std::size_t b, const double p[3], double centre[3]) const {
    const block& k = blocks_[b];
    std::size_t idx[3];
    for (std::size_t a = 0; a < 3; ++a) {
        const std::int32_t i = std::clamp(static_cast<std::int32_t>(std::floor((p[a] - k.lo[a]) / k.h[a])), 0, n_[a] - 1);
        idx[a] = static_cast<std::size_t>(i);
        centre[a] = k.lo[a] + (static_cast<double>(i) + 0.5) * k.h[a];
    }
    return b * cells_ + (idx[0] * static_cast<std::size_t>(n_[1]) + idx[1]) * static_cast<std::size_t>(n_[2]) + idx[2];
}

// Finds the eight points around p on the lattice of block b's cell centres, continued beyond the
// block, and the node whose cell holds each. t is p's fractional position between them. same tells
// whether the nodes found sit on the lattice points, and coarsest names the block with the largest
// cells met. Returns false when a lattice point lies in no block.
bool block_mesh::dual_cell(std::size_t b, const double p[3], std::size_t node[8], double centre[8][3], double t[3],
                           bool& same, std::size_t& coarsest) const {
    const block& k = blocks_[b];
    double first[3];
    double start[3];
    bool within = true;  // the eight centres all in block b
    for (std::size_t a = 0; a < 3; ++a) {
        // Counted in cells from the first centre: with corner 0 and cell size 1, p = 2.25 gives u
        // = 1.75, i0 = 1, t = 0.75 and the lower centre 1.5.
        const double u = (p[a] - k.lo[a]) / k.h[a] - 0.5;
        const double i0 = std::floor(u);
        t[a] = u - i0;
        first[a] = k.lo[a] + (i0 + 0.5) * k.h[a];
        start[a] = i0;
        // The upper neighbour i0 + 1 must be in the block too, hence n - 2. A block one cell thick
        // on an axis never passes.
        within = within && i0 >= 0.0 && i0 <= static_cast<double>(n_[a] - 2);
    }
    same = true;
    coarsest = b;
    // Inside one block the nodes follow from index arithmetic with no search. centre stays unset
    // on this path, so callers may read it only when same is false.
    if (within) {
        const std::size_t ny = static_cast<std::size_t>(n_[1]), nz = static_cast<std::size_t>(n_[2]);
        const std::size_t base = b * cells_ + (static_cast<std::size_t>(start[0]) * ny + static_cast<std::size_t>(start[1])) * nz +
                                 static_cast<std::size_t>(start[2]);
        for (int c = 0; c < 8; ++c) {
            // The bits of c choose the upper neighbour: 4 for x, 2 for y, 1 for z. Corner 5 is
            // thus one step up in x and z. stencil uses the same coding for its weights.
            node[c] = base + (static_cast<std::size_t>((c >> 2) & 1) * ny + static_cast<std::size_t>((c >> 1) & 1)) * nz +
                      static_cast<std::size_t>(c & 1);
        }
        return true;
    }
    for (int c = 0; c < 8; ++c) {
        const double q[3] = {first[0] + ((c >> 2) & 1) * k.h[0], first[1] + ((c >> 1) & 1) * k.h[1],
                             first[2] + (c & 1) * k.h[2]};
        const std::int64_t cb = locate(q);
        // This also happens within half a cell of the mesh's outer boundary, where no centres lie
        // beyond p.
        if (cb < 0) return false;
        const auto ub = static_cast<std::size_t>(cb);
        node[c] = cell_node(ub, q, centre[c]);
        for (std::size_t a = 0; a < 3; ++a) {
            // At a change of level the found centre is off the lattice: a point of a lattice with
            // cell size 1 that falls on a corner between cells of 0.5 is 0.25 from their centres
            // on each axis.
            if (std::fabs(centre[c][a] - q[a]) > same_tol * k.h[a]) same = false;
        }
        // Cells are compared by their x size alone, and on a tie the earlier block stays, starting
        // with b.
        if (blocks_[ub].h[0] > blocks_[coarsest].h[0]) coarsest = ub;
    }
    return true;
}

// Fills s with eight nodes and the weights that give the field at the point: trilinear where the
// centres form a regular lattice, a linear fit otherwise. s is to be used only when the result is
// true, since its count is set before the fit can still fail.
bool block_mesh::stencil(double x, double y, double z, mesh_stencil& s) const {
    const double p[3] = {x, y, z};
    const std::int64_t b0 = locate(p);
    if (b0 < 0) return false;
    std::size_t node[8];
    double centre[8][3], t[3];
    bool same = false;
    std::size_t coarsest = 0;
    if (!dual_cell(static_cast<std::size_t>(b0), p, node, centre, t, same, coarsest)) return false;
    if (!same && coarsest != static_cast<std::size_t>(b0)) {
        // A level change: the dual cell of the coarsest lattice met, the same from either side.
        std::size_t again = 0;
        // This replaces nodes, centres, t and same together. The block it reports goes to again
        // and is dropped, so coarsest still names the lattice in use and the search ends after one
        // repeat.
        if (!dual_cell(coarsest, p, node, centre, t, same, again)) return false;
    }
    s.count = 8;
    if (same) {
        for (int c = 0; c < 8; ++c) {
            // With t = (0.25, 0.5, 0.75), corner 5 gets 0.25 * 0.5 * 0.75 = 0.09375. The eight
            // weights sum to 1.
            const double wx = (c & 4) ? t[0] : 1.0 - t[0];
            const double wy = (c & 2) ? t[1] : 1.0 - t[1];
            const double wz = (c & 1) ? t[2] : 1.0 - t[2];
            s.node[static_cast<std::size_t>(c)] = node[c];
            s.weight[static_cast<std::size_t>(c)] = wx * wy * wz;
        }
        return true;
    }
    // The least-squares linear fit: rows (1, d) with d the centre's offset from p in cells of the
    // lattice; the weights are the first row of (A^T A)^-1 A^T.
    const block& k = blocks_[coarsest];
    double rows[8][4];
    double m[4][5] = {};
    for (int c = 0; c < 8; ++c) {
        rows[c][0] = 1.0;
        for (std::size_t a = 0; a < 3; ++a) rows[c][a + 1] = (centre[c][a] - p[a]) / k.h[a];
        for (int r = 0; r < 4; ++r) {
            for (int q = 0; q < 4; ++q) m[r][q] += rows[c][r] * rows[c][q];
        }
    }
    // Solve (A^T A) v = e0 by Gauss-Jordan with partial pivoting; weight c = rows[c] . v.
    m[0][4] = 1.0;
    for (int col = 0; col < 4; ++col) {
        int piv = col;
        for (int r = col + 1; r < 4; ++r) {
            if (std::fabs(m[r][col]) > std::fabs(m[piv][col])) piv = r;
        }
        // A vanishing pivot means the centres do not span three dimensions, for example when all
        // lie in one plane, so no unique fit exists. NaN ends here too.
        if (!(std::fabs(m[piv][col]) > 1e-12)) return false;
        if (piv != col) {
            for (int q = 0; q < 5; ++q) std::swap(m[piv][q], m[col][q]);
        }
        // Clears the column above the pivot as well as below, so the matrix ends diagonal and v
        // needs only a division.
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (int q = col; q < 5; ++q) m[r][q] -= f * m[col][q];
        }
    }
    double v[4];
    for (int r = 0; r < 4; ++r) v[r] = m[r][4] / m[r][r];
    for (int c = 0; c < 8; ++c) {
        s.node[static_cast<std::size_t>(c)] = node[c];
        s.weight[static_cast<std::size_t>(c)] =
            rows[c][0] * v[0] + rows[c][1] * v[1] + rows[c][2] * v[2] + rows[c][3] * v[3];
    }
    return true;
}

// Describes the blocks as one record, with the mesh supplying the positions. The boxes are checked
// by make first, since fill_values needs the node count.
void build_block_grid(dim_grid_rec& g, std::int32_t nx, std::int32_t ny, std::int32_t nz,
                      std::span<const double> boxes, std::span<const float> bx, std::span<const float> by,
                      std::span<const float> bz, std::span<const std::int32_t> nval, std::string_view what) {
    auto m = block_mesh::make(nx, ny, nz, boxes, what);
    fill_values(g, m->node_count(), bx, by, bz, nval, std::string(what));
    // The blocks are strung along x, which matches the mesh's node order: 10 blocks of 8 x 8 x 8
    // cells become 80 x 8 x 8, 5120 nodes.
    g.nx = static_cast<std::int32_t>(m->block_count()) * nx;
    g.ny = ny;
    g.nz = nz;
    const std::array<double, 6> b = m->box();
    g.x1 = static_cast<float>(b[0]), g.x2 = static_cast<float>(b[1]);
    g.y1 = static_cast<float>(b[2]), g.y2 = static_cast<float>(b[3]);
    g.z1 = static_cast<float>(b[4]), g.z2 = static_cast<float>(b[5]);
    // Three equal steps whose diagonal is the finest edge: an edge of 1 gives 0.577 each, and the
    // squares sum to 1.
    g.dx = g.dy = g.dz = static_cast<float>(m->finest_edge() / std::sqrt(3.0));
    g.rectilinear = false;
    axis_array(g.gri_px, g.nx, {});
    axis_array(g.gri_py, ny, {});
    axis_array(g.gri_pz, nz, {});
    // Moved last because the sizes, box and edge above are read through m.
    g.mesh = std::move(m);
}

}  // namespace norvane
