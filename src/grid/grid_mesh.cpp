// Meshes of hexahedra (curvilinear and spherical grids): the cell index, the walk from cell to cell
// with the inverse of the trilinear map, and the field interpolated on them.
#include "grid_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "node_sums.h"
#include "read_3d_grid.h"
#include "runtime.h"

namespace norvane {

namespace {

// Local coordinates within [-tol, 1 + tol] count as inside the cell: the faces two cells share then
// belong to both, and rounding in the inversion never leaves a point in no cell.
constexpr double inside_tol = 1e-9;
// Cells a walk visits at most before it gives up (the first guess is at most a few cells away).
constexpr int max_walk = 256;
// Bins of the cell index along each axis at most.
constexpr std::int32_t max_bins = 128;

// The eight corners of a cell, corner c = di*4 + dj*2 + dk.
struct corners {
    double p[8][3];
};

// Position and Jacobian (columns d/dxi0, d/dxi1, d/dxi2) of the trilinear map at xi.
void trilinear_map(const corners& c, const double xi[3], double pos[3], double jac[3][3]) {
    for (int d = 0; d < 3; ++d) {
        pos[d] = 0.0;
        jac[d][0] = jac[d][1] = jac[d][2] = 0.0;
    }
    for (int a = 0; a < 8; ++a) {
        const int di = a >> 2, dj = (a >> 1) & 1, dk = a & 1;
        const double u = di ? xi[0] : 1.0 - xi[0], v = dj ? xi[1] : 1.0 - xi[1], w = dk ? xi[2] : 1.0 - xi[2];
        const double su = di ? 1.0 : -1.0, sv = dj ? 1.0 : -1.0, sw = dk ? 1.0 : -1.0;
        for (int d = 0; d < 3; ++d) {
            pos[d] += u * v * w * c.p[a][d];
            jac[d][0] += su * v * w * c.p[a][d];
            jac[d][1] += u * sv * w * c.p[a][d];
            jac[d][2] += u * v * sw * c.p[a][d];
        }
    }
}

double det3(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The Newton step J d = r where J is well away from singular (by Cramer's rule); elsewhere
// (J^T J + mu I) d = J^T r, mu a millionth of a millionth of the trace: a bounded step where the
// cell collapses (on a polar axis).
bool damped_step(const double jac[3][3], const double r[3], double d[3]) {
    const double dj = det3(jac);
    double norm = 0.0;
    for (int s = 0; s < 3; ++s)
        for (int t = 0; t < 3; ++t) norm = std::max(norm, std::fabs(jac[s][t]));
    if (std::fabs(dj) > 1e-6 * norm * norm * norm) {
        for (int c = 0; c < 3; ++c) {
            double m[3][3];
            for (int s = 0; s < 3; ++s)
                for (int t = 0; t < 3; ++t) m[s][t] = t == c ? r[s] : jac[s][t];
            d[c] = det3(m) / dj;
        }
        return true;
    }
    double a[3][3], b[3];
    double trace = 0.0;
    for (int s = 0; s < 3; ++s) {
        b[s] = jac[0][s] * r[0] + jac[1][s] * r[1] + jac[2][s] * r[2];
        for (int t = 0; t < 3; ++t) a[s][t] = jac[0][s] * jac[0][t] + jac[1][s] * jac[1][t] + jac[2][s] * jac[2][t];
        trace += a[s][s];
    }
    if (!(trace > 0.0) || !std::isfinite(trace)) return false;
    for (int s = 0; s < 3; ++s) a[s][s] += 1e-12 * trace;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!(std::fabs(det) > 0.0)) return false;
    for (int c = 0; c < 3; ++c) {
        double m[3][3];
        for (int s = 0; s < 3; ++s)
            for (int t = 0; t < 3; ++t) m[s][t] = t == c ? b[s] : a[s][t];
        d[c] = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
               det;
    }
    return true;
}

// The local coordinates of point q in cell c by Newton's method from xi as given (the cell's
// centre, or an estimate). Returns false where the iteration did not settle (xi then holds the
// first linear estimate, which still points the walk the right way).
bool invert(const corners& c, const double q[3], double xi[3]) {
    double pos[3], jac[3][3], r[3], d[3];
    for (int it = 0; it < 40; ++it) {
        trilinear_map(c, xi, pos, jac);
        for (int s = 0; s < 3; ++s) r[s] = q[s] - pos[s];
        if (!damped_step(jac, r, d)) return false;
        for (int s = 0; s < 3; ++s) xi[s] += d[s];
        // Newton's method converges quadratically: after a step of 1e-9 the error is of order 1e-18.
        if (std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) < 1e-9) return true;
        // Far outside the cell the map folds over: the linear estimate is all the walk needs.
        if (it == 0 && (std::fabs(xi[0] - 0.5) > 4.0 || std::fabs(xi[1] - 0.5) > 4.0 || std::fabs(xi[2] - 0.5) > 4.0)) {
            return false;
        }
        if (!std::isfinite(xi[0]) || !std::isfinite(xi[1]) || !std::isfinite(xi[2])) return false;
    }
    return false;
}

// Whether the face j of cell (i, ., k) of mesh m has collapsed onto a line (its nodes along k
// coincide, as on a polar axis).
bool collapsed_face(const hex_mesh& m, std::int32_t i, std::int32_t j, std::int32_t k) {
    const std::int32_t k1 = (k + 1) % m.nk();
    for (std::int32_t di = 0; di < 2; ++di) {
        auto at = [&m](std::int32_t a, std::int32_t b, std::int32_t c) {
            return (static_cast<std::size_t>(a) * static_cast<std::size_t>(m.nj()) + static_cast<std::size_t>(b)) *
                       static_cast<std::size_t>(m.nk()) +
                   static_cast<std::size_t>(c);
        };
        double p[3], q[3];
        m.node_position(at(i + di, j, k), p[0], p[1], p[2]);
        m.node_position(at(i + di, j, k1), q[0], q[1], q[2]);
        if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<hex_mesh> hex_mesh::curvilinear(std::int32_t ni, std::int32_t nj, std::int32_t nk,
                                                std::span<const float> x, std::span<const float> y,
                                                std::span<const float> z, bool periodic_k, std::string_view what) {
    const std::string w(what);
    if (ni < 2 || nj < 2 || nk < (periodic_k ? 3 : 2)) {
        rt::runtime_error(w + ": sizes " + std::to_string(ni) + " " + std::to_string(nj) + " " + std::to_string(nk) +
                          ": at least 2 nodes an index (3 along a periodic one)");
    }
    const std::int64_t n64 = std::int64_t{ni} * std::int64_t{nj} * std::int64_t{nk};
    if (n64 > std::numeric_limits<std::int32_t>::max()) {
        rt::runtime_error(w + ": " + std::to_string(n64) + " nodes, more than a 32-bit integer holds");
    }
    const auto n = static_cast<std::size_t>(n64);
    const std::span<const float> coords[3] = {x, y, z};
    const char* names[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) {
        if (coords[a].size() != n) {
            rt::runtime_error(w + ": coordinate " + names[a] + " has " + std::to_string(coords[a].size()) +
                              " elements, the mesh " + std::to_string(n) + " nodes");
        }
        for (std::size_t p = 0; p < n; ++p) {
            if (!std::isfinite(coords[a][p])) {
                rt::runtime_error(w + ": coordinate " + names[a] + " of node " + std::to_string(p) + " is not finite (" +
                                  std::to_string(coords[a][p]) + ")");
            }
        }
    }
    auto m = std::make_shared<hex_mesh>();
    m->ni_ = ni, m->nj_ = nj, m->nk_ = nk;
    m->periodic_ = periodic_k;
    m->x_.assign(x.begin(), x.end());
    m->y_.assign(y.begin(), y.end());
    m->z_.assign(z.begin(), z.end());
    m->build_index();
    return m;
}

std::array<float, 6> hex_mesh::box() const {
    const auto [x1, x2] = std::minmax_element(x_.begin(), x_.end());
    const auto [y1, y2] = std::minmax_element(y_.begin(), y_.end());
    const auto [z1, z2] = std::minmax_element(z_.begin(), z_.end());
    return {*x1, *x2, *y1, *y2, *z1, *z2};
}

float hex_mesh::first_layer_edge() const {
    double longest = 0.0;
    auto edge = [&](std::size_t a, std::size_t b) {
        const double dx = static_cast<double>(x_[a]) - static_cast<double>(x_[b]);
        const double dy = static_cast<double>(y_[a]) - static_cast<double>(y_[b]);
        const double dz = static_cast<double>(z_[a]) - static_cast<double>(z_[b]);
        longest = std::max(longest, std::sqrt(dx * dx + dy * dy + dz * dz));
    };
    for (std::int32_t j = 0; j < nj_; ++j) {
        for (std::int32_t k = 0; k < nk_; ++k) {
            edge(offset(0, j, k), offset(1, j, k));
            if (j + 1 < nj_) edge(offset(0, j, k), offset(0, j + 1, k));
            if (k + 1 < nk_ || periodic_) edge(offset(0, j, k), offset(0, j, (k + 1) % nk_));
        }
    }
    return static_cast<float>(longest);
}

// The cell index: each cell put in the bin of its centre (the first one there stays), the empty
// bins then given the cell of a filled neighbour, sweep after sweep, so that every bin names a cell
// near it.
void hex_mesh::build_index() {
    const std::array<float, 6> b = box();
    const double cells = static_cast<double>(ni_ - 1) * static_cast<double>(nj_ - 1) * static_cast<double>(cells_k());
    const auto per_axis = static_cast<std::int32_t>(std::clamp(std::cbrt(cells), 1.0, static_cast<double>(max_bins)));
    for (int a = 0; a < 3; ++a) {
        const double lo = static_cast<double>(b[2 * a]), hi = static_cast<double>(b[2 * a + 1]);
        bins_[a] = per_axis;
        lo_[a] = lo;
        scale_[a] = hi > lo ? static_cast<double>(per_axis) / (hi - lo) : 0.0;
    }
    const std::size_t nbins = static_cast<std::size_t>(per_axis) * static_cast<std::size_t>(per_axis) *
                              static_cast<std::size_t>(per_axis);
    bin_cell_.assign(nbins, -1);
    auto bin_of = [this](double x, double y, double z) {
        const double q[3] = {x, y, z};
        std::size_t at = 0;
        for (int a = 0; a < 3; ++a) {
            const auto c = static_cast<std::int32_t>(std::clamp((q[a] - lo_[a]) * scale_[a], 0.0, static_cast<double>(bins_[a] - 1)));
            at = at * static_cast<std::size_t>(bins_[a]) + static_cast<std::size_t>(c);
        }
        return at;
    };
    const std::int32_t ck = cells_k();
    for (std::int32_t i = 0; i + 1 < ni_; ++i) {
        for (std::int32_t j = 0; j + 1 < nj_; ++j) {
            for (std::int32_t k = 0; k < ck; ++k) {
                double c[3] = {0.0, 0.0, 0.0};
                for (int a = 0; a < 8; ++a) {
                    const std::size_t p = offset(i + (a >> 2), j + ((a >> 1) & 1), (k + (a & 1)) % nk_);
                    c[0] += static_cast<double>(x_[p]);
                    c[1] += static_cast<double>(y_[p]);
                    c[2] += static_cast<double>(z_[p]);
                }
                std::int32_t& slot = bin_cell_[bin_of(c[0] / 8.0, c[1] / 8.0, c[2] / 8.0)];
                if (slot < 0) slot = static_cast<std::int32_t>((static_cast<std::int64_t>(i) * (nj_ - 1) + j) * ck + k);
            }
        }
    }
    const std::int32_t nb = per_axis;
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<std::int32_t> next = bin_cell_;
        for (std::int32_t a = 0; a < nb; ++a) {
            for (std::int32_t c = 0; c < nb; ++c) {
                for (std::int32_t e = 0; e < nb; ++e) {
                    const std::size_t at = (static_cast<std::size_t>(a) * nb + c) * nb + e;
                    if (bin_cell_[at] >= 0) continue;
                    const std::int32_t nbr[6][3] = {{a - 1, c, e}, {a + 1, c, e}, {a, c - 1, e},
                                                    {a, c + 1, e}, {a, c, e - 1}, {a, c, e + 1}};
                    for (const auto& q : nbr) {
                        if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= nb || q[1] >= nb || q[2] >= nb) continue;
                        const std::int32_t v = bin_cell_[(static_cast<std::size_t>(q[0]) * nb + q[1]) * nb + q[2]];
                        if (v >= 0) {
                            next[at] = v;
                            changed = true;
                            break;
                        }
                    }
                }
            }
        }
        bin_cell_ = std::move(next);
    }
}

void hex_mesh::guess(double x, double y, double z, std::int32_t& i, std::int32_t& j, std::int32_t& k,
                     double xi[3]) const {
    xi[0] = xi[1] = xi[2] = 0.5;
    if (spherical_) {
        // The cell of the point's own r, colatitude and longitude (a binary search on each axis),
        // and the fractions of the cell's spans as the start of the inversion.
        auto cell = [](const std::vector<double>& p, double v, double& t) {
            const auto at = std::upper_bound(p.begin(), p.end(), v) - p.begin();
            const auto c = static_cast<std::int32_t>(std::clamp<std::ptrdiff_t>(at - 1, 0, static_cast<std::ptrdiff_t>(p.size()) - 2));
            t = std::clamp((v - p[static_cast<std::size_t>(c)]) / (p[static_cast<std::size_t>(c) + 1] - p[static_cast<std::size_t>(c)]), 0.0, 1.0);
            return c;
        };
        const double r = std::sqrt(x * x + y * y + z * z);
        i = cell(r_, r, xi[0]);
        j = cell(theta_, r > 0.0 ? std::acos(std::clamp(z / r, -1.0, 1.0)) : 0.0, xi[1]);
        double phi = std::atan2(y, x);
        const double turn = 2.0 * std::numbers::pi;
        while (phi < phi_.front()) phi += turn;
        while (phi >= phi_.front() + turn) phi -= turn;
        if (phi >= phi_.back()) {
            k = periodic_ ? nk_ - 1 : nk_ - 2;
            const double end = periodic_ ? phi_.front() + turn : phi_.back();
            xi[2] = periodic_ ? std::clamp((phi - phi_.back()) / (end - phi_.back()), 0.0, 1.0) : 1.0;
        } else {
            k = cell(phi_, phi, xi[2]);
        }
        return;
    }
    const double q[3] = {x, y, z};
    std::size_t at = 0;
    for (int a = 0; a < 3; ++a) {
        const auto c = static_cast<std::int32_t>(std::clamp((q[a] - lo_[a]) * scale_[a], 0.0, static_cast<double>(bins_[a] - 1)));
        at = at * static_cast<std::size_t>(bins_[a]) + static_cast<std::size_t>(c);
    }
    const std::int32_t cell = std::max(bin_cell_[at], 0);
    const std::int32_t ck = cells_k();
    k = cell % ck;
    j = (cell / ck) % (nj_ - 1);
    i = cell / ck / (nj_ - 1);
}

bool hex_mesh::stencil(double x, double y, double z, mesh_stencil& s) const {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
    std::int32_t i0 = 0, j0 = 0, k0 = 0;
    double start[3];
    guess(x, y, z, i0, j0, k0, start);
    const double q[3] = {x, y, z};
    const std::int32_t ck = cells_k();
    const std::int32_t last[3] = {ni_ - 2, nj_ - 2, ck - 1};
    // The walk from cell (i, j, k): true with the stencil filled where it ends in the point's cell;
    // false where it reaches a boundary of the mesh it cannot cross, or gives up.
    auto walk = [&](std::int32_t i, std::int32_t j, std::int32_t k, const double* first, int steps) {
        std::size_t nodes[8];
        double xi[3];
        for (int step = 0; step < steps; ++step) {
            corners c;
            for (int a = 0; a < 8; ++a) {
                nodes[a] = offset(i + (a >> 2), j + ((a >> 1) & 1), (k + (a & 1)) % nk_);
                c.p[a][0] = static_cast<double>(x_[nodes[a]]);
                c.p[a][1] = static_cast<double>(y_[nodes[a]]);
                c.p[a][2] = static_cast<double>(z_[nodes[a]]);
            }
            for (int a = 0; a < 3; ++a) xi[a] = step == 0 && first != nullptr ? first[a] : 0.5;
            const bool settled = invert(c, q, xi);
            // The axis whose coordinate lies farthest outside [0, 1], and on which side.
            int worst = -1;
            double excess = inside_tol;
            for (int a = 0; a < 3; ++a) {
                const double e = std::max(-xi[a], xi[a] - 1.0);
                if (e > excess) excess = e, worst = a;
            }
            if (settled && worst < 0) {
                s.count = 8;
                for (int a = 0; a < 8; ++a) {
                    const double u = (a >> 2) ? xi[0] : 1.0 - xi[0];
                    const double v = ((a >> 1) & 1) ? xi[1] : 1.0 - xi[1];
                    const double w = (a & 1) ? xi[2] : 1.0 - xi[2];
                    s.node[static_cast<std::size_t>(a)] = nodes[a];
                    s.weight[static_cast<std::size_t>(a)] = u * v * w;
                }
                return true;
            }
            if (worst < 0) return false;  // the inversion did not settle inside the cell
            // Step across the face: along the worst axis, or along the next one where that is a
            // boundary of the mesh; no axis left to step along ends the walk.
            std::int32_t* idx[3] = {&i, &j, &k};
            bool moved = false;
            std::array<std::pair<double, int>, 3> order;
            for (int a = 0; a < 3; ++a) order[static_cast<std::size_t>(a)] = {std::max(-xi[a], xi[a] - 1.0), a};
            std::sort(order.begin(), order.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
            for (const auto& o : order) {
                if (!(o.first > inside_tol)) break;
                const int a = o.second;
                const std::int32_t dir = xi[a] < 0.0 ? -1 : 1;
                std::int32_t to = *idx[a] + dir;
                if (a == 2 && periodic_) {
                    to = (to + ck) % ck;
                } else if (a == 1 && periodic_ && (to < 0 || to > last[a]) &&
                           collapsed_face(*this, i, dir < 0 ? 0 : nj_ - 1, k)) {
                    // Across an axis where the cells collapse: the cell on the other side of the
                    // axis, half a turn round in k.
                    k = (k + ck / 2) % ck;
                    moved = true;
                    break;
                } else if (to < 0 || to > last[a]) {
                    continue;
                }
                *idx[a] = to;
                moved = true;
                break;
            }
            if (!moved) return false;
        }
        return false;
    };
    if (walk(i0, j0, k0, start, max_walk)) return true;
    if (spherical_) return false;  // the first guess is the point's own cell: the point lies outside
    // A curvilinear mesh need not be convex (a shell around a hole): a straight walk may end on a
    // boundary short of the point. Walk again from the cells of the neighbouring bins of the index.
    const double p[3] = {x, y, z};
    std::int32_t b[3];
    for (int a = 0; a < 3; ++a) {
        const double t = (p[a] - lo_[a]) * scale_[a];
        if (!(t >= -1.0 && t <= static_cast<double>(bins_[a]))) return false;  // beyond the box of the nodes
        b[a] = static_cast<std::int32_t>(std::clamp(t, 0.0, static_cast<double>(bins_[a] - 1)));
    }
    std::int32_t tried = -1;
    for (std::int32_t da = -1; da <= 1; ++da) {
        for (std::int32_t db = -1; db <= 1; ++db) {
            for (std::int32_t dc = -1; dc <= 1; ++dc) {
                const std::int32_t c[3] = {b[0] + da, b[1] + db, b[2] + dc};
                if ((da == 0 && db == 0 && dc == 0) || c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= bins_[0] ||
                    c[1] >= bins_[1] || c[2] >= bins_[2]) {
                    continue;
                }
                const std::int32_t cell = bin_cell_[(static_cast<std::size_t>(c[0]) * static_cast<std::size_t>(bins_[1]) +
                                                     static_cast<std::size_t>(c[1])) *
                                                        static_cast<std::size_t>(bins_[2]) +
                                                    static_cast<std::size_t>(c[2])];
                if (cell < 0 || cell == tried) continue;
                tried = cell;
                if (walk(cell / ck / (nj_ - 1), (cell / ck) % (nj_ - 1), cell % ck, nullptr, max_walk / 4)) return true;
            }
        }
    }
    return false;
}

// The grid record's arrays for n nodes from the values given (nval empty: every node has data).
void fill_values(dim_grid_rec& g, std::size_t n, std::span<const float> bx, std::span<const float> by,
                 std::span<const float> bz, std::span<const std::int32_t> nval, const std::string& w) {
    const std::span<const float> v[3] = {bx, by, bz};
    const char* names[3] = {"bx", "by", "bz"};
    for (int a = 0; a < 3; ++a) {
        if (v[a].size() != n) {
            rt::runtime_error(w + ": array " + names[a] + " has " + std::to_string(v[a].size()) + " elements, the grid " +
                              std::to_string(n) + " nodes");
        }
    }
    if (!nval.empty() && nval.size() != n) {
        rt::runtime_error(w + ": array nval has " + std::to_string(nval.size()) + " elements, the grid " +
                          std::to_string(n) + " nodes");
    }
    rt::create_array(g.grid_vx, n, "grid_vx");
    rt::create_array(g.grid_vy, n, "grid_vy");
    rt::create_array(g.grid_vz, n, "grid_vz");
    rt::create_array(g.grid_v0, n, "grid_v0");
    rt::create_array(g.nval, n, "nval");
    std::copy(bx.begin(), bx.end(), g.grid_vx.get());
    std::copy(by.begin(), by.end(), g.grid_vy.get());
    std::copy(bz.begin(), bz.end(), g.grid_vz.get());
    std::fill_n(g.grid_v0.get(), n, 0.0f);
    if (nval.empty()) {
        std::fill_n(g.nval.get(), n, 1);
    } else {
        std::copy(nval.begin(), nval.end(), g.nval.get());
    }
    g.nbvec = 4;
}

namespace {

// The record's header from its mesh: sizes, the box around the nodes, and a cell size (the longest
// edge of the first layer: what a cell diagonal near the inner boundary is measured by).
void set_header(dim_grid_rec& g, const hex_mesh& m) {
    g.nx = m.ni(), g.ny = m.nj(), g.nz = m.nk();
    const std::array<float, 6> b = m.box();
    g.x1 = b[0], g.x2 = b[1], g.y1 = b[2], g.y2 = b[3], g.z1 = b[4], g.z2 = b[5];
    const float edge = m.first_layer_edge() / std::sqrt(3.0f);
    g.dx = g.dy = g.dz = edge;
    g.rectilinear = false;
}

}  // namespace

void axis_array(std::unique_ptr<float[]>& dst, std::int32_t n, const std::vector<double>& values) {
    rt::create_array(dst, static_cast<std::size_t>(n), "grid axis");
    for (std::int32_t i = 0; i < n; ++i) {
        dst[static_cast<std::size_t>(i)] = values.empty() ? static_cast<float>(i) : static_cast<float>(values[static_cast<std::size_t>(i)]);
    }
}

namespace {

void check_axis(std::span<const double> p, const char* name, std::size_t min_nodes, double lo, double hi,
                const std::string& w) {
    if (p.size() < min_nodes) {
        rt::runtime_error(w + ": axis " + name + ": " + std::to_string(p.size()) + " node(s); it needs at least " +
                          std::to_string(min_nodes));
    }
    if (p.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        rt::runtime_error(w + ": axis " + name + ": " + std::to_string(p.size()) + " nodes");
    }
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (!std::isfinite(p[i]) || p[i] < lo || p[i] > hi) {
            rt::runtime_error(w + ": axis " + name + ": coordinate " + std::to_string(i) + " (" + std::to_string(p[i]) +
                              ") is not within " + std::to_string(lo) + " to " + std::to_string(hi));
        }
        if (i > 0 && !(p[i] > p[i - 1])) {
            rt::runtime_error(w + ": axis " + name + ": coordinates are not strictly increasing: [" + std::to_string(i - 1) +
                              "] = " + std::to_string(p[i - 1]) + ", [" + std::to_string(i) + "] = " + std::to_string(p[i]));
        }
    }
}

}  // namespace

// The spherical mesh's construction (a friend of hex_mesh: it fills the axes and nodes directly).
struct spherical_builder {
    static std::shared_ptr<hex_mesh> build(dim_grid_rec& g, std::span<const double> r, std::span<const double> theta,
                                           std::span<const double> phi, std::span<const float> b1,
                                           std::span<const float> b2, std::span<const float> b3,
                                           std::span<const std::int32_t> nval, spherical_components comp,
                                           bool periodic, const std::string& w) {
        const double pi = std::numbers::pi;
        check_axis(r, "r", 2, std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), w);
        check_axis(theta, "theta", 2, 0.0, pi, w);
        check_axis(phi, "phi", 3, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), w);
        if (!(phi.back() - phi.front() < 2.0 * pi)) {
            rt::runtime_error(w + ": axis phi spans " + std::to_string(phi.back() - phi.front()) +
                              " radians, a full turn or more (the last longitude must not repeat the first)");
        }
        const auto nr = static_cast<std::int32_t>(r.size()), nt = static_cast<std::int32_t>(theta.size()),
                   np = static_cast<std::int32_t>(phi.size());
        const std::int64_t given64 = std::int64_t{nr} * nt * np;
        const bool north = periodic && theta.front() > 0.0, south = periodic && theta.back() < pi;
        const std::int32_t ny = nt + (north ? 1 : 0) + (south ? 1 : 0);
        const std::int64_t n64 = std::int64_t{nr} * ny * np;
        if (n64 > std::numeric_limits<std::int32_t>::max()) {
            rt::runtime_error(w + ": " + std::to_string(n64) + " nodes, more than a 32-bit integer holds");
        }
        const auto given = static_cast<std::size_t>(given64), n = static_cast<std::size_t>(n64);
        // The values as given, made Cartesian, then spread into the rows of the mesh.
        std::vector<float> bx(given), by(given), bz(given);
        const std::span<const float> v[3] = {b1, b2, b3};
        const char* names[3] = {"b1", "b2", "b3"};
        for (int a = 0; a < 3; ++a) {
            if (v[a].size() != given) {
                rt::runtime_error(w + ": array " + names[a] + " has " + std::to_string(v[a].size()) +
                                  " elements, the grid " + std::to_string(given) + " nodes");
            }
        }
        if (!nval.empty() && nval.size() != given) {
            rt::runtime_error(w + ": array nval has " + std::to_string(nval.size()) + " elements, the grid " +
                              std::to_string(given) + " nodes");
        }
        for (std::int32_t j = 0; j < nt; ++j) {
            const double st = std::sin(theta[static_cast<std::size_t>(j)]), ct = std::cos(theta[static_cast<std::size_t>(j)]);
            for (std::int32_t k = 0; k < np; ++k) {
                const double sp = std::sin(phi[static_cast<std::size_t>(k)]), cp = std::cos(phi[static_cast<std::size_t>(k)]);
                for (std::int32_t i = 0; i < nr; ++i) {
                    const std::size_t p = (static_cast<std::size_t>(i) * nt + static_cast<std::size_t>(j)) * np + static_cast<std::size_t>(k);
                    if (comp == spherical_components::cartesian) {
                        bx[p] = b1[p], by[p] = b2[p], bz[p] = b3[p];
                        continue;
                    }
                    const double br = static_cast<double>(b1[p]), bt = static_cast<double>(b2[p]), bp = static_cast<double>(b3[p]);
                    bx[p] = static_cast<float>(br * st * cp + bt * ct * cp - bp * sp);
                    by[p] = static_cast<float>(br * st * sp + bt * ct * sp + bp * cp);
                    bz[p] = static_cast<float>(br * ct - bt * st);
                }
            }
        }
        auto m = std::make_shared<hex_mesh>();
        m->ni_ = nr, m->nj_ = ny, m->nk_ = np;
        m->periodic_ = periodic;
        m->spherical_ = true;
        m->north_ = north, m->south_ = south;
        m->r_.assign(r.begin(), r.end());
        m->phi_.assign(phi.begin(), phi.end());
        if (north) m->theta_.push_back(0.0);
        m->theta_.insert(m->theta_.end(), theta.begin(), theta.end());
        if (south) m->theta_.push_back(pi);
        m->x_.resize(n), m->y_.resize(n), m->z_.resize(n);
        std::vector<float> vx(n), vy(n), vz(n);
        std::vector<std::int32_t> counts(n);
        const std::int32_t j0 = north ? 1 : 0;
        for (std::int32_t i = 0; i < nr; ++i) {
            for (std::int32_t j = 0; j < nt; ++j) {
                const double st = std::sin(theta[static_cast<std::size_t>(j)]), ct = std::cos(theta[static_cast<std::size_t>(j)]);
                for (std::int32_t k = 0; k < np; ++k) {
                    const double ri = r[static_cast<std::size_t>(i)], pk = phi[static_cast<std::size_t>(k)];
                    const std::size_t from = (static_cast<std::size_t>(i) * nt + static_cast<std::size_t>(j)) * np + static_cast<std::size_t>(k);
                    const std::size_t to = m->offset(i, j + j0, k);
                    m->x_[to] = static_cast<float>(ri * st * std::cos(pk));
                    m->y_[to] = static_cast<float>(ri * st * std::sin(pk));
                    m->z_[to] = static_cast<float>(ri * ct);
                    vx[to] = bx[from], vy[to] = by[from], vz[to] = bz[from];
                    counts[to] = nval.empty() ? 1 : nval[from];
                }
            }
            // The pole rows: the mean of the ring next to the pole, in position and value.
            auto pole = [&](std::int32_t row, std::int32_t ring) {
                double s[6] = {};
                bool data = true;
                for (std::int32_t k = 0; k < np; ++k) {
                    const std::size_t p = m->offset(i, ring, k);
                    s[0] += static_cast<double>(m->x_[p]), s[1] += static_cast<double>(m->y_[p]);
                    s[2] += static_cast<double>(m->z_[p]);
                    s[3] += static_cast<double>(vx[p]), s[4] += static_cast<double>(vy[p]), s[5] += static_cast<double>(vz[p]);
                    data = data && counts[p] != 0;
                }
                for (std::int32_t k = 0; k < np; ++k) {
                    const std::size_t p = m->offset(i, row, k);
                    const double d = static_cast<double>(np);
                    m->x_[p] = static_cast<float>(s[0] / d), m->y_[p] = static_cast<float>(s[1] / d);
                    m->z_[p] = static_cast<float>(s[2] / d);
                    vx[p] = static_cast<float>(s[3] / d), vy[p] = static_cast<float>(s[4] / d), vz[p] = static_cast<float>(s[5] / d);
                    counts[p] = data ? 1 : 0;
                }
            };
            if (north) pole(0, 1);
            if (south) pole(ny - 1, ny - 2);
        }
        m->build_index();
        fill_values(g, n, vx, vy, vz, counts, w);
        set_header(g, *m);
        axis_array(g.gri_px, nr, m->r_);
        axis_array(g.gri_py, ny, m->theta_);
        axis_array(g.gri_pz, np, m->phi_);
        return m;
    }
};

