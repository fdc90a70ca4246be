// Helpers shared by the tests: capture what a call prints, and turn stops into exceptions.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "runtime.h"

namespace test_support {

// Runs f with standard output captured; returns what was written on it.
template <class F>
std::string capture_stdout(F&& f) {
    rt::flush_all();
    testing::internal::CaptureStdout();
    try {
        std::forward<F>(f)();
    } catch (...) {
        rt::flush_all();
        testing::internal::GetCapturedStdout();
        throw;
    }
    rt::flush_all();
    return testing::internal::GetCapturedStdout();
}

// The result of a call that is expected to stop the run.
struct stop_result {
    bool stopped = false;
    rt::stop_info info{};
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs f with stops turned into exceptions and both outputs captured.
template <class F>
stop_result run_to_stop(F&& f) {
    stop_result res;
    rt::stop_handler previous = rt::set_stop_handler(rt::throwing_stop_handler);
    rt::flush_all();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        std::forward<F>(f)();
    } catch (const rt::stopped& s) {
        res.stopped = true;
        res.info = s.info;
    }
    rt::flush_all();
    res.out = testing::internal::GetCapturedStdout();
    res.err = testing::internal::GetCapturedStderr();
    rt::set_stop_handler(previous);
    return res;
}

// A refusal of the library: the call, the exact standard output before the stop and the stop text.
struct stop_case {
    const char* what;
    std::function<void()> call;
    const char* out;
    const char* stop_text;
};

// Checks that the call stops the run as a refusal (status 1), with that output and stop line.
inline void expect_stops(const stop_case& c) {
    const auto res = run_to_stop(c.call);
    ASSERT_TRUE(res.stopped) << c.what;
    EXPECT_EQ(res.info.status, rt::exit_refusal) << c.what;
    EXPECT_FALSE(res.info.is_runtime_error) << c.what;
    EXPECT_EQ(res.out, c.out) << c.what;
    EXPECT_EQ(res.info.text, c.stop_text) << c.what;
    EXPECT_EQ(res.err, std::string("STOP ") + c.stop_text + "\n") << c.what;
}

// A folder of the test program's own under the temporary directory, made on first use.
inline std::filesystem::path scratch_dir(const std::string& prefix) {
    std::filesystem::path d = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
}

// The whole content of a file (empty when it cannot be read).
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes `text` as the whole content of the file at `p`.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// What a run of a program did: its exit status, standard output and standard error.
struct program_result {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line in `dir`; standard output and error kept (stdout_to: where standard
// output goes instead, e.g. /dev/null or /dev/full; `out` is then empty).
inline program_result run_in(const std::filesystem::path& dir, const std::string& command,
                             const std::string& stdout_to = "") {
    const std::filesystem::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    const std::string cmd = "cd '" + dir.string() + "' && " + command + " >'" +
                            (stdout_to.empty() ? out.string() : stdout_to) + "' 2>'" + err.string() + "'";
    const int w = std::system(cmd.c_str());
    program_result r;
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.out = stdout_to.empty() ? read_file(out) : "";
    r.err = read_file(err);
    return r;
}

}  // namespace test_support
