// The equatorial crossing of a line: its point of least field strength, refined between the
// stored points.
#include <algorithm>
#include <cmath>
#include <limits>

#include "equator_crossing.h"
#include "field_source.h"
#include "golden_section.h"

namespace norvane {

namespace {

double strength(std::span<const float> bx, std::span<const float> by, std::span<const float> bz, std::size_t i) {
    const double x = static_cast<double>(bx[i]), y = static_cast<double>(by[i]), z = static_cast<double>(bz[i]);
    return std::sqrt(x * x + y * y + z * z);
}

double distance(std::span<const float> x, std::span<const float> y, std::span<const float> z, std::size_t i,
                std::size_t j) {
    const double dx = static_cast<double>(x[j]) - static_cast<double>(x[i]);
    const double dy = static_cast<double>(y[j]) - static_cast<double>(y[i]);
    const double dz = static_cast<double>(z[j]) - static_cast<double>(z[i]);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

equator_crossing find_equator_crossing(std::span<const float> x, std::span<const float> y, std::span<const float> z,
                                       std::span<const float> bx, std::span<const float> by,
                                       std::span<const float> bz, std::span<const point_state> has_field) {
    equator_crossing e;
    const std::size_t n = std::min({x.size(), y.size(), z.size(), bx.size(), by.size(), bz.size(), has_field.size()});
    auto known = [&](std::size_t i) { return has_field[i] == point_state::field; };
    std::size_t best = n;
    double best_b = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!known(i)) continue;
        const double b = strength(bx, by, bz, i);
        if (best == n || b < best_b) {
            best = i;
            best_b = b;
        }
    }
    if (best == n) return e;
    e.found = true;
    e.index = static_cast<std::int32_t>(best);
    e.x = static_cast<double>(x[best]);
    e.y = static_cast<double>(y[best]);
    e.z = static_cast<double>(z[best]);
    e.b = best_b;
    // The neighbours: the nearest points on each side at a distance (a joined line holds its seed
    // twice), both with a field.
    std::size_t i0 = best, i2 = best;
    while (i0 > 0 && known(i0 - 1) && distance(x, y, z, i0 - 1, best) == 0.0) --i0;
    while (i2 + 1 < n && known(i2 + 1) && distance(x, y, z, best, i2 + 1) == 0.0) ++i2;
    if (i0 > 0 && i2 + 1 < n && known(i0 - 1) && known(i2 + 1)) {
        --i0;
        ++i2;
        const double d1 = distance(x, y, z, i0, best), d2 = distance(x, y, z, best, i2);
        {
            // Parabola through (s, |B|) at s = -d1, 0, d2 by divided differences; its vertex.
            const double s0 = -d1, s2 = d2;
            const double f0 = strength(bx, by, bz, i0), f1 = best_b, f2 = strength(bx, by, bz, i2);
            const double f01 = (f1 - f0) / d1, f12 = (f2 - f1) / d2;
            const double a = (f12 - f01) / (d1 + d2);
            double s = 0.0;
            if (a > 0.0) s = std::clamp(0.5 * s0 - f01 / (2.0 * a), s0, s2);
            const double fs = f0 + f01 * (s - s0) + a * (s - s0) * s;
            // The position on the parabola through the three points at arc length s.
            const double l0 = s * (s - s2) / (s0 * (s0 - s2));
            const double l1 = (s - s0) * (s - s2) / (s0 * s2);
            const double l2 = (s - s0) * s / (s2 * (s2 - s0));
            auto at = [&](std::span<const float> v) {
                return l0 * static_cast<double>(v[i0]) + l1 * static_cast<double>(v[best]) +
                       l2 * static_cast<double>(v[i2]);
            };
            e.x = at(x);
            e.y = at(y);
            e.z = at(z);
            // A strength cannot be negative: a parabola through a sharp minimum (a null between
            // the points) may dip below 0 there.
            e.b = std::max(0.0, std::min(fs, best_b));
            e.refined = true;
        }
    }
    e.r = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    return e;
}

equator_crossing find_equator_crossing(const seed_line& line) {
    const auto n = static_cast<std::size_t>(std::max(line.lt, 0));
    auto cut = [n](const auto& v) { return std::span(v.data(), std::min(n, v.size())); };
    return find_equator_crossing(cut(line.xt), cut(line.yt), cut(line.zt), cut(line.bx), cut(line.by), cut(line.bz),
                                 cut(line.has_field));
}

equator_crossing find_equator_crossing(const seed_line& line, const field_source& source) {
    const auto n = static_cast<std::size_t>(std::max(line.lt, 0));
    auto cut = [n](const auto& v) { return std::span(v.data(), std::min(n, v.size())); };
    const auto x = cut(line.xt), y = cut(line.yt), z = cut(line.zt);
    const auto has = cut(line.has_field);
    equator_crossing e = find_equator_crossing(x, y, z, cut(line.bx), cut(line.by), cut(line.bz), has);
    if (!e.found) return e;
    const equator_crossing vertex = e;  // the parabola's minimum through the stored strengths
    const auto best = static_cast<std::size_t>(e.index);
    const auto m = std::min({x.size(), y.size(), z.size(), has.size()});
    auto known = [&](std::size_t i) { return has[i] == point_state::field; };
    // The stored point again (the parabola's value is not kept: only field values count here).
    e.x = static_cast<double>(x[best]);
    e.y = static_cast<double>(y[best]);
    e.z = static_cast<double>(z[best]);
    e.b = strength(cut(line.bx), cut(line.by), cut(line.bz), best);
    e.refined = false;
    const double stored_b = e.b;
    std::size_t i0 = best, i2 = best;
    while (i0 > 0 && known(i0 - 1) && distance(x, y, z, i0 - 1, best) == 0.0) --i0;
    while (i2 + 1 < m && known(i2 + 1) && distance(x, y, z, best, i2 + 1) == 0.0) ++i2;
    if (i0 > 0 && i2 + 1 < m && known(i0 - 1) && known(i2 + 1)) {
        --i0;
        ++i2;
        const double s0 = -distance(x, y, z, i0, best), s2 = distance(x, y, z, best, i2);
        // The point at arc length s on the parabola through the three points (s = s0, 0, s2).
        auto point_at = [&](double s, float p[3]) {
            const double l0 = s * (s - s2) / (s0 * (s0 - s2));
            const double l1 = (s - s0) * (s - s2) / (s0 * s2);
            const double l2 = (s - s0) * s / (s2 * (s2 - s0));
            auto at = [&](std::span<const float> v) {
                return static_cast<float>(l0 * static_cast<double>(v[i0]) + l1 * static_cast<double>(v[best]) +
                                          l2 * static_cast<double>(v[i2]));
            };
            p[0] = at(x);
            p[1] = at(y);
            p[2] = at(z);
        };
        // |B| there, infinite where the source has no field; the least value seen is kept.
        auto value = [&](double s) {
            float p[3];
            point_at(s, p);
            float bx = 0.0f, by = 0.0f, bz = 0.0f;
            std::int32_t iout = 1;
            source.give_model_b(p[0], p[1], p[2], bx, by, bz, iout);
            if (iout != 0) return HUGE_VAL;
            const double fx = static_cast<double>(bx), fy = static_cast<double>(by), fz = static_cast<double>(bz);
            const double b = std::sqrt(fx * fx + fy * fy + fz * fz);
            if (b < e.b) {
                e.b = b;
                e.x = static_cast<double>(p[0]);
                e.y = static_cast<double>(p[1]);
                e.z = static_cast<double>(p[2]);
                e.refined = true;
            }
            return b;
        };
        // Golden-section search on [s0, s2]: 38 steps shrink the bracket by 0.618^38 (1e-8).
        golden_section_search(s0, s2, 38, value, [](double, double) { return false; });
        // In a smooth field |B| is flat at its minimum, to the float's resolution over a few
        // hundredths of a degree: there the parabola's vertex places the minimum better. It is
        // taken, with the field there, where that field is the least found within 4 float ulps.
        if (vertex.refined) {
            float bx = 0.0f, by = 0.0f, bz = 0.0f;
            std::int32_t iout = 1;
            const float px = static_cast<float>(vertex.x), py = static_cast<float>(vertex.y),
                        pz = static_cast<float>(vertex.z);
            source.give_model_b(px, py, pz, bx, by, bz, iout);
            const double fx = static_cast<double>(bx), fy = static_cast<double>(by), fz = static_cast<double>(bz);
            const double b = std::sqrt(fx * fx + fy * fy + fz * fz);
            const double ulps4 = 4.0 * static_cast<double>(std::numeric_limits<float>::epsilon());
            if (iout == 0 && b <= e.b * (1.0 + ulps4) && b <= stored_b) {
                e.b = b;
                e.x = static_cast<double>(px);
                e.y = static_cast<double>(py);
                e.z = static_cast<double>(pz);
                e.refined = true;
            }
        }
    }
    e.r = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    return e;
}

}  // namespace norvane
