// Field at several points in one pass. Each point of a group of `lanes` points keeps its six sums
// in vector lanes of its own and adds the terms of its nodes one node at a time, in the node order
// of give_model_b (i slowest, k fastest): the points' chains of additions are independent, so the
// processor overlaps them, and each sum receives the same terms in the same order as in the plain
// loop, to the bit.
//
// The terms of a node come from one record of 4 floats, (vx, vy, vz, m) with m = 1 for a node with
// data and all four +0 for one without: the record times the point's weights (wx, wy, wz, 0) gives
// the value terms, and (m, m, m, m) times the weights the weight terms. A node's terms for all six
// sums come from one load and one shuffle, against the several shuffles per node of the single
// evaluation, which reads the four arrays of the grid.
#include "field_batch.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "runtime.h"

namespace norvane {

namespace {

// The 8-float vectors live only inside the functions compiled for AVX2 (everything is inlined
// there), never across a call: no ABI depends on them.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef float v4f __attribute__((vector_size(16)));
typedef std::int32_t v4i __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));
typedef std::int32_t v8i __attribute__((vector_size(32)));
typedef float v16f __attribute__((vector_size(64)));
typedef std::int32_t v16i __attribute__((vector_size(64)));

// Box widths (nodes per axis) handled in lanes; a point with a wider box is evaluated alone.
constexpr std::int32_t max_box = 64;
constexpr std::int32_t max_rows = 256;  // rows (i, j) of a box handled in lanes
constexpr std::size_t record_floats = 4;
constexpr std::int32_t max_lanes = 8;

// A row of records with no data: the rows of a lane whose own rows are done (or that has no point).
alignas(32) const float zero_row[record_floats * max_box] = {};

// Index box bound: the same operations as in give_model_b.
inline std::int32_t box_index(float q, std::int32_t n) {
    if (!(q > -2.0f)) return 1;
    if (static_cast<double>(q) >= static_cast<double>(n)) return n;
    return std::max(static_cast<std::int32_t>(q) + 1, std::int32_t{1});
}

// One point of a group: its box (first index and width per axis) and where its result goes.
struct point_box {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    std::int32_t ixr1 = 1, jyr1 = 1, kzr1 = 1;
    std::int32_t ni = 0, nj = 0, nk = 0;
    std::size_t out = 0;
};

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
template <class V, class I>
inline V and_bits(V a, I m) {
    return reinterpret_cast<V>(reinterpret_cast<I>(a) & m);
}

// Where the point lies: false when it is outside the grid (the test of give_model_b); else its box.
// The quotients of the three axes are formed in the lanes of a vector, each the same single
// operation as in give_model_b.
inline bool locate(const dim_grid_rec& g, float r, float x, float y, float z, point_box& b) {
    const v4f p = {x, y, z, 0.0f};
    const v4f lo = {g.x1, g.y1, g.z1, 0.0f};
    const v4f d = {g.dx, g.dy, g.dz, 1.0f};
    const v4f q = (p - lo) / d;
    if (!(q[0] > -1.0f) || !(q[1] > -1.0f) || !(q[2] > -1.0f)) return false;
    if (!(static_cast<double>(q[0]) < static_cast<double>(g.nx)) ||
        !(static_cast<double>(q[1]) < static_cast<double>(g.ny)) ||
        !(static_cast<double>(q[2]) < static_cast<double>(g.nz))) {
        return false;
    }
    const v4f rr = {r, r, r, 0.0f};
    const v4f q1 = ((p - rr) - lo) / d;
    const v4f q2 = ((p + rr) - lo) / d;
    b.x = x;
    b.y = y;
    b.z = z;
    b.ixr1 = box_index(q1[0], g.nx);
    b.ni = box_index(q2[0], g.nx) - b.ixr1 + 1;
    b.jyr1 = box_index(q1[1], g.ny);
    b.nj = box_index(q2[1], g.ny) - b.jyr1 + 1;
    b.kzr1 = box_index(q1[2], g.nz);
    b.nk = box_index(q2[2], g.nz) - b.kzr1 + 1;
    return true;
}

