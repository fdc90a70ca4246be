// Field interpolation: the weighting radius record and the field at a point of the grid.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "read_3d_grid.h"

namespace norvane {

rweigh_rec rweigh;

namespace {

// Box widths (nodes per axis) up to which the z weights of the box are computed once per call;
// with rint = 1 and a 0.25 cell the box is at most 9 wide.
constexpr std::int32_t max_box_precomputed = 64;

// Index box bound int(q) + 1, clamped first to at most n, then to at least 1. The clamping is done
// before the conversion, which keeps the result of the written order for every q and is defined
// for any q (a NaN gives 1).
inline std::int32_t box_index(float q, std::int32_t n) {
    if (!(q > -2.0f)) return 1;
    if (static_cast<double>(q) >= static_cast<double>(n)) return n;
    return std::max(static_cast<std::int32_t>(q) + 1, std::int32_t{1});
}

// Tent weight along one axis: max(1 - d/r, 0) with d = |node - point|.
inline float tent_weight(float node, float point, float r) {
    const float d = std::fabs(node - point);
    return std::max(1.0f - d / r, 0.0f);
}

// f where the mask is all ones, +0 where it is zero.
inline float masked(float f, std::uint32_t mask) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) & mask); }

// Four lanes of floats or integers (the compiler's vector extension: SSE2 on x86-64, the same
// IEEE single operations lane by lane as the scalar code).
typedef float v4f __attribute__((vector_size(16)));
typedef std::int32_t v4i __attribute__((vector_size(16)));

template <class V, class T>
inline V load4(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline v4f and4(v4f f, v4i mask) { return reinterpret_cast<v4f>(reinterpret_cast<v4i>(f) & mask); }

}  // namespace

// Field vector at a point of the grid, the tent-weighted mean of the data nodes within rint.
// Given:    x, y, z     the point, Earth radii, in the axes of the grid file
// Returned: vx, vy, vz  field components at the point (not written at all when the point lies
//                       outside the grid; 0 for a component whose weight sum is not positive)
//           iout        0 when a field was computed, 1 when the point is outside the grid or some
//                       axis has no data node close enough
// Notes:    Reads dim_grid (loaded, node axes built) and rweigh.rint (> 0); writes nothing there.
//           Cell indices are int((x - x1)/dx) + 1 with int() cut toward zero, so the usable range is
//           just above x1 - dx to just below x2. The box runs from the cell of x - r to the cell of
//           x + r, clamped to the grid. Each component is weighted by the tent of its own axis only
//           (the weights are not multiplied), summed over the box with i slowest and k fastest, and
//           only over nodes whose count is not 0 (negative counts are data).
//           The sums are formed term by term in that order, so the results are those of the plain
//           loop to the bit; a node whose count is 0 adds +0 instead of being skipped, which leaves
//           each sum unchanged (a sum that starts at +0 never becomes -0), whatever the node holds.
//           A NaN coordinate, or one so far out that its cell index would not fit 32 bits, is
//           outside (iout = 1, outputs untouched).
void give_model_b(float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout) {
    give_model_b(dim_grid, rweigh.rint, x, y, z, vx, vy, vz, iout);
}

