// Work counted by the engine's threads while a long call runs (lines handed on), reported to a
// Python callback by the thread that waits for the work and checks Python's signals
// (run_interruptible in _norvane.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstddef>

namespace norvane_python {

struct progress_counter {
    std::atomic<std::size_t> done{0};   // work done (the sweeps' lines_done)
    std::atomic<std::size_t> total{0};  // work in all, as far as it is known
    pybind11::object callback;          // callback(done, total); None: nothing reported

    explicit progress_counter(pybind11::object f) : callback(std::move(f)) {}

    bool wanted() const { return callback && !callback.is_none(); }

    // Calls the callback (the GIL held) where the counts changed since its last call; false where
    // it raised (the Python error is then set).
    bool report() {
        const std::size_t d = done.load(std::memory_order_relaxed), t = total.load(std::memory_order_relaxed);
        if (!wanted() || (d == last_done_ && t == last_total_)) return true;
        last_done_ = d;
        last_total_ = t;
        try {
            callback(d, t);
        } catch (pybind11::error_already_set& e) {
            e.restore();
            return false;
        }
        return true;
    }

private:
    std::size_t last_done_ = static_cast<std::size_t>(-1);
    std::size_t last_total_ = static_cast<std::size_t>(-1);
};

}  // namespace norvane_python
