// Calling the library from Python: stops as exceptions, unit-6 records as warnings or messages.
#include "library_call.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace glue {

namespace {

// The innermost live scope (scopes nest; the GIL orders the threads that call the library).
library_scope* active_scope = nullptr;
// Points at `lines_` of `active_scope`, or is null when no scope is live; the constructor and
// destructor must change the two together. The sink is a plain function with no context argument,
// so it finds its list through this.
std::vector<std::string>* active_lines = nullptr;

void collect(std::string_view line) {
    if (active_lines != nullptr) active_lines->emplace_back(line);
}

// Strips spaces only, not tabs or line ends. The result is a view into the argument, which must
// outlive it; an all-space record gives an empty view.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

}  // namespace

// The list is set before the sink is installed, so `collect` has somewhere to write from the first
// record.
library_scope::library_scope() : outer_scope_(active_scope) {
    active_scope = this;
    active_lines = &lines_;
    previous_sink_ = rt::set_message_sink(collect);
}

// Undoes the constructor, so scopes must end in reverse order of creation; an outer scope then
// goes on collecting into its own list.
library_scope::~library_scope() {
    rt::set_message_sink(previous_sink_);
    active_scope = outer_scope_;
    active_lines = outer_scope_ ? &outer_scope_->lines_ : nullptr;
}

library_scope* library_scope::current() { return active_scope; }

void library_scope::complete_step() {
    // Duplicates are compared untrimmed here: "a" and " a" are both kept, and `warn_lines` later
    // folds them into one warning.
    for (std::string& line : take_lines()) {
        if (std::find(completed_.begin(), completed_.end(), line) == completed_.end()) {
            completed_.push_back(std::move(line));
        }
    }
}

void complete_step() {
    if (library_scope* scope = library_scope::current()) scope->complete_step();
}

std::vector<std::string> library_scope::take_lines() {
    std::vector<std::string> taken;
    // The swap empties `lines_` but leaves the vector in place, so `active_lines` stays valid and
    // collecting continues.
    taken.swap(lines_);
    return taken;
}

std::string stop_message(const std::vector<std::string>& lines, const rt::stop_info& info) {
    std::string message;
    // Views into `lines`, which outlives them. Records " bad x" and "bad x" with stop text "bad x"
    // give the single line "bad x".
    std::vector<std::string_view> seen;
    for (const std::string& line : lines) {
        const std::string_view t = trimmed(line);
        if (t.empty() || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        if (!message.empty()) message.push_back('\n');
        message.append(t);
        seen.push_back(t);
    }
    const std::string_view text = trimmed(info.text);
    if (std::find(seen.begin(), seen.end(), text) == seen.end()) {
        if (!message.empty()) message.push_back('\n');
        message.append(text);
    }
    return message;
}

void raise_stop(const std::vector<std::string>& lines, const rt::stop_info& info) {
    const std::string message = stop_message(lines, info);
    if (info.is_runtime_error) throw std::runtime_error(message);
    throw pybind11::value_error(message);
}

void warn_lines(const std::vector<std::string>& lines, PyObject* category) {
    std::vector<std::string_view> seen;
    for (const std::string& line : lines) {
        const std::string_view t = trimmed(line);
        if (t.empty() || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        seen.push_back(t);
        // A view has no terminating null, which the C call needs.
        const std::string text(t);
        // Nonzero means a warning filter turned the warning into an exception: it propagates, the
        // remaining records are not issued, and `call_library` does not reach its `raise_stop`.
        if (PyErr_WarnEx(category, text.c_str(), 2) != 0) throw pybind11::error_already_set();
    }
}

}  // namespace glue
