// netCDF grids read in the helper program (see netcdf_isolated.h). The shared file's layout is
// netcdf_reader_layout.h's.
#include "netcdf_isolated.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "netcdf_reader_layout.h"
#include "runtime.h"

// Hands the reading of a netCDF file to a child process and turns what it leaves in a
// shared-memory file into results here. Each loading entry point takes the same path: find the
// helper, make the shared file, run the helper to its end, map and check the result, repeat a stop
// the helper recorded, then copy the data out. The run must end before the mapping, because the
// result's size is taken from the file as it stands then. Without a helper, the grid and count
// calls read in this process and the payload call returns false.
extern char** environ;

#ifndef NORVANE_NETCDF_READER_INSTALLED
#define NORVANE_NETCDF_READER_INSTALLED ""
#endif
#ifndef NORVANE_NETCDF_READER_BUILT
#define NORVANE_NETCDF_READER_BUILT ""
#endif

namespace norvane {

namespace {

namespace fs = std::filesystem;

// Serves both as the file name searched for and as the helper's argv[0].
constexpr const char* reader_name = "norvane-netcdf-reader";

// The directory test is needed because X_OK also succeeds on a directory that may be searched.
bool executable(const std::string& p) { return !p.empty() && ::access(p.c_str(), X_OK) == 0 && !fs::is_directory(p); }

// A file descriptor closed when it goes out of scope.
struct fd_guard {
    // -1 means nothing to close; 0 is a valid descriptor, hence the >= 0 test below. A copied
    // guard would close the same descriptor twice, so each descriptor gets one guard.
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

// The start of the errors: "netCDF grid" (the grid readers) or the caller's ("netCDF orbit").
thread_local const char* subject = "netCDF grid";

// Does not return, and the checks below rely on that: the code after a failed check would use data
// that did not pass it.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    rt::runtime_error(std::string(subject) + " " + path + ": " + what);
}

// sigabbrev_np gives the name without its prefix, so SIGSEGV comes back as "SEGV"; for a number it
// does not know it gives null, and the bare number is shown.
std::string signal_name(int sig) {
    const char* n = sigabbrev_np(sig);
    return n != nullptr ? std::string("SIG") + n : std::to_string(sig);
}

// Runs the helper on `path` in `mode` with the shared file `shm` as its descriptor 3; returns when
// it has ended normally. Every other end is a run-time error naming the file.
void run_reader(const std::string& reader, const std::string& path, const char* mode, std::int32_t index,
                const netcdf_grid_names& names, int shm) {
    // With an error code, a file whose size cannot be read does not throw here; it counts as 0
    // bytes and gets the base deadline of 10 s.
    std::error_code ec;
    const auto bytes = fs::file_size(path, ec);
    const double deadline_s = netcdf_read_deadline_s(ec ? 0 : static_cast<std::uint64_t>(bytes));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // the libraries' own diagnostics
    // The shared file is close-on-exec, but a duplicate does not inherit that flag, so descriptor
    // 3 stays open in the helper.
    posix_spawn_file_actions_adddup2(&actions, shm, reader_layout::shared_fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Blocked and ignored signals are inherited through exec. If this process ignores SIGTERM,
    // say, the helper would too; the empty mask and these defaults give it ordinary signal
    // behaviour.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGFPE, SIGBUS, SIGABRT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags the mask and the defaults set above would have no effect.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string index_text = std::to_string(index);
    // The helper tells its arguments apart by position alone, so this order is part of the
    // contract with it. The pointers refer to strings that outlive the spawn call.
    const char* argv[] = {reader_name,      mode,            path.c_str(),     index_text.c_str(),
                          names.x.c_str(),  names.y.c_str(), names.z.c_str(),  names.bx.c_str(),
                          names.by.c_str(), names.bz.c_str(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno. The actions and
    // attributes are destroyed before that result is tested, so the failure path releases them
    // too.
    const int err = ::posix_spawn(&pid, reader.c_str(), &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) fail(path, "cannot start the reader " + reader + ": " + std::strerror(err));

    // Waits with short sleeps (a small file takes milliseconds), then ends the reader at the deadline.
    const auto start = std::chrono::steady_clock::now();
    // Doubles after each sleep up to the cap: 100, 200, 400, 800, 1600, 3200, then 5000
    // microseconds.
    auto pause = std::chrono::microseconds(100);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the helper runs. The deadline is looked at only after this call,
        // so a helper that has already ended is accepted even if late.
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) fail(path, std::string("cannot wait for the reader: ") + std::strerror(errno));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > deadline_s) {
            ::kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon; it collects the child,
            // which would otherwise stay a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            char t[32];
            std::snprintf(t, sizeof t, "%.0f", deadline_s);
            fail(path, std::string("the reader did not finish within ") + t + " s (the file is damaged, or the netCDF "
                       "library loops on it); ended");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // These signals ask a process to end, so the message does not blame the file for them.
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) fail(path, "the reader was interrupted (" + signal_name(sig) + ")");
        fail(path, "the netCDF library crashed on it (" + signal_name(sig) + "): the file is damaged");
    }
    // Only exit status 0 lets the caller go on to the result; reader_layout::exit_no_memory gets
    // its own explanation.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(path, "the reader ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                       (WIFEXITED(status) && WEXITSTATUS(status) == reader_layout::exit_no_memory
                            ? ": out of memory (the file declares more than the memory available)"
                            : ""));
    }
}

