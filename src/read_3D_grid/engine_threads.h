// Number of threads the engine's parallel work uses (grid loading, the sweep).
#pragma once

namespace norvane {

// Sets the thread count: n >= 1 threads, or 0 for every core of the machine (the default).
void set_thread_count(int n);
// The thread count in force: the number set, or the number of cores when it is 0.
int thread_count();

}  // namespace norvane
