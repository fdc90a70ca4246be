// Points at which the interpolation benchmarks evaluate the field, r = 1, inside the cube of side 40
// Earth radii. "random": anywhere in the cube, one after the other far apart, so that most of the
// rows of each box come from main memory. "path": along a loop of small steps (0.02 Earth radii)
// through the cube, as the field-line integrator asks for them, so that the boxes of successive
// calls overlap. x, y, z of each point in turn.
#pragma once

#include <cmath>
#include <random>
#include <vector>

namespace bench_points {

inline const std::vector<float>& interpolation_points(bool path) {
    static const std::vector<float> random_pts = [] {
        std::mt19937 rng(2005);
        std::uniform_real_distribution<float> coord(-19.5f, 19.5f);
        std::vector<float> p(3 * 4096);
        for (float& v : p) v = coord(rng);
        return p;
    }();
    static const std::vector<float> path_pts = [] {
        std::vector<float> p;
        const int n = 8192;
        for (int s = 0; s < n; ++s) {
            const double t = 2.0 * 3.141592653589793 * s / n;  // loop of length ~160 Re
            p.push_back(static_cast<float>(12.0 * std::cos(t)));
            p.push_back(static_cast<float>(9.0 * std::sin(t)));
            p.push_back(static_cast<float>(6.0 * std::sin(3.0 * t)));
        }
        return p;
    }();
    return path ? path_pts : random_pts;
}

}  // namespace bench_points