// The shared file's contents, mapped read-only, checked against its size.
struct mapped {
    // Stays null until a mapping succeeds, so the destructor unmaps only what was mapped, with the
    // size it was mapped with.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ~mapped() {
        if (data != nullptr) ::munmap(const_cast<std::uint8_t*>(data), size);
    }
};

void map_result(int shm, const std::string& path, mapped& m, reader_layout::header& h) {
    struct stat st {};
    // A new shared file has size 0, so a helper that exits normally without writing anything ends
    // here.
    if (::fstat(shm, &st) != 0 || static_cast<std::size_t>(st.st_size) < sizeof h) fail(path, "the reader gave no result");
    m.size = static_cast<std::size_t>(st.st_size);
    void* p = ::mmap(nullptr, m.size, PROT_READ, MAP_SHARED, shm, 0);
    if (p == MAP_FAILED) fail(path, std::string("cannot map the reader's result: ") + std::strerror(errno));
    m.data = static_cast<const std::uint8_t*>(p);
    std::memcpy(&h, m.data, sizeof h);
    // The recorded total must equal the real size, so a result cut short or left unfinished is
    // refused.
    if (std::memcmp(h.magic, reader_layout::magic, sizeof h.magic) != 0 || h.total_bytes != m.size) {
        fail(path, "the reader's result is not whole");
    }
}

// The stop the loader made in the helper, made again here (a run-time error or a refusal).
[[noreturn]] void replay(const reader_layout::header& h, const mapped& m, const std::string& path) {
    // The offset is tested first so that the subtraction cannot wrap. With 1000 bytes, offset 900
    // and length 200, 200 exceeds the 100 left and is refused.
    if (h.message_offset > m.size || h.message_bytes > m.size - h.message_offset) fail(path, "the reader's result is not whole");
    const std::string text(reinterpret_cast<const char*>(m.data + h.message_offset), h.message_bytes);
    rt::replay_stop(rt::stop_info{h.stop_status, text, h.stop_is_runtime_error != 0});
}

// Reads one length-prefixed text and moves `at` past it, so successive calls read successive
// texts. With n = 5 at 1000, the bytes are 1004 to 1008 and `at` becomes 1009; as that need not be
// aligned, the length is copied with memcpy.
std::string read_text(const mapped& m, std::size_t& at, const std::string& path) {
    std::uint32_t n = 0;
    if (at > m.size || m.size - at < sizeof n) fail(path, "the reader's result is not whole");
    std::memcpy(&n, m.data + at, sizeof n);
    at += sizeof n;
    if (m.size - at < n) fail(path, "the reader's result is not whole");
    std::string s(reinterpret_cast<const char*>(m.data + at), n);
    at += n;
    return s;
}

