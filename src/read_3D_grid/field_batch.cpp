// Field at several points in one pass. Each point of a group of `lanes` points keeps its six sums
// in registers of its own and adds the terms of its nodes one node at a time, in the node order of
// give_model_b (i slowest, k fastest): the points' chains of additions are independent, so the
// processor overlaps them, and each sum receives the same terms in the same order as in the plain
// loop, to the bit.
//
// The terms of a node come from one record of 8 floats, (vx, vy, vz, 0, m, m, m, 0), times the
// point's weights (wx, wy, wz, 0, wx, wy, wz, 0): w*v is the product of the plain loop and w*m is w
// (m = 1) or +0 (m = 0, a node without data, whose values are stored as +0: w*(+0) = +0 since w is
// finite and not negative). No shuffle is needed, which is what limited the single evaluation.
#include "field_batch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "runtime.h"

namespace norvane {

namespace {

// The 8-float vectors live only inside the functions compiled for AVX2 (everything is inlined
// there), never across a call: no ABI depends on them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

typedef float v4f __attribute__((vector_size(16)));
typedef std::int32_t v4i __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));
typedef std::int32_t v8i __attribute__((vector_size(32)));

// Box widths (nodes per axis) handled in lanes; a point with a wider box is evaluated alone.
constexpr std::int32_t max_box = 64;
constexpr std::size_t record_floats = 8;
constexpr std::int32_t max_lanes = 4;

// A row of records with no data: the rows of a lane whose own rows are done.
alignas(32) const float zero_row[record_floats * max_box] = {};

// Index box bound and tent weight: the same operations as in give_model_b.
inline std::int32_t box_index(float q, std::int32_t n) {
    if (!(q > -2.0f)) return 1;
    if (static_cast<double>(q) >= static_cast<double>(n)) return n;
    return std::max(static_cast<std::int32_t>(q) + 1, std::int32_t{1});
}
inline float tent_weight(float node, float point, float r) {
    const float d = std::fabs(node - point);
    return std::max(1.0f - d / r, 0.0f);
}

// One point of a group: its box (first index and width per axis) and where its result goes.
struct point_box {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    std::int32_t ixr1 = 1, jyr1 = 1, kzr1 = 1;
    std::int32_t ni = 0, nj = 0, nk = 0;
    std::size_t out = 0;
};

// Where the point lies: false when it is outside the grid (the test of give_model_b); else its box.
inline bool locate(const dim_grid_rec& g, float r, float x, float y, float z, point_box& b) {
    const float qx = (x - g.x1) / g.dx;
    const float qy = (y - g.y1) / g.dy;
    const float qz = (z - g.z1) / g.dz;
    if (!(qx > -1.0f) || !(qy > -1.0f) || !(qz > -1.0f)) return false;
    if (!(static_cast<double>(qx) < static_cast<double>(g.nx)) || !(static_cast<double>(qy) < static_cast<double>(g.ny)) ||
        !(static_cast<double>(qz) < static_cast<double>(g.nz))) {
        return false;
    }
    b.x = x;
    b.y = y;
    b.z = z;
    b.ixr1 = box_index(((x - r) - g.x1) / g.dx, g.nx);
    b.ni = box_index(((x + r) - g.x1) / g.dx, g.nx) - b.ixr1 + 1;
    b.jyr1 = box_index(((y - r) - g.y1) / g.dy, g.ny);
    b.nj = box_index(((y + r) - g.y1) / g.dy, g.ny) - b.jyr1 + 1;
    b.kzr1 = box_index(((z - r) - g.z1) / g.dz, g.nz);
    b.nk = box_index(((z + r) - g.z1) / g.dz, g.nz) - b.kzr1 + 1;
    return true;
}

// The six sums of one point: somvx, somvy, somvz, somwx, somwy, somwz.
using point_sums = std::array<float, 6>;

template <class V>
inline V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class I>
inline V or_bits(V a, V b) {
    return reinterpret_cast<V>(reinterpret_cast<I>(a) | reinterpret_cast<I>(b));
}

