// The line of a seed: the halves' storage and the joined line.
#include "seed_line.h"

#include <algorithm>

namespace norvane {

namespace {

// Points a half or a joined line can take before its vectors grow (the run's 999 per half fit).
constexpr std::size_t initial_points = 2000;

void ensure_size(std::vector<float>& v, std::size_t n) {
    if (v.size() < n) v.resize(std::max(n, std::max(2 * v.size(), initial_points)));
}

}  // namespace

void line_half::grow(std::size_t size) {
    ensure_size(x, size);
    ensure_size(y, size);
    ensure_size(z, size);
    b.resize(x.size());
}

void join_halves(seed_line& line) {
    const std::int32_t lm = line.along.n, lp = line.against.n;
    line.lt = lm + lp;
    const auto lt = static_cast<std::size_t>(line.lt);
    for (std::vector<float>* v : {&line.xt, &line.yt, &line.zt, &line.bx, &line.by, &line.bz}) ensure_size(*v, lt);
    if (line.has_field.size() < lt) line.has_field.resize(line.xt.size());
    auto take = [&line](const line_half& h, std::int32_t l, std::size_t t) {
        const auto k = static_cast<std::size_t>(l);
        line.xt[t] = h.x[k];
        line.yt[t] = h.y[k];
        line.zt[t] = h.z[k];
        if (l < h.nb) {
            set_line_field(line, t, h.b[k]);
        } else {
            line.has_field[t] = 2;
        }
    };
    for (std::int32_t l = 0; l < lm; ++l) take(line.along, l, static_cast<std::size_t>(lm - 1 - l));
    for (std::int32_t l = 0; l < lp; ++l) take(line.against, l, static_cast<std::size_t>(lm + l));
}

}  // namespace norvane
