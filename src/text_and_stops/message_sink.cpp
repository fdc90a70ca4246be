// The message sink: where the records written on unit 6 (standard output) go.
#include <atomic>
#include <cstdio>

#include "channels.h"
#include "runtime.h"

namespace rt {

namespace {
std::atomic<message_sink> current_sink{stdout_message_sink};
}  // namespace

void stdout_message_sink(std::string_view line) { detail::write_console(line, true); }

message_sink set_message_sink(message_sink sink) {
    return current_sink.exchange(sink ? sink : stdout_message_sink, std::memory_order_acq_rel);
}

void write_message(std::string_view line) { current_sink.load(std::memory_order_acquire)(line); }

}  // namespace rt