// The sums of the nl (<= K) points of b, side by side. Wide: a node's terms in one 8-float vector,
// else in two of 4 floats (the same products and sums lane by lane).
template <int K, bool Wide>
[[gnu::always_inline]] inline void sum_group(const dim_grid_rec& g, const float* rec, float r, const point_box* b,
                                             std::int32_t nl, point_sums* sums) {
    using wv = std::conditional_t<Wide, v8f, v4f>;
    alignas(32) float wxs[K][max_box];
    alignas(32) float wys[K][max_box];
    alignas(32) wv wzt[K][max_box];  // (0, 0, wz, 0[, 0, 0, wz, 0]) for each k of the box
    std::int32_t rows[K], nj[K], nk[K], ii[K], jj[K];
    std::int32_t nk_min = max_box, nk_max = 0, t_max = 0;
    for (std::int32_t p = 0; p < nl; ++p) {
        const point_box& q = b[p];
        for (std::int32_t i = 0; i < q.ni; ++i) wxs[p][i] = tent_weight(g.gri_px[q.ixr1 - 1 + i], q.x, r);
        for (std::int32_t j = 0; j < q.nj; ++j) wys[p][j] = tent_weight(g.gri_py[q.jyr1 - 1 + j], q.y, r);
        for (std::int32_t k = 0; k < q.nk; ++k) {
            const float wz = tent_weight(g.gri_pz[q.kzr1 - 1 + k], q.z, r);
            if constexpr (Wide) {
                wzt[p][k] = v8f{0.0f, 0.0f, wz, 0.0f, 0.0f, 0.0f, wz, 0.0f};
            } else {
                wzt[p][k] = v4f{0.0f, 0.0f, wz, 0.0f};
            }
        }
        rows[p] = q.ni * q.nj;
        nj[p] = q.nj;
        nk[p] = q.nk;
        ii[p] = 0;
        jj[p] = 0;
        nk_min = std::min(nk_min, q.nk);
        nk_max = std::max(nk_max, q.nk);
        t_max = std::max(t_max, rows[p]);
    }
    // Lanes without a point read rows of zeros with zero weights.
    for (std::int32_t p = nl; p < K; ++p) {
        for (std::int32_t k = 0; k < nk_max; ++k) wzt[p][k] = wv{};
        rows[p] = 0;
        nj[p] = 1;
        nk[p] = nk_max;
        ii[p] = 0;
        jj[p] = 0;
    }

    wv s1[K], s2[K];
#pragma GCC unroll 8
    for (int p = 0; p < K; ++p) {
        s1[p] = wv{};
        s2[p] = wv{};
    }
    const float* row[K] = {};
    wv wxy[K] = {};
    for (std::int32_t t = 0; t < t_max; ++t) {
#pragma GCC unroll 8
        for (int p = 0; p < K; ++p) {
            if (t < rows[p]) {
                row[p] = rec + record_floats * g.node(b[p].ixr1 + ii[p], b[p].jyr1 + jj[p], b[p].kzr1);
                const float wx = wxs[p][ii[p]], wy = wys[p][jj[p]];
                if constexpr (Wide) {
                    wxy[p] = v8f{wx, wy, 0.0f, 0.0f, wx, wy, 0.0f, 0.0f};
                } else {
                    wxy[p] = v4f{wx, wy, 0.0f, 0.0f};
                }
                if (++jj[p] == nj[p]) {
                    jj[p] = 0;
                    ++ii[p];
                }
            } else {
                row[p] = zero_row;
                wxy[p] = wv{};
            }
        }
        auto add_node = [&](int p, std::int32_t k) {
            if constexpr (Wide) {
                const v8f w = or_bits<v8f, v8i>(wxy[p], wzt[p][k]);
                s1[p] += w * load<v8f>(row[p] + record_floats * static_cast<std::size_t>(k));
            } else {
                const v4f w = or_bits<v4f, v4i>(wxy[p], wzt[p][k]);
                s1[p] += w * load<v4f>(row[p] + record_floats * static_cast<std::size_t>(k));
                s2[p] += w * load<v4f>(row[p] + record_floats * static_cast<std::size_t>(k) + 4);
            }
        };
        std::int32_t k = 0;
        for (; k < nk_min; ++k) {
#pragma GCC unroll 8
            for (int p = 0; p < K; ++p) add_node(p, k);
        }
        for (; k < nk_max; ++k) {
            for (int p = 0; p < K; ++p) {
                if (k < nk[p]) add_node(p, k);
            }
        }
    }
    for (std::int32_t p = 0; p < nl; ++p) {
        if constexpr (Wide) {
            sums[p] = {s1[p][0], s1[p][1], s1[p][2], s1[p][4], s1[p][5], s1[p][6]};
        } else {
            sums[p] = {s1[p][0], s1[p][1], s1[p][2], s2[p][0], s2[p][1], s2[p][2]};
        }
    }
}

using group_fn = void (*)(const dim_grid_rec&, const float*, float, const point_box*, std::int32_t, point_sums*);

