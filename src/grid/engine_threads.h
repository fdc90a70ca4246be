// Thread count of the engine's parallel work (the sweep of the run, grid loading).
#pragma once

// The engine's headers use C++20: say so at once instead of failing later on a line of their own.
#if __cplusplus < 202002L
#error "ruzadedu and norvane need C++20: compile with -std=c++20 (g++ 12 or clang 14 and later)"
#endif

namespace norvane {

// Sets the number of threads that the engine's parallel work uses from now on: n >= 1, or 0 for
// every core the process may run on (the default; `taskset -c 0 norvane` runs on one thread). The
// results never depend on it.
void set_thread_count(int n);
// The number of threads that parallel work uses now (at least 1).
int thread_count();

}  // namespace norvane