// Tent weights of n consecutive nodes (n <= max_box) of one axis, a vector at a time: the
// operations of tent_weight lane by lane (max(a, 0) is a where a is not below 0, NaN included).
// `node` is in the padded axis of field_batch (readable up to a whole vector past the box); w gets
// the n weights and up to a vector of others past them.
template <bool Wide>
inline void tent_weights(const float* node, std::int32_t n, float point, float r, float* w) {
    using wv = std::conditional_t<Wide, v8f, v4f>;
    using iv = std::conditional_t<Wide, v8i, v4i>;
    constexpr std::int32_t width = Wide ? 8 : 4;
    wv pt, rr, one;
    iv sign;
    for (int l = 0; l < width; ++l) {
        pt[l] = point;
        rr[l] = r;
        one[l] = 1.0f;
        sign[l] = INT32_MIN;
    }
    for (std::int32_t k = 0; k < n; k += width) {
        const wv dd = reinterpret_cast<wv>(reinterpret_cast<iv>(load<wv>(node + k) - pt) & ~sign);
        const wv a = one - dd / rr;
        const wv m = reinterpret_cast<wv>(reinterpret_cast<iv>(a) & ~(a < wv{}));
        std::memcpy(w + k, &m, sizeof m);
    }
}

// The six sums of one point: somvx, somvy, somvz, somwx, somwy, somwz.
using point_sums = std::array<float, 6>;

// Vectors of L node records (4L floats), and their integer view.
template <int L>
struct vec;
template <>
struct vec<1> {
    using f = v4f;
    using i = v4i;
};
template <>
struct vec<2> {
    using f = v8f;
    using i = v8i;
};
template <>
struct vec<4> {
    using f = v16f;
    using i = v16i;
};