// Field vector at a point of the grid record `g` with the interpolation radius `rint`, as
// give_model_b above. Only reads `g`: any number of threads may call it at once.
void give_model_b(const dim_grid_rec& g, float rint, float x, float y, float z, float& vx, float& vy, float& vz,
                  std::int32_t& iout) {
    if (g.rectilinear) {
        give_model_b_rectilinear(g, rint, x, y, z, vx, vy, vz, iout);
        return;
    }
    if (g.mesh) [[unlikely]] {
        give_model_b_mesh(g, x, y, z, vx, vy, vz, iout);
        return;
    }
    const float qx = (x - g.x1) / g.dx;
    const float qy = (y - g.y1) / g.dy;
    const float qz = (z - g.z1) / g.dz;
    // int(q) + 1 lies in 1..n exactly when -1 < q < n (never for a NaN).
    if (!(qx > -1.0f) || !(qy > -1.0f) || !(qz > -1.0f)) {
        iout = 1;
        return;
    }
    if (!(static_cast<double>(qx) < static_cast<double>(g.nx)) || !(static_cast<double>(qy) < static_cast<double>(g.ny)) ||
        !(static_cast<double>(qz) < static_cast<double>(g.nz))) {
        iout = 1;
        return;
    }

    const float r = rint;
    const std::int32_t ixr1 = box_index(((x - r) - g.x1) / g.dx, g.nx);
    const std::int32_t ixr2 = box_index(((x + r) - g.x1) / g.dx, g.nx);
    const std::int32_t jyr1 = box_index(((y - r) - g.y1) / g.dy, g.ny);
    const std::int32_t jyr2 = box_index(((y + r) - g.y1) / g.dy, g.ny);
    const std::int32_t kzr1 = box_index(((z - r) - g.z1) / g.dz, g.nz);
    const std::int32_t kzr2 = box_index(((z + r) - g.z1) / g.dz, g.nz);

    // The six sums, in the lanes of two vectors: s1 = (somvx, somvy, somvz, somwx) and
    // s2 = (somwy, somwz, -, -). Adding the terms of one node to the lanes adds each term to its own
    // sum exactly as a scalar addition would, so every sum is formed term by term in node order.
    v4f s1 = {0.0f, 0.0f, 0.0f, 0.0f};
    v4f s2 = {0.0f, 0.0f, 0.0f, 0.0f};

    const std::int32_t nk = kzr2 - kzr1 + 1;
    if (nk > 0) {
        const float* const pz = g.gri_pz.get() + (kzr1 - 1);
        const bool precomputed = nk <= max_box_precomputed;
        // z weights of the box, padded to whole blocks of 4.
        alignas(16) float wzs[max_box_precomputed + 4];
        const std::int32_t nk4 = (nk + 3) & ~3;
        if (precomputed) {
            for (std::int32_t kk = 0; kk < nk; ++kk) wzs[kk] = tent_weight(pz[kk], z, r);
            for (std::int32_t kk = nk; kk < nk4; ++kk) wzs[kk] = 0.0f;
        }
        const std::size_t nnodes =
            static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
        for (std::int32_t i = ixr1; i <= ixr2; ++i) {
            const float wx = tent_weight(g.gri_px[i - 1], x, r);
            const v4f wx4 = {wx, wx, wx, wx};
            for (std::int32_t j = jyr1; j <= jyr2; ++j) {
                const float wy = tent_weight(g.gri_py[j - 1], y, r);
                const v4f wy4 = {wy, wy, wy, wy};
                const std::size_t base = g.node(i, j, kzr1);
                const std::int32_t* const c = g.nval.get() + base;
                const float* const bx = g.grid_vx.get() + base;
                const float* const by = g.grid_vy.get() + base;
                const float* const bz = g.grid_vz.get() + base;
                if (precomputed && base + static_cast<std::size_t>(nk4) <= nnodes) {
                    // Four nodes at a time: the terms of each sum for the four nodes (each lane the
                    // same single product as the scalar one, +0 where the count is 0), turned into
                    // the terms of each node for the six sums, added node after node. Lanes past
                    // the row read the start of the next row and are never added.
                    for (std::int32_t kk = 0; kk < nk; kk += 4) {
                        const v4i m = load4<v4i>(c + kk) != 0;  // all ones where the count is not 0
                        const v4f wz4 = load4<v4f>(wzs + kk);
                        const v4f tvx = and4(wx4 * load4<v4f>(bx + kk), m);
                        const v4f tvy = and4(wy4 * load4<v4f>(by + kk), m);
                        const v4f tvz = and4(wz4 * load4<v4f>(bz + kk), m);
                        const v4f twx = and4(wx4, m);
                        const v4f twy = and4(wy4, m);
                        const v4f twz = and4(wz4, m);
                        const v4f a0 = __builtin_shufflevector(tvx, tvy, 0, 4, 1, 5);  // vx0 vy0 vx1 vy1
                        const v4f a1 = __builtin_shufflevector(tvx, tvy, 2, 6, 3, 7);  // vx2 vy2 vx3 vy3
                        const v4f b0 = __builtin_shufflevector(tvz, twx, 0, 4, 1, 5);  // vz0 wx0 vz1 wx1
                        const v4f b1 = __builtin_shufflevector(tvz, twx, 2, 6, 3, 7);  // vz2 wx2 vz3 wx3
                        const v4f c0 = __builtin_shufflevector(twy, twz, 0, 4, 1, 5);  // wy0 wz0 wy1 wz1
                        const v4f c1 = __builtin_shufflevector(twy, twz, 2, 6, 3, 7);  // wy2 wz2 wy3 wz3
                        s1 += __builtin_shufflevector(a0, b0, 0, 1, 4, 5);
                        s2 += c0;
                        if (kk + 1 == nk) break;
                        s1 += __builtin_shufflevector(a0, b0, 2, 3, 6, 7);
                        s2 += __builtin_shufflevector(c0, c0, 2, 3, 2, 3);
                        if (kk + 2 == nk) break;
                        s1 += __builtin_shufflevector(a1, b1, 0, 1, 4, 5);
                        s2 += c1;
                        if (kk + 3 == nk) break;
                        s1 += __builtin_shufflevector(a1, b1, 2, 3, 6, 7);
                        s2 += __builtin_shufflevector(c1, c1, 2, 3, 2, 3);
                    }
                } else {
                    for (std::int32_t kk = 0; kk < nk; ++kk) {
                        const std::uint32_t m = 0u - static_cast<std::uint32_t>(c[kk] != 0);
                        const float wz = precomputed ? wzs[kk] : tent_weight(pz[kk], z, r);
                        s1 += v4f{masked(wx * bx[kk], m), masked(wy * by[kk], m), masked(wz * bz[kk], m), masked(wx, m)};
                        s2 += v4f{masked(wy, m), masked(wz, m), 0.0f, 0.0f};
                    }
                }
            }
        }
    }
    const float somvx = s1[0], somvy = s1[1], somvz = s1[2], somwx = s1[3];
    const float somwy = s2[0], somwz = s2[1];

    vx = somwx > 0.0f ? somvx / somwx : 0.0f;
    vy = somwy > 0.0f ? somvy / somwy : 0.0f;
    vz = somwz > 0.0f ? somvz / somwz : 0.0f;
    iout = (somwx > 0.0f && somwy > 0.0f && somwz > 0.0f) ? 0 : 1;
}

}  // namespace norvane