void group_base_1(const dim_grid_rec& g, const float* rec, float r, const point_box* b, std::int32_t nl, point_sums* s) {
    sum_group<1, false>(g, rec, r, b, nl, s);
}
void group_base_2(const dim_grid_rec& g, const float* rec, float r, const point_box* b, std::int32_t nl, point_sums* s) {
    sum_group<2, false>(g, rec, r, b, nl, s);
}
void group_base_4(const dim_grid_rec& g, const float* rec, float r, const point_box* b, std::int32_t nl, point_sums* s) {
    sum_group<4, false>(g, rec, r, b, nl, s);
}
__attribute__((target("avx2"))) void group_avx2_1(const dim_grid_rec& g, const float* rec, float r,
                                                  const point_box* b, std::int32_t nl, point_sums* s) {
    sum_group<1, true>(g, rec, r, b, nl, s);
}
__attribute__((target("avx2"))) void group_avx2_2(const dim_grid_rec& g, const float* rec, float r,
                                                  const point_box* b, std::int32_t nl, point_sums* s) {
    sum_group<2, true>(g, rec, r, b, nl, s);
}
__attribute__((target("avx2"))) void group_avx2_4(const dim_grid_rec& g, const float* rec, float r,
                                                  const point_box* b, std::int32_t nl, point_sums* s) {
    sum_group<4, true>(g, rec, r, b, nl, s);
}

group_fn group_kernel(field_batch_isa isa, std::int32_t lanes) {
    const bool wide = isa == field_batch_isa::avx2;
    switch (lanes) {
        case 1: return wide ? group_avx2_1 : group_base_1;
        case 2: return wide ? group_avx2_2 : group_base_2;
        default: return wide ? group_avx2_4 : group_base_4;
    }
}

}  // namespace

void field_batch::aligned_free::operator()(float* p) const { ::operator delete[](p, std::align_val_t{32}); }

bool field_batch::supported(field_batch_isa isa) {
    if (isa != field_batch_isa::avx2) return true;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

field_batch::field_batch(const dim_grid_rec& g, float rint, std::int32_t lanes, field_batch_isa isa)
    : g_(&g), rint_(rint), lanes_(lanes), isa_(isa) {
    if (lanes_ != 1 && lanes_ != 2 && lanes_ != max_lanes) {
        rt::runtime_error("field_batch: " + std::to_string(lanes) + " lanes asked for (1, 2 or 4)");
    }
    if (isa_ == field_batch_isa::automatic) isa_ = supported(field_batch_isa::avx2) ? field_batch_isa::avx2 : field_batch_isa::baseline;
    if (!supported(isa_)) rt::runtime_error("field_batch: the processor has no AVX2");
    const std::size_t nnodes =
        static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
    float* p = nullptr;
    try {
        p = static_cast<float*>(::operator new[](std::max<std::size_t>(nnodes, 1) * record_floats * sizeof(float),
                                                 std::align_val_t{32}));
    } catch (const std::bad_alloc&) {
        rt::runtime_error("cannot allocate memory for the node records of the batched field evaluation");
    }
    rec_.reset(p);
    for (std::size_t n = 0; n < nnodes; ++n) {
        float* r = p + record_floats * n;
        const bool data = g.nval[n] != 0;
        const float m = data ? 1.0f : 0.0f;
        r[0] = data ? g.grid_vx[n] : 0.0f;
        r[1] = data ? g.grid_vy[n] : 0.0f;
        r[2] = data ? g.grid_vz[n] : 0.0f;
        r[3] = 0.0f;
        r[4] = m;
        r[5] = m;
        r[6] = m;
        r[7] = 0.0f;
    }
}

void field_batch::give_model_b(std::size_t n, const float* x, const float* y, const float* z, float* vx, float* vy,
                               float* vz, std::int32_t* iout) const {
    const dim_grid_rec& g = *g_;
    const float r = rint_;
    const group_fn kernel = group_kernel(isa_, lanes_);
    point_box group[max_lanes];
    point_sums sums[max_lanes];
    std::int32_t nl = 0;
    auto run_group = [&] {
        kernel(g, rec_.get(), r, group, nl, sums);
        for (std::int32_t p = 0; p < nl; ++p) {
            const point_sums& s = sums[p];
            const std::size_t o = group[p].out;
            const float somvx = s[0], somvy = s[1], somvz = s[2], somwx = s[3], somwy = s[4], somwz = s[5];
            vx[o] = somwx > 0.0f ? somvx / somwx : 0.0f;
            vy[o] = somwy > 0.0f ? somvy / somwy : 0.0f;
            vz[o] = somwz > 0.0f ? somvz / somwz : 0.0f;
            iout[o] = (somwx > 0.0f && somwy > 0.0f && somwz > 0.0f) ? 0 : 1;
        }
        nl = 0;
    };
    for (std::size_t p = 0; p < n; ++p) {
        point_box& b = group[nl];
        if (!locate(g, r, x[p], y[p], z[p], b)) {
            iout[p] = 1;
            continue;
        }
        if (b.ni <= 0 || b.nj <= 0 || b.nk <= 0 || b.ni > max_box || b.nj > max_box || b.nk > max_box) {
            // Empty boxes and boxes wider than the tables: the single evaluation.
            norvane::give_model_b(g, r, x[p], y[p], z[p], vx[p], vy[p], vz[p], iout[p]);
            continue;
        }
        b.out = p;
        if (++nl == lanes_) run_group();
    }
    if (nl > 0) run_group();
}

}  // namespace norvane
