// Numbered channels: internal view shared by the runtime's sources.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace rt::detail {

struct channel {
    bool open = false;
    bool input = false;
    bool pending = false;  // output written under tmp_path, renamed over path on close
    std::FILE* fp = nullptr;
    std::string path;
    std::string tmp_path;
    std::unique_ptr<char[]> buf;  // input buffer, or the stdio buffer of an output file
    std::size_t cap = 0, pos = 0, end = 0;
    bool eof = false;
};

// The channel of an open unit, or nullptr. Units outside 0..99 are a run-time error.
channel* find_channel(int unit);
// Next line of an input channel, without its line end (and a trailing carriage return).
// Returns 0, iostat_end or iostat_io_error. The view stays valid until the next call.
int next_line(channel& ch, std::string_view& line);

}  // namespace rt::detail