// The caller owns the descriptor. Close-on-exec keeps it out of other programs this process
// starts.
int make_shared_file(const std::string& path) {
    const int fd = ::memfd_create("norvane-netcdf-grid", MFD_CLOEXEC);
    if (fd < 0) fail(path, std::string("cannot make the reader's shared memory: ") + std::strerror(errno));
    return fd;
}

}  // namespace

std::string netcdf_reader_path() {
    // A set variable decides alone: if it names nothing executable, the result is "" and no other
    // place is tried.
    if (const char* env = std::getenv("NORVANE_NETCDF_READER"); env != nullptr && *env != '\0') {
        return executable(env) ? std::string(env) : std::string();
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const fs::path& p : {self.parent_path() / reader_name, self.parent_path() / ".." / "libexec" / "norvane" / reader_name}) {
            if (executable(p.string())) return p.string();
        }
    }
    for (const char* p : {NORVANE_NETCDF_READER_INSTALLED, NORVANE_NETCDF_READER_BUILT}) {
        if (executable(p)) return p;
    }
    return "";
}

// 10e6 is ten million, so a file of 250 MB gets 10 + 25 = 35 s.
double netcdf_read_deadline_s(std::uint64_t bytes) { return 10.0 + static_cast<double>(bytes) / 10e6; }

grid_load_report load_netcdf_grid_isolated(dim_grid_rec& g, const std::string& path, const netcdf_grid_names& names,
                                           std::int32_t index, grid_attributes* attributes) {
    const std::string reader = netcdf_reader_path();
    if (reader.empty()) return load_netcdf_grid(g, path, names, index, attributes);
    fd_guard shm{make_shared_file(path)};
    run_reader(reader, path, "grid", index, names, shm.fd);
    mapped m;
    reader_layout::header h{};
    map_result(shm.fd, path, m, h);
    if (h.stopped != 0) replay(h, m, path);
    if (h.mesh != 0) return load_netcdf_grid(g, path, names, index, attributes);  // read whole in the helper first

    // Sizes: what the loader accepted, checked again against the result's bytes.
    const std::uint64_t n = static_cast<std::uint64_t>(h.nx) * static_cast<std::uint64_t>(h.ny) * static_cast<std::uint64_t>(h.nz);
    const int reals = h.nbvec == 7 ? 7 : 4;
    // Offset just past the axes: the real arrays plus one of counts, 4 bytes a value, then the
    // axes. For 160^3 nodes and nbvec 4 that is 4096000 * 4 * 5 = 81920000 bytes of arrays and 4 *
    // 480 = 1920 of axes after arrays_offset.
    const std::uint64_t need = reader_layout::arrays_offset + n * 4u * static_cast<std::uint64_t>(reals + 1) +
                               4u * (static_cast<std::uint64_t>(h.nx) + h.ny + h.nz);
    // g is filled only after this test.
    if (h.nx < 1 || h.ny < 1 || h.nz < 1 || (h.nbvec != 4 && h.nbvec != 7) || need > m.size) {
        fail(path, "the reader's result is not whole");
    }
    g.nx = h.nx, g.ny = h.ny, g.nz = h.nz, g.nbvec = h.nbvec;
    const std::uint8_t* at = m.data + reader_layout::arrays_offset;
    // The arrays by pread from the shared file (no page faults of the mapping for the bulk).
    std::uint64_t offset = reader_layout::arrays_offset;
    // pread may give fewer bytes than asked, hence the loop; 0 means the file ended too soon.
    // Explicit offsets also make the file position, which the helper's duplicate shares,
    // irrelevant. `offset` and `at` advance together, so `at` ends on the axes.
    auto take = [&](void* to, std::uint64_t bytes) {
        std::uint64_t done = 0;
        while (done < bytes) {
            const ssize_t got = ::pread(shm.fd, static_cast<char*>(to) + done, bytes - done, static_cast<off_t>(offset + done));
            if (got <= 0) fail(path, "the reader's result cannot be read");
            done += static_cast<std::uint64_t>(got);
        }
        offset += bytes;
        at += bytes;
    };
    auto take_floats = [&](std::unique_ptr<float[]>& a, std::uint64_t count) {
        // Left uninitialised, since take fills the whole array at once.
        a = std::make_unique_for_overwrite<float[]>(count);
        take(a.get(), count * sizeof(float));
    };
    // The order of these calls is the layout: each starts where the one before it ended, with the
    // counts last.
    take_floats(g.grid_vx, n);
    take_floats(g.grid_vy, n);
    take_floats(g.grid_vz, n);
    take_floats(g.grid_v0, n);
    if (h.nbvec == 7) {
        take_floats(g.gri_div, n);
        take_floats(g.gri_dsc, n);
        take_floats(g.gri_abj, n);
    }
    g.nval = std::make_unique_for_overwrite<std::int32_t[]>(n);
    take(g.nval.get(), n * sizeof(std::int32_t));
    // Three runs of floats back to back: with nx = 2 and ny = 3, py starts 2 floats on and pz 5.
    // arrays_offset is a multiple of 64 and the arrays hold 4-byte values, so the pointers are
    // aligned.
    const float* px = reinterpret_cast<const float*>(at);
    const float* py = px + h.nx;
    const float* pz = py + h.ny;
    if (h.rectilinear != 0) {
        set_rectilinear_axes(g, px, py, pz, "netCDF grid " + path);
    } else {
        g.x1 = h.faces[0], g.x2 = h.faces[1], g.y1 = h.faces[2], g.y2 = h.faces[3], g.z1 = h.faces[4], g.z2 = h.faces[5];
        alloc_grid1d(g);
    }
    // The texts follow the axes, which take up their space for an even grid too.
    std::size_t text_at = static_cast<std::size_t>(need);
    if (attributes != nullptr) {
        grid_attributes& a = *attributes;
        // The texts carry no names, so this order must match the order in which the helper writes
        // them.
        for (std::string* s : {&a.frame, &a.instant, &a.internal_model, &a.dipole, &a.grid_name, &a.dta, &a.kp, &a.grid_holds,
                                &a.dipole_b0, &a.dipole_tilt}) {
            *s = read_text(m, text_at, path);
        }
    }
    grid_load_report r;
    r.nnodes = h.report_nnodes;
    r.ntot = h.report_ntot;
    r.nvt = h.report_nvt;
    r.end = static_cast<grid_load_end>(h.report_end);
    r.iosta2 = h.report_iosta2;
    r.nonfinite_nodes = h.report_nonfinite_nodes;
    r.first_nonfinite_record = h.report_first_nonfinite_record;
    return r;
}