// The node records at p[0] + at, ..., p[L-1] + at side by side.
template <int L>
[[gnu::always_inline]] inline typename vec<L>::f records_at(const float* const* p, std::size_t at) {
    if constexpr (L == 1) {
        return load<v4f>(p[0] + at);
    } else if constexpr (L == 2) {
        return __builtin_shufflevector(load<v4f>(p[0] + at), load<v4f>(p[1] + at), 0, 1, 2, 3, 4, 5, 6, 7);
    } else {
        const v8f a = __builtin_shufflevector(load<v4f>(p[0] + at), load<v4f>(p[1] + at), 0, 1, 2, 3, 4, 5, 6, 7);
        const v8f c = __builtin_shufflevector(load<v4f>(p[2] + at), load<v4f>(p[3] + at), 0, 1, 2, 3, 4, 5, 6, 7);
        return __builtin_shufflevector(a, c, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
}

// Each record's m in the lanes of its record: (m, m, m, m).
template <int L>
[[gnu::always_inline]] inline typename vec<L>::f counts_of(typename vec<L>::f r) {
    if constexpr (L == 1) {
        return __builtin_shufflevector(r, r, 3, 3, 3, 3);
    } else if constexpr (L == 2) {
        return __builtin_shufflevector(r, r, 3, 3, 3, 3, 7, 7, 7, 7);
    } else {
        return __builtin_shufflevector(r, r, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    }
}

// Four lanes of each of v[0], ..., v[L-1] side by side.
template <int L>
[[gnu::always_inline]] inline typename vec<L>::f splat_each(const float* v) {
    const v4f a = {v[0], v[0], v[0], v[0]};
    if constexpr (L == 1) {
        return a;
    } else {
        const v4f b = {v[1], v[1], v[1], v[1]};
        const v8f ab = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
        if constexpr (L == 2) {
            return ab;
        } else {
            const v4f c = {v[2], v[2], v[2], v[2]};
            const v4f d = {v[3], v[3], v[3], v[3]};
            const v8f cd = __builtin_shufflevector(c, d, 0, 1, 2, 3, 4, 5, 6, 7);
            return __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        }
    }
}

// The sums of L points in two vectors: s1 the value sums (somvx, somvy, somvz, 0) of each point,
// s2 its weight sums (somwx, somwy, somwz, 0). A node's record (vx, vy, vz, m) times the point's
// weights (wx, wy, wz, 0) gives the value terms of the plain loop; the weights times (m, m, m, m)
// the weight terms: w (m = 1) or +0 (m = 0, a node without data, whose values are stored as +0:
// w*(+0) = +0 since w is finite and not negative).
template <int L>
struct lane_sums {
    using wv = typename vec<L>::f;
    using iv = typename vec<L>::i;
    wv s1{}, s2{};
    [[gnu::always_inline]] void add(wv w, wv r) {
        s1 += w * r;
        s2 += w * counts_of<L>(r);
    }
    // The same, with +0 for the terms where `live` is 0.
    [[gnu::always_inline]] void add(wv w, wv r, iv live) {
        s1 += and_bits<wv, iv>(w * r, live);
        s2 += and_bits<wv, iv>(w * counts_of<L>(r), live);
    }
    point_sums result(int l) const {
        return {s1[4 * l], s1[4 * l + 1], s1[4 * l + 2], s2[4 * l], s2[4 * l + 1], s2[4 * l + 2]};
    }
};

// The sums of the nl (<= K) points of b, one record vector a point, for groups whose boxes differ
// (near the faces, and groups that are not full). The lanes go through their rows together, row t
// of each lane from a table (a lane whose rows are done reads rows of zeros), and within a row
// through the nodes both lanes have; the nodes past the shortest row are added under a mask (the
// records read there belong to the next row and add +0).
template <int K>
[[gnu::always_inline]] inline void sum_group(const dim_grid_rec& g, const float* rec, const float* const* axes, float r,
                                             const point_box* b, std::int32_t nl, point_sums* sums) {
    alignas(16) v4f wzt[K][max_box];   // (0, 0, wz, 0) for each k of the box, 0 past it
    alignas(16) v4i live[K][max_box];  // all ones for each k of the box, 0 past it
    alignas(16) v4f wxy[K][max_rows];  // (wx, wy, 0, 0) of each row, 0 past the rows
    const float* row[K][max_rows];     // first record of each row
    alignas(16) float wx[max_box + 8], wy[max_box + 8], wz[max_box + 8];
    std::int32_t nk_min = max_box, nk_max = 0, t_max = 0;
    for (std::int32_t p = 0; p < nl; ++p) {
        const point_box& q = b[p];
        nk_min = std::min(nk_min, q.nk);
        nk_max = std::max(nk_max, q.nk);
        t_max = std::max(t_max, q.ni * q.nj);
    }
    for (std::int32_t p = 0; p < K; ++p) {
        std::int32_t t = 0, nk = 0;
        if (p < nl) {
            const point_box& q = b[p];
            nk = q.nk;
            tent_weights<false>(axes[0] + (q.ixr1 - 1), q.ni, q.x, r, wx);
            tent_weights<false>(axes[1] + (q.jyr1 - 1), q.nj, q.y, r, wy);
            tent_weights<false>(axes[2] + (q.kzr1 - 1), q.nk, q.z, r, wz);
            for (std::int32_t k = 0; k < q.nk; ++k) wzt[p][k] = v4f{0.0f, 0.0f, wz[k], 0.0f};
            for (std::int32_t i = 0; i < q.ni; ++i) {
                const float* first = rec + record_floats * g.node(q.ixr1 + i, q.jyr1, q.kzr1);
                const std::size_t dj = record_floats * static_cast<std::size_t>(g.nz);
                for (std::int32_t j = 0; j < q.nj; ++j, ++t) {
                    row[p][t] = first + dj * static_cast<std::size_t>(j);
                    wxy[p][t] = v4f{wx[i], wy[j], 0.0f, 0.0f};
                }
            }
        }
        for (std::int32_t k = nk; k < nk_max; ++k) wzt[p][k] = v4f{};
        for (std::int32_t k = nk_min; k < nk_max; ++k) live[p][k] = k < nk ? ~v4i{} : v4i{};
        for (; t < t_max; ++t) {
            row[p][t] = zero_row;
            wxy[p][t] = v4f{};
        }
    }

    lane_sums<1> sum[K];
    for (std::int32_t t = 0; t < t_max; ++t) {
        std::int32_t k = 0;
        for (; k < nk_min; ++k) {
#pragma GCC unroll 8
            for (int p = 0; p < K; ++p) {
                sum[p].add(or_bits<v4f, v4i>(wxy[p][t], wzt[p][k]),
                           load<v4f>(row[p][t] + record_floats * static_cast<std::size_t>(k)));
            }
        }
        for (; k < nk_max; ++k) {
#pragma GCC unroll 8
            for (int p = 0; p < K; ++p) {
                sum[p].add(or_bits<v4f, v4i>(wxy[p][t], wzt[p][k]),
                           load<v4f>(row[p][t] + record_floats * static_cast<std::size_t>(k)), live[p][k]);
            }
        }
    }
    for (std::int32_t p = 0; p < nl; ++p) sums[p] = sum[p].result(0);
}

// The sums of K points whose boxes have the same widths (the usual case away from the faces), L
// points a vector: the lanes go through their boxes in step, node (i, j, k) of each at the same
// offset from its first node, with a weight vector per node of each axis, (wx, 0, 0, 0) a point
// and so on, whose bits are or-ed into the node's weights.
template <int K, int L>
[[gnu::always_inline]] inline void sum_uniform(const dim_grid_rec& g, const float* rec, const float* const* axes,
                                               float r, const point_box* b, point_sums* sums) {
    constexpr int V = K / L;
    using wv = typename vec<L>::f;
    using iv = typename vec<L>::i;
    const std::int32_t ni = b[0].ni, nj = b[0].nj, nk = b[0].nk;
    alignas(64) wv wxv[V][max_box], wyv[V][max_box], wzv[V][max_box];
    alignas(32) float w[3][max_box + 8][K];
    const float* base[K];
    for (int p = 0; p < K; ++p) {
        const point_box& q = b[p];
        alignas(32) float t[max_box + 8];
        const std::int32_t n[3] = {ni, nj, nk};
        const std::int32_t first[3] = {q.ixr1, q.jyr1, q.kzr1};
        const float at[3] = {q.x, q.y, q.z};
        for (int a = 0; a < 3; ++a) {
            tent_weights<(L > 1)>(axes[a] + (first[a] - 1), n[a], at[a], r, t);
            for (std::int32_t k = 0; k < n[a]; ++k) w[a][k][p] = t[k];
        }
        base[p] = rec + record_floats * g.node(q.ixr1, q.jyr1, q.kzr1);
    }
    auto spread = [&](int a, std::int32_t n, wv (*out)[max_box]) {
        iv mask{};
        for (int l = a; l < 4 * L; l += 4) mask[l] = -1;
        for (int v = 0; v < V; ++v) {
            for (std::int32_t k = 0; k < n; ++k) out[v][k] = and_bits<wv, iv>(splat_each<L>(&w[a][k][v * L]), mask);
        }
    };
    spread(0, ni, wxv);
    spread(1, nj, wyv);
    spread(2, nk, wzv);
    const std::size_t dj = record_floats * static_cast<std::size_t>(g.nz);
    const std::size_t di = dj * static_cast<std::size_t>(g.ny);
    lane_sums<L> sum[V];
    for (std::int32_t i = 0; i < ni; ++i) {
        for (std::int32_t j = 0; j < nj; ++j) {
            const std::size_t off = di * static_cast<std::size_t>(i) + dj * static_cast<std::size_t>(j);
            wv wxy[V];
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) wxy[v] = or_bits<wv, iv>(wxv[v][i], wyv[v][j]);
            for (std::int32_t k = 0; k < nk; ++k) {
                const std::size_t at = off + record_floats * static_cast<std::size_t>(k);
#pragma GCC unroll 8
                for (int v = 0; v < V; ++v) {
                    sum[v].add(or_bits<wv, iv>(wxy[v], wzv[v][k]), records_at<L>(base + v * L, at));
                }
            }
        }
    }
    for (int v = 0; v < V; ++v) {
        for (int l = 0; l < L; ++l) sums[v * L + l] = sum[v].result(l);
    }
}

using group_fn = void (*)(const dim_grid_rec&, const float*, const float* const*, float, const point_box*,
                          std::int32_t, point_sums*);
using uniform_fn = void (*)(const dim_grid_rec&, const float*, const float* const*, float, const point_box*,
                            point_sums*);

// The kernels of each path: the same code, compiled for the path's instructions; L points a vector
// in the uniform kernel (1 on the baseline, 2 on AVX2, 4 on AVX-512, at most K).
#define NORVANE_GROUP_KERNEL(K, NAME, TARGET)                                                                   \
    TARGET void group_##NAME(const dim_grid_rec& g, const float* rec, const float* const* axes, float r,       \
                             const point_box* b, std::int32_t nl, point_sums* s) {                             \
        sum_group<K>(g, rec, axes, r, b, nl, s);                                                                \
    }
#define NORVANE_UNIFORM_KERNEL(K, L, NAME, TARGET)                                                              \
    TARGET void uniform_##NAME(const dim_grid_rec& g, const float* rec, const float* const* axes, float r,     \
                               const point_box* b, point_sums* s) {                                            \
        sum_uniform<K, L>(g, rec, axes, r, b, s);                                                               \
    }
