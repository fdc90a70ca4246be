// Thread count of the engine's parallel work.
#include "engine_threads.h"

#include <sched.h>

#include <atomic>
#include <thread>

namespace norvane {

namespace {
std::atomic<int> requested_threads{0};  // 0: every core
}

void set_thread_count(int n) { requested_threads.store(n < 0 ? 0 : n, std::memory_order_relaxed); }

// Every core the process may run on (taskset and cgroup CPU sets narrow it), or the machine's.
int thread_count() {
    const int n = requested_threads.load(std::memory_order_relaxed);
    if (n > 0) return n;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int usable = CPU_COUNT(&set);
        if (usable > 0) return usable;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(hw);
}

}  // namespace norvane
