// The line of a seed: the halves' storage and the joined line.
#include "seed_line.h"

#include <algorithm>

namespace norvane {

namespace {

// Points a half or a joined line can take before its vectors grow (the run's 999 per half fit).
constexpr std::size_t initial_points = 2000;

// Room for n elements: twice the size (at least initial_points), at most `bound` (0: no bound) but
// never below n, so that a half at the point limit holds exactly its points.
template <class T>
void ensure_size(std::vector<T>& v, std::size_t n, std::size_t bound) {
    if (v.size() >= n) return;
    std::size_t size = std::max(2 * v.size(), initial_points);
    if (bound > 0) size = std::min(size, bound);
    v.resize(std::max(n, size));
}

// f(joined, half) for the float vectors of the joined line and of the along half: x, y, z, bx, by, bz.
template <class F>
void for_each_joined(seed_line& line, F&& f) {
    f(line.xt, line.along.x);
    f(line.yt, line.along.y);
    f(line.zt, line.along.z);
    f(line.bx, line.along.bx);
    f(line.by, line.along.by);
    f(line.bz, line.along.bz);
}

template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

void line_half::grow(std::size_t size) {
    const auto bound = static_cast<std::size_t>(std::max(max_points, 0));
    for (std::vector<float>* v : {&x, &y, &z, &bx, &by, &bz}) ensure_size(*v, size, bound);
    ensure_size(state, size, bound);
}

void seed_line::begin_trace(std::int32_t max_points) {
    // The joined line's vectors go back to the along half (where the last seed gave no line they are
    // still there).
    if (xt.capacity() > 0) {
        for_each_joined(*this, [](std::vector<float>& joined, std::vector<float>& half) { half = std::move(joined); });
        along.state = std::move(has_field);
        xt.clear(), yt.clear(), zt.clear(), bx.clear(), by.clear(), bz.clear(), has_field.clear();
    }
    against.reset();
    along.reset();
    against.max_points = along.max_points = max_points;
    lt = 0;
}

void seed_line::release_outsized(std::size_t points) {
    const std::size_t held = std::max({xt.capacity(), along.x.capacity(), against.x.capacity()});
    if (held > points) {
        for (line_half* h : {&against, &along}) {
            for (std::vector<float>* v : {&h->x, &h->y, &h->z, &h->bx, &h->by, &h->bz}) release(*v);
            release(h->state);
        }
        for (std::vector<float>* v : {&xt, &yt, &zt, &bx, &by, &bz}) release(*v);
        release(has_field);
    }
    if (text.capacity() > 64 * points) release(text);
}

void join_halves(seed_line& line) {
    const std::int32_t lm = line.along.n, lp = line.against.n;
    line.lt = lm + lp;
    const auto lt = static_cast<std::size_t>(line.lt);
    const auto m = static_cast<std::size_t>(lm), p = static_cast<std::size_t>(lp);
    // Bound: both halves at their limit.
    const auto bound = 2 * static_cast<std::size_t>(std::max(line.along.max_points, 0));
    const line_half& a = line.against;
    auto join = [&](auto& joined, auto& along, const auto& against) {
        joined = std::move(along);
        along.clear();
        ensure_size(joined, lt, bound);
        std::reverse(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(m));
        std::copy_n(against.begin(), p, joined.begin() + static_cast<std::ptrdiff_t>(m));
    };
    join(line.xt, line.along.x, a.x);
    join(line.yt, line.along.y, a.y);
    join(line.zt, line.along.z, a.z);
    join(line.bx, line.along.bx, a.bx);
    join(line.by, line.along.by, a.by);
    join(line.bz, line.along.bz, a.bz);
    join(line.has_field, line.along.state, a.state);
}

}  // namespace norvane
