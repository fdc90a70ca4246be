// Numbered channels: files opened by name on unit numbers, standard input (5) and output (6).
#include "channels.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime.h"

namespace rt {

namespace {
constexpr int max_unit = 99;
constexpr std::size_t in_buffer_bytes = 1 << 20;
constexpr std::size_t out_buffer_bytes = 1 << 20;

std::array<detail::channel, max_unit + 1> channels;
bool unnamed_outputs = true;

// The first failure of a write on standard output (errno value), 0 while none.
int console_error = 0;

void check_unit(int unit) {
    if (unit < 0 || unit > max_unit) runtime_error("unit " + std::to_string(unit) + " is outside 0..99");
}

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

// Back to a closed channel; the buffer stays for the unit's next file.
void reset(detail::channel& ch) {
    std::unique_ptr<char[]> buf = std::move(ch.buf);
    const std::size_t cap = ch.cap;
    if (!buf) {
        buf = std::move(ch.spare);
    }
    const std::size_t spare_cap = buf && cap == 0 ? ch.spare_cap : cap;
    ch = detail::channel{};
    ch.spare = std::move(buf);
    ch.spare_cap = ch.spare ? spare_cap : 0;
}

// Gives the channel a buffer of at least `bytes`: its spare one when large enough.
void take_buffer(detail::channel& ch, std::size_t bytes) {
    if (ch.spare && ch.spare_cap >= bytes) {
        ch.buf = std::move(ch.spare);
        ch.cap = ch.spare_cap;
        ch.spare_cap = 0;
    } else {
        ch.spare.reset();
        ch.spare_cap = 0;
        ch.buf = std::make_unique_for_overwrite<char[]>(bytes);
        ch.cap = bytes;
    }
}

int errno_or_eio() { return errno != 0 ? errno : EIO; }

// ---------------------------------------------------------------------------------------------
// Named temporary outputs and the signals that end the process
// ---------------------------------------------------------------------------------------------

// The temporary names a signal handler must remove, one slot per unit (the channel's tmp_path,
// unchanged while the slot holds it).
std::array<std::atomic<const char*>, max_unit + 1> named_temps{};
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[3];

// The temporary names of other writers (rt::temporary_output), by the same handlers.
std::array<std::atomic<const char*>, 64> other_temps{};

extern "C" void remove_named_temps_and_reraise(int sig) {
    for (auto& slot : named_temps) {
        if (const char* name = slot.exchange(nullptr)) ::unlink(name);
    }
    for (auto& slot : other_temps) {
        if (const char* name = slot.exchange(nullptr)) ::unlink(name);
    }
    for (std::size_t k = 0; k < std::size(cleanup_signals); ++k) {
        if (cleanup_signals[k] == sig) ::sigaction(sig, &previous_actions[k], nullptr);
    }
    // Delivered with the previous disposition once this handler returns.
    ::raise(sig);
}

// Installs the handlers where they are not in place, leaving alone a signal that is ignored
// (nohup and the like).
void install_cleanup_handlers() {
    for (std::size_t k = 0; k < std::size(cleanup_signals); ++k) {
        struct sigaction now {};
        if (::sigaction(cleanup_signals[k], nullptr, &now) != 0 || now.sa_handler == SIG_IGN ||
            now.sa_handler == remove_named_temps_and_reraise) {
            continue;
        }
        struct sigaction act {};
        act.sa_handler = remove_named_temps_and_reraise;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        ::sigaction(cleanup_signals[k], &act, &previous_actions[k]);
    }
}

// Holds SIGINT, SIGTERM and SIGHUP while an output is put in place, so that a signal ends the
// process either before the file has its name or after.
struct signals_held {
    sigset_t old;
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : cleanup_signals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &old, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------------------------

// The directory part of a path ("." when it has none).
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// 0 when `path` may be made the output: it does not exist, or it is a file we may write. EACCES
// for a file without any write permission (root included: the owner made it read-only) or one
// the process may not write, EISDIR for a directory.
int check_target(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) return EACCES;
    return 0;
}

// Gives the unnamed file open on `fd` the name `name`; EEXIST when the name is taken.
int link_unnamed(int fd, const std::string& name) {
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc_path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    if (err == EEXIST) return EEXIST;
    // Without /proc: linking by descriptor (needs the privilege to do so).
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == EEXIST ? EEXIST : err;
}

// Puts a finished unnamed output at its path: linked there at once when the name is free, else
// linked under a hidden name beside it and renamed over the previous file. Returns 0 or errno.
int put_unnamed_in_place(int fd, const std::string& path) {
    int err = link_unnamed(fd, path);
    if (err != EEXIST) return err;
    const std::string dir = directory_of(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string hidden = dir + "/.norvane-partial." + std::to_string(::getpid()) + "." +
                                   std::to_string(attempt);
        err = link_unnamed(fd, hidden);
        if (err == EEXIST) continue;
        if (err != 0) return err;
        if (std::rename(hidden.c_str(), path.c_str()) != 0) {
            err = errno_or_eio();
            ::unlink(hidden.c_str());
            return err;
        }
        return 0;
    }
    return EEXIST;
}

// Opens an unnamed file in the directory of `path`; -1 with errno when the system or the file
// system has none (EISDIR, EOPNOTSUPP, EINVAL) or the directory cannot take a file.
int open_unnamed(const std::string& path) {
    return ::open(directory_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

bool unnamed_unsupported(int err) { return err == EISDIR || err == EOPNOTSUPP || err == EINVAL; }

// Drops an output that is not to be put in place: closed, and its temporary name removed.
void discard(detail::channel& ch) {
    if (ch.pending && !ch.unnamed) named_temps[static_cast<std::size_t>(&ch - channels.data())].store(nullptr);
    if (ch.fp != nullptr) std::fclose(ch.fp);
    if (ch.pending && !ch.unnamed) ::unlink(ch.tmp_path.c_str());
    reset(ch);
}

// A failed write on an output unit: the output is dropped (a pending one is not put in place)
// and the run ends with a run-time error naming the path.
[[noreturn]] void write_failed(detail::channel& ch, int err) {
    const std::string path = ch.path;
    discard(ch);
    runtime_error("cannot write " + path + ": " + std::strerror(err));
}

void write_unit(int unit, std::string_view text, bool line_end) {
    if (unit == unit_stdout) {
        detail::write_console(text, line_end);
        return;
    }
    detail::channel* ch = detail::find_channel(unit);
    if (ch == nullptr || ch->input) runtime_error("unit " + std::to_string(unit) + " is not open for writing");
    std::FILE* fp = ch->fp;
    if (fwrite_unlocked(text.data(), 1, text.size(), fp) != text.size() ||
        (line_end && putc_unlocked('\n', fp) == EOF) || ferror_unlocked(fp)) {
        write_failed(*ch, errno_or_eio());
    }
}

}  // namespace

namespace detail {

int hold_temporary_name(const char* name) {
    install_cleanup_handlers();
    for (std::size_t k = 0; k < other_temps.size(); ++k) {
        const char* none = nullptr;
        if (other_temps[k].compare_exchange_strong(none, name)) return static_cast<int>(k);
    }
    return -1;
}

void release_temporary_name(int slot) {
    if (slot >= 0 && static_cast<std::size_t>(slot) < other_temps.size()) other_temps[static_cast<std::size_t>(slot)].store(nullptr);
}

void hold_cleanup_signals(bool hold, void* old_set) {
    sigset_t& old = *static_cast<sigset_t*>(old_set);
    if (hold) {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : cleanup_signals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old);
    } else {
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
    }
}

channel* find_channel(int unit) {
    check_unit(unit);
    if (unit == unit_stdin) return &stdin_channel();
    channel& ch = channels[static_cast<std::size_t>(unit)];
    return ch.open ? &ch : nullptr;
}

int next_line(channel& ch, std::string_view& line) {
    if (!ch.buf) {
        take_buffer(ch, in_buffer_bytes);
        ch.pos = ch.end = 0;
    }
    std::size_t scan_from = ch.pos;
    for (;;) {
        const char* base = ch.buf.get();
        const void* nl = std::memchr(base + scan_from, '\n', ch.end - scan_from);
        if (nl != nullptr || (ch.eof && ch.pos < ch.end)) {
            const std::size_t stop = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : ch.end;
            std::size_t n = stop - ch.pos;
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
        if (ch.end == ch.cap) {
            auto bigger = std::make_unique_for_overwrite<char[]>(ch.cap * 2);
            std::memcpy(bigger.get(), ch.buf.get(), ch.end);
            ch.buf = std::move(bigger);
            ch.cap *= 2;
        }
        scan_from = ch.end;
        ssize_t got;
        do {
            got = ::read(fileno(ch.fp), ch.buf.get() + ch.end, ch.cap - ch.end);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return iostat_io_error;
        if (got == 0) ch.eof = true;
        ch.end += static_cast<std::size_t>(got);
    }
}

void use_unnamed_outputs(bool on) { unnamed_outputs = on; }

void write_console(std::string_view text, bool line_end) {
    // A failed flush of the buffer may leave the count whole: the error flag tells.
    if (fwrite_unlocked(text.data(), 1, text.size(), stdout) != text.size() ||
        (line_end && putc_unlocked('\n', stdout) == EOF) || ferror_unlocked(stdout)) {
        const int err = errno_or_eio();
        if (console_error == 0) console_error = err;
        runtime_error(std::string("cannot write standard output: ") + std::strerror(err));
    }
}

}  // namespace detail

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: fd itself.
        const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd && got >= 0) ::close(got);
    }
}

int open_in(int unit, std::string_view path) {
    check_unit(unit);
    close(unit);
    std::string p(path);
    std::FILE* fp = std::fopen(p.c_str(), "r");
    if (fp == nullptr) return errno != 0 ? errno : EIO;
    struct stat st {};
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
    if (const int err = check_target(p); err != 0) return err;
    std::string tmp;
    std::FILE* fp = nullptr;
    bool unnamed = false;
    if (mode == out_mode::replace) {
        fp = std::fopen(p.c_str(), "w");
        if (fp == nullptr) return errno_or_eio();
    } else {
        int fd = -1;
        if (unnamed_outputs) {
            fd = open_unnamed(p);
            if (fd < 0 && !unnamed_unsupported(errno)) return errno_or_eio();
            unnamed = fd >= 0;
        }
        if (fd < 0) {
            // The temporary sits beside the final file under a short name of its own, so that any
            // name that fits the directory also fits while the file is written.
            const std::size_t slash = p.find_last_of('/');
            tmp = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + ".norvane-partial.XXXXXX";
            install_cleanup_handlers();
            {
                const signals_held held;
                fd = ::mkstemp(tmp.data());
                if (fd < 0) return errno_or_eio();
                named_temps[static_cast<std::size_t>(unit)].store(tmp.c_str());
            }
            // mkstemp creates the file private; give it the permissions a plain create would.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
        fp = ::fdopen(fd, "w");
        if (fp == nullptr) {
            const int err = errno_or_eio();
            named_temps[static_cast<std::size_t>(unit)].store(nullptr);
            ::close(fd);
            if (!unnamed) ::unlink(tmp.c_str());
            return err;
        }
    }
    detail::channel& ch = channels[static_cast<std::size_t>(unit)];
    reset(ch);
    ch.open = true;
    ch.fp = fp;
    ch.path = std::move(p);
    ch.tmp_path = std::move(tmp);  // the slot above points into the moved string's buffer: re-point it
    ch.pending = mode == out_mode::replace_when_closed;
    ch.unnamed = unnamed;
    if (ch.pending && !unnamed) named_temps[static_cast<std::size_t>(unit)].store(ch.tmp_path.c_str());
    take_buffer(ch, out_buffer_bytes);
    std::setvbuf(fp, ch.buf.get(), _IOFBF, ch.cap);
    return 0;
}

void close(int unit) {
    check_unit(unit);
    if (unit == unit_stdout || unit == unit_stdin) {
        if (unit == unit_stdout && std::fflush(stdout) != 0) {
            const int err = errno_or_eio();
            if (console_error == 0) console_error = err;
            runtime_error(std::string("cannot write standard output: ") + std::strerror(err));
        }
        return;
    }
    detail::channel& ch = channels[static_cast<std::size_t>(unit)];
    if (!ch.open) return;
    if (ch.input) {
        std::fclose(ch.fp);
        reset(ch);
        return;
    }
    if (std::fflush(ch.fp) != 0 || std::ferror(ch.fp) != 0) write_failed(ch, errno_or_eio());
    if (!ch.pending) {
        const bool close_failed = std::fclose(ch.fp) != 0;
        const int err = errno_or_eio();
        ch.fp = nullptr;
        if (close_failed) write_failed(ch, err);
        reset(ch);
        return;
    }
    const std::string path = ch.path;
    int err = 0;
    {
        const signals_held held;
        err = check_target(path);
        if (err == 0 && ch.unnamed) {
            err = put_unnamed_in_place(::fileno(ch.fp), path);
        } else if (err == 0) {
            named_temps[static_cast<std::size_t>(unit)].store(nullptr);
            if (std::rename(ch.tmp_path.c_str(), path.c_str()) != 0) {
                err = errno_or_eio();
                named_temps[static_cast<std::size_t>(unit)].store(ch.tmp_path.c_str());
            } else {
                ch.pending = false;  // in place: nothing to remove
            }
        }
    }
    if (err != 0) {
        discard(ch);
        runtime_error("cannot put " + path + " in place: " + std::strerror(err));
    }
    ch.pending = false;
    std::fclose(ch.fp);  // flushed above: nothing left to write
    reset(ch);
}

bool is_open(int unit) {
    check_unit(unit);
    if (unit == unit_stdin || unit == unit_stdout) return true;
    return channels[static_cast<std::size_t>(unit)].open;
}

std::string_view path_of(int unit) {
    detail::channel* ch = detail::find_channel(unit);
    return ch ? std::string_view(ch->path) : std::string_view();
}

void abandon_pending_outputs() {
    for (detail::channel& ch : channels) {
        if (ch.open && !ch.input && ch.pending) discard(ch);
    }
}

void flush(int unit) {
    detail::channel* ch = detail::find_channel(unit);
    if (ch == nullptr || ch->input || unit == unit_stdout) return;
    if (std::fflush(ch->fp) != 0 || std::ferror(ch->fp) != 0) write_failed(*ch, errno_or_eio());
}

void flush_all() {
    if (std::fflush(stdout) != 0 && console_error == 0) console_error = errno_or_eio();
    for (detail::channel& ch : channels) {
        if (ch.open && !ch.input && ch.fp != nullptr) std::fflush(ch.fp);
    }
}

int console_write_error() { return console_error; }

void write_record(int unit, std::string_view text) {
    if (unit == unit_stdout) {
        write_message(text);  // standard output: through the message sink
        return;
    }
    write_unit(unit, text, true);
}

void write_text(int unit, std::string_view text) { write_unit(unit, text, false); }

}  // namespace rt
