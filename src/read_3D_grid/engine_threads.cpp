// Number of threads the engine's parallel work uses.
#include "engine_threads.h"

#include <atomic>
#include <thread>

namespace norvane {

namespace {
std::atomic<int> requested_threads{0};
}

void set_thread_count(int n) { requested_threads.store(n < 0 ? 0 : n, std::memory_order_relaxed); }

int thread_count() {
    const int n = requested_threads.load(std::memory_order_relaxed);
    if (n > 0) return n;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace norvane
