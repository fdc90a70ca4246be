// Numbered channels: files opened by name on unit numbers, standard input (5) and output (6).
#include "channels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime.h"

namespace rt {

namespace {
// Keeps one table slot per unit number and routes opening, line reading, writing and closing
// through it. Input goes from the descriptor into a buffer held by the slot, and lines come back
// as views into that buffer. Output goes through stdio, using the slot's buffer as the stream
// buffer. Output that replaces a file on close is written to a temporary that close renames, or
// that abandon_pending_outputs deletes. The state is shared and has no locking here.
constexpr int max_unit = 99;
constexpr std::size_t in_buffer_bytes = 1 << 20;
constexpr std::size_t out_buffer_bytes = 1 << 20;

std::array<detail::channel, max_unit + 1> channels;

// Callers index the table straight after this check, so they rely on runtime_error not returning.
void check_unit(int unit) {
    if (unit < 0 || unit > max_unit) runtime_error("unit " + std::to_string(unit) + " is outside 0..99");
}

// Standard input has no explicit open; its slot is filled on first use.
detail::channel& stdin_channel() {
    detail::channel& ch = channels[unit_stdin];
    if (!ch.open) {
        ch.open = true;
        ch.input = true;
        ch.fp = stdin;
        ch.path = "standard input";
    }
    return ch;
}

// Frees the buffer too, so a stream that was given that buffer must be closed before its slot is
// reset.
void reset(detail::channel& ch) { ch = detail::channel{}; }
}  // namespace

namespace detail {

// Returns null for a valid unit that is not open. The pointer refers to a slot in the fixed table,
// so a later reset changes what it points at.
channel* find_channel(int unit) {
    check_unit(unit);
    if (unit == unit_stdin) return &stdin_channel();
    channel& ch = channels[static_cast<std::size_t>(unit)];
    return ch.open ? &ch : nullptr;
}

// The returned view points into the channel's buffer, so it holds only until the next call or
// until the unit is closed. With "ab\ncd" buffered, the first call gives "ab" and leaves pos at 3;
// the second moves "cd" to the front and reads more.
int next_line(channel& ch, std::string_view& line) {
    if (!ch.buf) {
        ch.cap = in_buffer_bytes;
        ch.buf = std::make_unique<char[]>(ch.cap);
        ch.pos = ch.end = 0;
    }
    std::size_t scan_from = ch.pos;
    for (;;) {
        const char* base = ch.buf.get();
        const void* nl = std::memchr(base + scan_from, '\n', ch.end - scan_from);
        // At end of file, a last line without a newline is still delivered.
        if (nl != nullptr || (ch.eof && ch.pos < ch.end)) {
            const std::size_t stop = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : ch.end;
            std::size_t n = stop - ch.pos;
            // Drops one carriage return, so "ab\r\n" yields "ab".
            if (n > 0 && base[ch.pos + n - 1] == '\r') --n;
            line = std::string_view(base + ch.pos, n);
            ch.pos = nl ? stop + 1 : ch.end;
            return iostat_ok;
        }
        if (ch.eof) return iostat_end;
        // Keep the unfinished line at the front of the buffer, grow it if the line fills it, refill.
        const std::size_t kept = ch.end - ch.pos;
        if (ch.pos > 0) {
            std::memmove(ch.buf.get(), ch.buf.get() + ch.pos, kept);
            ch.pos = 0;
            ch.end = kept;
        }
        // After the shift the buffer is full only if one line fills it. Without growth, read would
        // be asked for 0 bytes and its result of 0 would be taken for end of file.
        if (ch.end == ch.cap) {
            auto bigger = std::make_unique<char[]>(ch.cap * 2);
            std::memcpy(bigger.get(), ch.buf.get(), ch.end);
            ch.buf = std::move(bigger);
            ch.cap *= 2;
        }
        // The kept bytes hold no newline, so only new bytes are searched.
        scan_from = ch.end;
        ssize_t got;
        do {
            // Reads the descriptor directly, bypassing stdio's buffer; mixing in stdio reads on
            // the same stream would lose the order of the data.
            got = ::read(fileno(ch.fp), ch.buf.get() + ch.end, ch.cap - ch.end);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return iostat_io_error;
        if (got == 0) ch.eof = true;
        ch.end += static_cast<std::size_t>(got);
    }
}

}  // namespace detail

// Returns 0 or an errno value. The unit's earlier file is closed first, so it stays closed even if
// this open fails.
int open_in(int unit, std::string_view path) {
    check_unit(unit);
    close(unit);
    std::string p(path);
    std::FILE* fp = std::fopen(p.c_str(), "r");
    if (fp == nullptr) return errno != 0 ? errno : EIO;
    struct stat st {};
    // fopen can succeed on a directory for reading, so it is rejected here rather than at the
    // first read.
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        return EISDIR;
    }
    detail::channel& ch = channels[static_cast<std::size_t>(unit)];
    reset(ch);
    ch.open = true;
    ch.input = true;
    ch.fp = fp;
    ch.path = std::move(p);
    return 0;
}

int open_out(int unit, std::string_view path, out_mode mode) {
    check_unit(unit);
    close(unit);
    std::string p(path);
    std::string tmp;
    std::FILE* fp = nullptr;
    if (mode == out_mode::replace) {
        fp = std::fopen(p.c_str(), "w");
        if (fp == nullptr) return errno != 0 ? errno : EIO;
    } else {
        // The temporary sits beside the final file under a short name of its own, so that any
        // name that fits the directory also fits while the file is written.
        const std::size_t slash = p.find_last_of('/');
        // For "out/a.txt" the prefix is "out/". Staying in the same directory lets rename work
        // without crossing file systems.
        tmp = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + ".norvane-partial.XXXXXX";
        const int fd = ::mkstemp(tmp.data());
        if (fd < 0) return errno != 0 ? errno : EIO;
        // mkstemp creates the file private; give it the permissions a plain create would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        fp = ::fdopen(fd, "w");
        if (fp == nullptr) {
            // Saved first because the cleanup calls may change errno.
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return err != 0 ? err : EIO;
        }
    }
    detail::channel& ch = channels[static_cast<std::size_t>(unit)];
    reset(ch);
    ch.open = true;
    ch.fp = fp;
    ch.path = std::move(p);
    ch.tmp_path = std::move(tmp);
    ch.pending = mode == out_mode::replace_when_closed;
    ch.cap = out_buffer_bytes;
    ch.buf = std::make_unique<char[]>(ch.cap);
    // Must come before any output on the stream, and the buffer must outlive it.
    std::setvbuf(fp, ch.buf.get(), _IOFBF, ch.cap);
    return 0;
}

void close(int unit) {
    check_unit(unit);
    if (unit == unit_stdout || unit == unit_stdin) {
        if (unit == unit_stdout) std::fflush(stdout);
        return;
    }
    detail::channel& ch = channels[static_cast<std::size_t>(unit)];
    if (!ch.open) return;
    if (ch.input) {
        std::fclose(ch.fp);
        reset(ch);
        return;
    }
    // ferror also catches writes that failed earlier, which the write functions do not check.
    const bool failed = std::fflush(ch.fp) != 0 || std::ferror(ch.fp) != 0;
    const int err = errno;
    const bool close_failed = std::fclose(ch.fp) != 0;
    const std::string path = ch.path;
    const std::string tmp = ch.tmp_path;
    const bool pending = ch.pending;
    // The slot is cleared before any error is raised, so abandon_pending_outputs cannot close this
    // stream again.
    reset(ch);
    if (failed || close_failed) {
        if (pending) ::unlink(tmp.c_str());
        runtime_error("cannot write " + path + ": " + std::strerror(err != 0 ? err : EIO));
    }
    // The rename replaces an existing file in one step, and only after every byte was flushed and
    // closed successfully.
    if (pending && std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int rerr = errno;
        ::unlink(tmp.c_str());
        runtime_error("cannot put " + path + " in place: " + std::strerror(rerr));
    }
}

bool is_open(int unit) {
    check_unit(unit);
    if (unit == unit_stdin || unit == unit_stdout) return true;
    return channels[static_cast<std::size_t>(unit)].open;
}

// The view refers to the slot's own string and ends with the channel; a unit without an open
// channel gives an empty view.
std::string_view path_of(int unit) {
    detail::channel* ch = detail::find_channel(unit);
    return ch ? std::string_view(ch->path) : std::string_view();
}

// Discards unfinished replacements, leaving the files at their final paths untouched. Other
// channels stay open.
void abandon_pending_outputs() {
    for (detail::channel& ch : channels) {
        if (ch.open && !ch.input && ch.pending) {
            std::fclose(ch.fp);
            ::unlink(ch.tmp_path.c_str());
            reset(ch);
        }
    }
}

// Pending outputs are flushed to their temporaries but not renamed.
void flush_all() {
    std::fflush(stdout);
    for (detail::channel& ch : channels) {
        if (ch.open && !ch.input && ch.fp != nullptr) std::fflush(ch.fp);
    }
}

void write_text(int unit, std::string_view text) {
    std::FILE* fp = nullptr;
    if (unit == unit_stdout) {
        fp = stdout;
    } else {
        detail::channel* ch = detail::find_channel(unit);
        if (ch == nullptr || ch->input) runtime_error("unit " + std::to_string(unit) + " is not open for writing");
        fp = ch->fp;
    }
    // Takes no stream lock, so threads must not write to the same unit at once.
    fwrite_unlocked(text.data(), 1, text.size(), fp);
}

void write_record(int unit, std::string_view text) {
    std::FILE* fp = nullptr;
    if (unit == unit_stdout) {
        write_message(text);  // standard output: through the message sink
        return;
    } else {
        detail::channel* ch = detail::find_channel(unit);
        if (ch == nullptr || ch->input) runtime_error("unit " + std::to_string(unit) + " is not open for writing");
        fp = ch->fp;
    }
    fwrite_unlocked(text.data(), 1, text.size(), fp);
    putc_unlocked('\n', fp);
}

}  // namespace rt
