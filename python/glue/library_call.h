// Calling the library from Python: stops become Python exceptions and the records the library writes
// on standard output (unit 6) become Python warnings or part of an exception's message.
//
//   auto result = glue::call_library(warning_class, [&] { return ruzadedu::...; });
//
// While the call runs, a stop of this thread throws rt::stopped without writing its stop line
// (rt::deferred_stops), and the records of unit 6 are collected by the message sink instead of being
// printed. Then:
// - each distinct record of the call is issued once as a warning of `warning_class`, attributed to
//   the caller of the module's Python function that made the call;
// - but the records of the step that stopped (the whole call, unless it marks steps with
//   `complete_step`, as a series does per instant) are the library's explanation of the stop: a
//   refusal (status 1) raises ValueError, a run-time error RuntimeError, whose message is those
//   records (trimmed, distinct) and the stop text.
// Calls run with the GIL held: the library's state is process-wide, and the GIL keeps two Python
// threads from setting it at once.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime.h"

namespace glue {

// For the life of the object: stops of this thread throw without writing anything, and unit-6
// records are collected. Scopes nest; the GIL orders the threads that use them.
class library_scope {
public:
    library_scope();
    ~library_scope();
    library_scope(const library_scope&) = delete;
    library_scope& operator=(const library_scope&) = delete;

    // The records collected since the last call, without their line ends; they are forgotten here.
    std::vector<std::string> take_lines();
    // The distinct records of the steps that completed (see `complete_step`), in order.
    const std::vector<std::string>& completed_lines() const { return completed_; }
    // Ends a step of a long call (an instant of a series): the records so far are warnings whatever
    // happens later, and a later stop's message holds only the records written after this.
    void complete_step();
    // The innermost live scope, or null.
    static library_scope* current();

private:
    std::vector<std::string> lines_;
    std::vector<std::string> completed_;
    library_scope* outer_scope_;
    rt::deferred_stops quiet_stops_;
    rt::message_sink previous_sink_ = nullptr;
};

// The message of an exception: the explanation records (trimmed, each once, empty ones left out),
// then the stop text unless it is one of them.
std::string stop_message(const std::vector<std::string>& lines, const rt::stop_info& info);

// Raises the exception that a stop maps to (ValueError or RuntimeError).
[[noreturn]] void raise_stop(const std::vector<std::string>& lines, const rt::stop_info& info);

// Issues each distinct non-empty record once, in order, as a warning of `category`.
void warn_lines(const std::vector<std::string>& lines, PyObject* category);

// Ends a step of the current call (library_scope::complete_step), if a scope is live.
void complete_step();

// Runs `work` with stops as exceptions (nothing printed) and returns the stop that ended it, if
// any, for the caller to raise with the GIL held once the work's own scope is left (raise_stop).
template <class Work>
std::optional<rt::stop_info> stop_of(Work&& work) {
    rt::deferred_stops quiet;
    try {
        work();
    } catch (const rt::stopped& s) {
        return s.info;
    }
    return std::nullopt;
}

// Raises the stop that stop_of returned, if any.
inline void raise_if_stopped(const std::optional<rt::stop_info>& stop) {
    if (stop) raise_stop({}, *stop);
}

template <class Body>
auto call_library(PyObject* warning_class, Body&& body) {
    using result_type = decltype(body());
    std::vector<std::string> warnings;
    std::vector<std::string> explanation;
    std::optional<rt::stop_info> stop;
    std::optional<std::conditional_t<std::is_void_v<result_type>, bool, result_type>> result;
    {
        library_scope scope;
        try {
            if constexpr (std::is_void_v<result_type>) {
                body();
                result = true;
            } else {
                result = body();
            }
            scope.complete_step();
        } catch (const rt::stopped& s) {
            explanation = scope.take_lines();
            stop = s.info;
        }
        warnings = scope.completed_lines();
    }
    warn_lines(warnings, warning_class);
    if (stop) raise_stop(explanation, *stop);
    if constexpr (!std::is_void_v<result_type>) return std::move(*result);
}

}  // namespace glue