#define NORVANE_BASELINE
#define NORVANE_AVX2 __attribute__((target("avx2")))
#define NORVANE_AVX512 __attribute__((target("avx2,avx512f,avx512vl")))
NORVANE_GROUP_KERNEL(1, base_1, NORVANE_BASELINE)
NORVANE_GROUP_KERNEL(2, base_2, NORVANE_BASELINE)
NORVANE_GROUP_KERNEL(4, base_4, NORVANE_BASELINE)
NORVANE_GROUP_KERNEL(8, base_8, NORVANE_BASELINE)
NORVANE_UNIFORM_KERNEL(1, 1, base_1, NORVANE_BASELINE)
NORVANE_UNIFORM_KERNEL(2, 1, base_2, NORVANE_BASELINE)
NORVANE_UNIFORM_KERNEL(4, 1, base_4, NORVANE_BASELINE)
NORVANE_UNIFORM_KERNEL(8, 1, base_8, NORVANE_BASELINE)
NORVANE_GROUP_KERNEL(1, avx2_1, NORVANE_AVX2)
NORVANE_GROUP_KERNEL(2, avx2_2, NORVANE_AVX2)
NORVANE_GROUP_KERNEL(4, avx2_4, NORVANE_AVX2)
NORVANE_GROUP_KERNEL(8, avx2_8, NORVANE_AVX2)
NORVANE_UNIFORM_KERNEL(1, 1, avx2_1, NORVANE_AVX2)
NORVANE_UNIFORM_KERNEL(2, 2, avx2_2, NORVANE_AVX2)
NORVANE_UNIFORM_KERNEL(4, 2, avx2_4, NORVANE_AVX2)
NORVANE_UNIFORM_KERNEL(8, 2, avx2_8, NORVANE_AVX2)
NORVANE_GROUP_KERNEL(1, avx512_1, NORVANE_AVX512)
NORVANE_GROUP_KERNEL(2, avx512_2, NORVANE_AVX512)
NORVANE_GROUP_KERNEL(4, avx512_4, NORVANE_AVX512)
NORVANE_GROUP_KERNEL(8, avx512_8, NORVANE_AVX512)
NORVANE_UNIFORM_KERNEL(1, 1, avx512_1, NORVANE_AVX512)
NORVANE_UNIFORM_KERNEL(2, 2, avx512_2, NORVANE_AVX512)
NORVANE_UNIFORM_KERNEL(4, 4, avx512_4, NORVANE_AVX512)
NORVANE_UNIFORM_KERNEL(8, 4, avx512_8, NORVANE_AVX512)
#undef NORVANE_GROUP_KERNEL
#undef NORVANE_UNIFORM_KERNEL
#undef NORVANE_BASELINE
#undef NORVANE_AVX2
#undef NORVANE_AVX512

