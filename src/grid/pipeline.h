// Parts of the engine's pipelines (the parallel grid loader, the sweep of field lines): the pool of
// the items that the pipeline's tokens carry, and the fault of a parallel stage kept until the
// in-order stage reaches it, so that a run that fails in a worker fails as one thread would.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime.h"

namespace norvane {

// The items that the tokens of a pipeline carry (chunks of a file, blocks of seeds), reused from
// token to token: the first stage takes one, the last gives it back. Any thread may take and give.
// Notes:    An item keeps what it holds between uses (buffers keep their capacity). The pool owns
//           its items: they live as long as the pool.
template <class T>
class token_pool {
public:
    // Makes n items at once, each handed to prepare (if any); take() makes another, prepared alike,
    // whenever none is free.
    explicit token_pool(std::size_t n = 0, std::function<void(T&)> prepare = {}) : prepare_(std::move(prepare)) {
        items_.reserve(n);
        free_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) free_.push_back(make());
    }
    token_pool(const token_pool&) = delete;
    token_pool& operator=(const token_pool&) = delete;

    // A free item.
    T* take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return make();
        T* item = free_.back();
        free_.pop_back();
        return item;
    }
    // Gives back an item of this pool's.
    void give(T* item) {
        std::lock_guard lock(mutex_);
        free_.push_back(item);
    }

private:
    T* make() {
        items_.push_back(std::make_unique<T>());
        T* item = items_.back().get();
        if (prepare_) prepare_(*item);
        return item;
    }

    std::function<void(T&)> prepare_;
    std::vector<std::unique_ptr<T>> items_;
    std::vector<T*> free_;
    std::mutex mutex_;
};

// Runs work() in a worker of a parallel stage with this thread's stops deferred (rt::deferred_stops:
// a stop or run-time error throws rt::stopped instead of ending the run) and keeps whatever it
// throws in `fault`, for the in-order stage to raise where a single thread would have met it.
// Returned: (function value) false when work threw (fault then holds it), else true (fault untouched)
template <class Work>
bool keep_fault(std::exception_ptr& fault, Work&& work) {
    rt::deferred_stops defer;
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        fault = std::current_exception();
        return false;
    }
}

// Throws the fault that keep_fault kept, if any, and clears it.
inline void raise_fault(std::exception_ptr& fault) {
    if (fault) std::rethrow_exception(std::exchange(fault, nullptr));
}

}  // namespace norvane
