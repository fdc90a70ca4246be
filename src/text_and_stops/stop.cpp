// Stops and run-time errors: the one way the run ends, with a replaceable handler.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime.h"

namespace rt {

namespace {
// Never null: set_stop_handler swaps a null for the default, so end_run calls it unchecked.
stop_handler current_handler = default_stop_handler;
// Per thread: while true, stop and runtime_error throw their stop_info before they print anything
// or reach the handler.
thread_local bool stops_deferred = false;

// Pending outputs are abandoned before the handler runs, because a handler that exits or throws
// does not come back here.
[[noreturn]] void end_run(stop_info info) {
    abandon_pending_outputs();
    current_handler(info);
    // A handler must not return; if one does, end the process all the same.
    flush_all();
    // exit_normal becomes exit_runtime, so a handler that returns cannot make the run end as
    // normal. _Exit runs no atexit functions or static destructors.
    std::_Exit(info.status == exit_normal ? exit_runtime : info.status);
}
}  // namespace

// The former handler is returned so that a caller can put it back.
stop_handler set_stop_handler(stop_handler handler) {
    stop_handler previous = current_handler;
    current_handler = handler ? handler : default_stop_handler;
    return previous;
}

void default_stop_handler(const stop_info& info) {
    flush_all();
    std::exit(info.status);
}

// The exception passes out through end_run, so its _Exit is not reached and the caller of stop can
// catch it.
void throwing_stop_handler(const stop_info& info) { throw stopped(info); }

// Scopes nest: the end of an inner one restores the outer one's true, not a plain false.
deferred_stops::deferred_stops() : previous_(stops_deferred) { stops_deferred = true; }
deferred_stops::~deferred_stops() { stops_deferred = previous_; }

// Raises the stop again by the usual way, so its message is printed now; if stops are still
// deferred on this thread, it throws again.
void replay_stop(const stop_info& info) {
    if (info.is_runtime_error) runtime_error(info.text);
    stop(info.text, info.status);
}

void stop(std::string_view text, int status) {
    if (stops_deferred) throw stopped{stop_info{status, std::string(text), false}};
    int err = console_write_error();
    // An error recorded earlier wins over one from this flush. EIO stands in for an errno of 0, so
    // a failed flush leaves err nonzero.
    if (std::fflush(stdout) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    if (err != 0) {
        // The console was lost: the run did not end as its stop says.
        std::string what = "cannot write standard output: ";
        what.append(std::strerror(err));
        std::fputs(("Error: " + what + "\n").c_str(), stderr);
        std::fflush(stderr);
        // The requested status gives way to exit_runtime, and the STOP line below is not printed.
        end_run(stop_info{exit_runtime, what, true});
    }
    std::string line = "STOP ";
    line.append(text);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    end_run(stop_info{status, std::string(text), false});
}

void runtime_error(std::string_view what) {
    if (stops_deferred) throw stopped{stop_info{exit_runtime, std::string(what), true}};
    // Flushed first so that earlier output comes before the message where both streams share a
    // terminal.
    std::fflush(stdout);
    std::string line = "Error: ";
    line.append(what);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    end_run(stop_info{exit_runtime, std::string(what), true});
}

void index_error(std::int64_t index, std::int64_t lo, std::int64_t hi, std::string_view array) {
    runtime_error("index " + std::to_string(index) + " of array " + std::string(array) + " is outside its bounds " +
                  std::to_string(lo) + ".." + std::to_string(hi));
}

void array_exists_error(std::string_view name) {
    runtime_error("array " + std::string(name) + " is already allocated");
}

// The two factors are printed apart because their product is what does not fit.
void array_size_error(std::string_view name, std::size_t count, std::size_t elem_size) {
    runtime_error("array " + std::string(name) + ": " + std::to_string(count) + " elements of " +
                  std::to_string(elem_size) + " bytes do not fit the size type");
}

void array_alloc_error(std::string_view name, std::size_t bytes) {
    runtime_error("cannot allocate " + std::to_string(bytes) + " bytes for array " + std::string(name));
}

}  // namespace rt