struct kernels {
    group_fn group;
    uniform_fn uniform;
};

kernels group_kernels(field_batch_isa isa, std::int32_t lanes) {
    constexpr kernels table[3][4] = {
        {{group_base_1, uniform_base_1}, {group_base_2, uniform_base_2}, {group_base_4, uniform_base_4},
         {group_base_8, uniform_base_8}},
        {{group_avx2_1, uniform_avx2_1}, {group_avx2_2, uniform_avx2_2}, {group_avx2_4, uniform_avx2_4},
         {group_avx2_8, uniform_avx2_8}},
        {{group_avx512_1, uniform_avx512_1}, {group_avx512_2, uniform_avx512_2}, {group_avx512_4, uniform_avx512_4},
         {group_avx512_8, uniform_avx512_8}},
    };
    const int path = isa == field_batch_isa::avx512 ? 2 : isa == field_batch_isa::avx2 ? 1 : 0;
    const int width = lanes == 1 ? 0 : lanes == 2 ? 1 : lanes == 4 ? 2 : 3;
    return table[path][width];
}

}  // namespace

void field_batch_nodes::aligned_free::operator()(float* p) const { ::operator delete[](p, std::align_val_t{32}); }

bool field_batch::supported(field_batch_isa isa) {
    __builtin_cpu_init();
    switch (isa) {
        case field_batch_isa::avx2: return __builtin_cpu_supports("avx2");
        case field_batch_isa::avx512:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512vl");
        default: return true;
    }
}

