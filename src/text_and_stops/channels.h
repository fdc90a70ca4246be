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
    bool pending = false;  // output not in place yet: put at `path` on close
    bool unnamed = false;  // pending output is an unnamed file of the target directory, linked in on close
    std::FILE* fp = nullptr;
    std::string path;
    std::string tmp_path;  // pending named output: its temporary name beside `path`
    std::unique_ptr<char[]> buf;  // input buffer, or the stdio buffer of an output file
    std::size_t cap = 0, pos = 0, end = 0;
    bool eof = false;
    std::unique_ptr<char[]> spare;  // the buffer of the unit's last file, kept for its next one
    std::size_t spare_cap = 0;
};

// The channel of an open unit, or nullptr. Units outside 0..99 are a run-time error.
channel* find_channel(int unit);
// Next line of an input channel, without its line end (and a trailing carriage return).
// Returns 0, iostat_end or iostat_io_error. The view stays valid until the next call.
int next_line(channel& ch, std::string_view& line);

// Writes on standard output, checked: a failure is a run-time error ("cannot write standard
// output") and is remembered for the stop (rt::console_write_error). Every byte the runtime writes
// on standard output goes through here.
void write_console(std::string_view text, bool line_end);

// Pending outputs are written to an unnamed file of the target directory where the system has
// them (a process that ends in any way leaves nothing behind), else under a temporary name that
// handlers of SIGINT, SIGTERM and SIGHUP remove. Tests turn the unnamed files off to exercise the
// named way.
void use_unnamed_outputs(bool on);

// The temporary name `name` (kept alive by the caller) removed by the same handlers until released;
// the slot, or -1 where all are taken (the name is then not removed on a signal).
int hold_temporary_name(const char* name);
void release_temporary_name(int slot);
// Holds (true) or releases (false) SIGINT, SIGTERM and SIGHUP; `old_set` is a sigset_t kept between.
void hold_cleanup_signals(bool hold, void* old_set);

}  // namespace rt::detail