bool netcdf_helper_payload(const char* mode, const std::string& path, const std::string& what,
                           std::vector<std::uint8_t>& payload) {
    const std::string reader = netcdf_reader_path();
    if (reader.empty()) return false;
    // Changes the start of this thread's error messages and restores it on every way out of the
    // scope, exceptions included. It keeps only a pointer, so `what` must stay unchanged until
    // then.
    struct subject_set {
        const char* before;
        explicit subject_set(const char* s) : before(subject) { subject = s; }
        ~subject_set() { subject = before; }
    } as(what.c_str());
    fd_guard shm{make_shared_file(path)};
    run_reader(reader, path, mode, 0, {}, shm.fd);
    mapped m;
    reader_layout::header h{};
    map_result(shm.fd, path, m, h);
    if (h.stopped != 0) replay(h, m, path);
    // Copied because the mapping goes away on return; earlier contents of payload are replaced.
    payload.assign(m.data + reader_layout::arrays_offset, m.data + m.size);
    return true;
}

std::int32_t netcdf_grid_count_isolated(const std::string& path, const netcdf_grid_names& names) {
    const std::string reader = netcdf_reader_path();
    if (reader.empty()) return netcdf_grid_count(path, names);
    fd_guard shm{make_shared_file(path)};
    run_reader(reader, path, "count", 0, names, shm.fd);
    mapped m;
    reader_layout::header h{};
    map_result(shm.fd, path, m, h);
    if (h.stopped != 0) replay(h, m, path);
    // A count needs only the header, so no array sizes are checked here.
    return h.grids;
}

}  // namespace norvane