std::int32_t field_batch::default_lanes(field_batch_isa isa) {
    if (isa == field_batch_isa::automatic) isa = best_isa();
    return isa == field_batch_isa::baseline ? 4 : 8;
}

field_batch_isa field_batch::best_isa() {
    if (supported(field_batch_isa::avx512)) return field_batch_isa::avx512;
    if (supported(field_batch_isa::avx2)) return field_batch_isa::avx2;
    return field_batch_isa::baseline;
}

std::size_t field_batch::record_bytes(const dim_grid_rec& g) {
    return static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz) *
           record_floats * sizeof(float);
}

bool field_batch::affordable(std::size_t bytes) {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr) return true;
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    std::fclose(f);
    return !found || affordable(bytes, static_cast<std::size_t>(kb) * 1024);
}

field_batch_nodes::field_batch_nodes(const dim_grid_rec& g) : from_(&g), nx_(g.nx), ny_(g.ny), nz_(g.nz) {
    const std::size_t nnodes =
        static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
    float* p = nullptr;
    try {
        p = static_cast<float*>(::operator new[]((nnodes + max_box) * record_floats * sizeof(float),
                                                 std::align_val_t{32}));
    } catch (const std::bad_alloc&) {
        rt::runtime_error("cannot allocate memory for the node records of the batched field evaluation");
    }
    rec_.reset(p);
    // Filled in parallel (in the caller's task arena, if any).
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nnodes, 1 << 16), [&](const tbb::blocked_range<std::size_t>& part) {
        for (std::size_t n = part.begin(); n < part.end(); ++n) {
            float* r = p + record_floats * n;
            const bool data = g.nval[n] != 0;
            const float m = data ? 1.0f : 0.0f;
            r[0] = data ? g.grid_vx[n] : 0.0f;
            r[1] = data ? g.grid_vy[n] : 0.0f;
            r[2] = data ? g.grid_vz[n] : 0.0f;
            r[3] = m;
        }
    });
    // Records past the last node: read (and masked) where a row is longer in another lane.
    std::fill(p + record_floats * nnodes, p + record_floats * (nnodes + max_box), 0.0f);
    // The node axes, each followed by a vector's worth of its last coordinate.
    const std::int32_t n[3] = {g.nx, g.ny, g.nz};
    const float* from[3] = {g.gri_px.get(), g.gri_py.get(), g.gri_pz.get()};
    axes_.resize(static_cast<std::size_t>(g.nx + g.ny + g.nz) + 3 * axis_pad);
    std::size_t at = 0;
    for (int a = 0; a < 3; ++a) {
        axis_[a] = axes_.data() + at;
        std::copy(from[a], from[a] + n[a], axes_.begin() + static_cast<std::ptrdiff_t>(at));
        std::fill_n(axes_.begin() + static_cast<std::ptrdiff_t>(at) + n[a], axis_pad, from[a][n[a] - 1]);
        at += static_cast<std::size_t>(n[a]) + axis_pad;
    }
}

