// Shared by the fuzz targets: set-up of the process and a checked failure that every build reports.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime.h"

namespace fuzz_support {

// Stops become exceptions (rt::stopped); standard output, where the console lines go, is thrown away.
inline void set_up() {
    rt::set_stop_handler(rt::throwing_stop_handler);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        ::dup2(null_fd, 1);
        ::close(null_fd);
    }
}

}  // namespace fuzz_support

// Where the sanitizers write their reports (libFuzzer keeps it when it closes standard error).
extern "C" void __sanitizer_report_error_summary(const char* error_summary) __attribute__((weak));

namespace fuzz_support {

// A property that does not hold: reported on standard error and with the sanitizer reports, then
// abort() (a crash for libFuzzer, a failed test for the replay).
[[noreturn]] inline void fail(const std::string& what) {
    const std::string line = "fuzz check failed: " + what;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (__sanitizer_report_error_summary != nullptr) __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

// Writes the bytes to the file `name` of this process (the same path for every input, removed when
// the process exits) and returns its path.
inline std::string write_input(const char* name, const std::uint8_t* data, std::size_t size) {
    static std::vector<std::string> written;
    const std::string path = "/tmp/norvane_fuzz_" + std::string(name) + "_" + std::to_string(::getpid());
    if (std::find(written.begin(), written.end(), path) == written.end()) {
        if (written.empty()) {
            std::atexit([] {
                for (const std::string& p : written) ::unlink(p.c_str());
            });
        }
        written.push_back(path);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("cannot write " + path);
    if (size > 0 && std::fwrite(data, 1, size, f) != size) fail("cannot write " + path);
    std::fclose(f);
    return path;
}

}  // namespace fuzz_support