void build_spherical_grid(dim_grid_rec& g, std::span<const double> r, std::span<const double> theta,
                          std::span<const double> phi, std::span<const float> b1, std::span<const float> b2,
                          std::span<const float> b3, std::span<const std::int32_t> nval, spherical_components comp,
                          bool periodic, std::string_view what) {
    g.mesh = spherical_builder::build(g, r, theta, phi, b1, b2, b3, nval, comp, periodic, std::string(what));
}

void build_curvilinear_grid(dim_grid_rec& g, std::int32_t ni, std::int32_t nj, std::int32_t nk,
                            std::span<const float> x, std::span<const float> y, std::span<const float> z,
                            std::span<const float> bx, std::span<const float> by, std::span<const float> bz,
                            std::span<const std::int32_t> nval, bool periodic_k, std::string_view what) {
    auto m = hex_mesh::curvilinear(ni, nj, nk, x, y, z, periodic_k, what);
    fill_values(g, m->node_count(), bx, by, bz, nval, std::string(what));
    set_header(g, *m);
    axis_array(g.gri_px, ni, {});
    axis_array(g.gri_py, nj, {});
    axis_array(g.gri_pz, nk, {});
    g.mesh = std::move(m);
}

void give_model_b_mesh(const dim_grid_rec& g, float x, float y, float z, float& vx, float& vy, float& vz,
                       std::int32_t& iout) {
    mesh_stencil s;
    if (!g.mesh->stencil(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), s)) {
        iout = 1;
        return;
    }
    node_sums sums;
    for (std::int32_t a = 0; a < s.count; ++a) {
        sums.add(g, s.node[static_cast<std::size_t>(a)], s.weight[static_cast<std::size_t>(a)]);
    }
    sums.finish(vx, vy, vz, iout);
}

bool outside_mesh(const dim_grid_rec& g, float x, float y, float z) {
    mesh_stencil s;
    return !g.mesh->stencil(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), s);
}

void node_position(const dim_grid_rec& g, std::int32_t i, std::int32_t j, std::int32_t k, double& x, double& y,
                   double& z) {
    if (g.mesh) {
        g.mesh->node_position(g.node(i, j, k), x, y, z);
        return;
    }
    x = static_cast<double>(g.gri_px[i - 1]);
    y = static_cast<double>(g.gri_py[j - 1]);
    z = static_cast<double>(g.gri_pz[k - 1]);
}

}  // namespace norvane