std::shared_ptr<const field_batch_nodes> field_batch_cache::nodes(const dim_grid_rec& g) const {
    std::lock_guard lock(mutex_);
    if (nodes_ != nullptr && nodes_->made_from(g)) return nodes_;
    if (!field_batch::affordable(field_batch::record_bytes(g))) return nullptr;
    auto made = std::make_shared<const field_batch_nodes>(g);
    if (nodes_ == nullptr) nodes_ = made;
    return made;
}

bool field_batch_cache::made_from(const dim_grid_rec& g) const {
    std::lock_guard lock(mutex_);
    return nodes_ != nullptr && nodes_->made_from(g);
}

field_batch::field_batch(const dim_grid_rec& g, float rint, std::int32_t lanes, field_batch_isa isa)
    : field_batch(g, nullptr, rint, lanes, isa) {}

field_batch::field_batch(const dim_grid_rec& g, std::shared_ptr<const field_batch_nodes> nodes, float rint,
                         std::int32_t lanes, field_batch_isa isa)
    : g_(&g), rint_(rint), lanes_(lanes), isa_(isa), nodes_(std::move(nodes)) {
    if (lanes_ != 0 && lanes_ != 1 && lanes_ != 2 && lanes_ != 4 && lanes_ != 8) {
        rt::runtime_error("field_batch: " + std::to_string(lanes) + " lanes asked for (1, 2, 4 or 8, or 0)");
    }
    if (g.rectilinear) rt::runtime_error("field_batch: a rectilinear grid is evaluated one point at a time");
    if (g.mesh) rt::runtime_error("field_batch: a grid with a mesh is evaluated one point at a time");
    if (isa_ == field_batch_isa::automatic) isa_ = best_isa();
    if (lanes_ == 0) lanes_ = default_lanes(isa_);
    if (!supported(isa_)) {
        rt::runtime_error(std::string("field_batch: the processor has no ") +
                          (isa_ == field_batch_isa::avx2 ? "AVX2" : "AVX-512 (F and VL)"));
    }
    if (nodes_ == nullptr) {
        nodes_ = std::make_shared<const field_batch_nodes>(g);
    } else if (!nodes_->made_from(g)) {
        rt::runtime_error("field_batch: the node records were made from another grid");
    }
}

void field_batch::give_model_b(std::size_t n, const float* x, const float* y, const float* z, float* vx, float* vy,
                               float* vz, std::int32_t* iout) const {
    const dim_grid_rec& g = *g_;
    const float r = rint_;
    const kernels kernel = group_kernels(isa_, lanes_);
    point_box group[max_lanes];
    point_sums sums[max_lanes];
    std::int32_t nl = 0;
    auto run_group = [&] {
        bool uniform = nl == lanes_;
        for (std::int32_t p = 1; p < nl && uniform; ++p) {
            uniform = group[p].ni == group[0].ni && group[p].nj == group[0].nj && group[p].nk == group[0].nk;
        }
        if (uniform) {
            kernel.uniform(g, nodes_->records(), nodes_->axes(), r, group, sums);
        } else {
            kernel.group(g, nodes_->records(), nodes_->axes(), r, group, nl, sums);
        }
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
        if (b.ni <= 0 || b.nj <= 0 || b.nk <= 0 || b.ni > max_box || b.nj > max_box || b.nk > max_box ||
            b.ni * b.nj > max_rows) {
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
