// Outputs under a temporary name, put in place when complete (see temporary_output.h).
#include "temporary_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "channels.h"
#include "runtime.h"

namespace rt {

namespace {

// Shared by all threads: each attempt draws its own number, and the process id in the name keeps
// processes apart.
std::atomic<unsigned> temporaries_made{0};

// Keeps the slash so that a name can be appended directly: "out/a.nc" gives "out/", and "a.nc"
// gives "".
std::string directory_part(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

// Holds the signals for a scope; `old` carries the former state to the destructor. A copy would
// give it back twice.
struct signals_held {
    sigset_t old;
    signals_held() { detail::hold_cleanup_signals(true, &old); }
    ~signals_held() { detail::hold_cleanup_signals(false, &old); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

}  // namespace

temporary_output::temporary_output(std::string path) : path_(std::move(path)) {
    const std::string dir = directory_part(path_);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = dir + ".norvane-partial." + std::to_string(::getpid()) + "." +
                           std::to_string(temporaries_made.fetch_add(1));
        int fd = -1;
        {
            // The name is held for the handlers from the moment the file exists.
            const signals_held held;
            // O_EXCL makes an existing name fail with EEXIST instead of opening that file. The
            // umask cuts 0666, and the renamed output keeps the resulting mode.
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                temp_ = std::move(name);
                slot_ = detail::hold_temporary_name(temp_.c_str());
            }
        }
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        // A taken name is cured by the next number; an error such as a missing directory is
        // reported at once.
        if (errno != EEXIST) {
            runtime_error("cannot create the output file \"" + path_ + "\": " + std::strerror(errno));
        }
    }
    runtime_error("cannot create the output file \"" + path_ + "\": no free temporary name beside it");
}

temporary_output::~temporary_output() { discard(); }

// done_ lets the removal run once and not after a rename. The signals are held so that none is
// handled between the release of the name and the unlink.
void temporary_output::discard() {
    if (done_) return;
    done_ = true;
    const signals_held held;
    detail::release_temporary_name(slot_);
    ::unlink(temp_.c_str());
}

void temporary_output::put_in_place() {
    temporary_output* one[] = {this};
    put_in_place_together(one);
}

void put_in_place_together(std::span<temporary_output* const> outputs) {
    std::string failed;
    int err = 0;
    {
        // This scope closes before the failure is reported, since runtime_error may exit without
        // unwinding the stack.
        const signals_held held;
        for (temporary_output* o : outputs) {
            if (std::rename(o->temp_.c_str(), o->path_.c_str()) != 0) {
                // Saved at once, because later calls may change errno.
                err = errno;
                failed = o->path_;
                break;
            }
            detail::release_temporary_name(o->slot_);
            o->done_ = true;
        }
    }
    if (!failed.empty()) {
        // Outputs already renamed have done_ set and stay: if the second of three fails, the first
        // remains in place and the temporaries of the second and third are removed.
        for (temporary_output* o : outputs) o->discard();
        runtime_error("cannot put \"" + failed + "\" in place: " + std::strerror(err));
    }
}

std::string write_failure_text(const std::string& path, const std::string& library_text) {
    std::string dir = directory_part(path);
    // statvfs fails on an empty path, so a bare file name is looked up in the current directory.
    if (dir.empty()) dir = ".";
    struct statvfs st {};
    // The cast widens the product. With 4096-byte fragments, 255 free ones (1044480 bytes) count
    // as full and 256 (exactly 1 MiB) do not. If statvfs fails, the library's text is used.
    if (::statvfs(dir.c_str(), &st) == 0 &&
        static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < (1ull << 20)) {
        return std::strerror(ENOSPC);
    }
    return library_text;
}

}  // namespace rt
