// The report of an interrupted norvane-trace run (see series_report.h).
#include "series_report.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>

namespace norvane {

namespace {

constexpr int report_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[std::size(report_signals)];

// The line the handler writes: a buffer of its own, replaced with the signals held.
std::atomic<const std::string*> report_line{nullptr};

// A signal is process-wide: any thread may run the handler, also while the thread that puts an
// output in place holds the signals (a thread's mask holds them on that thread only). The handler and
// the hold therefore agree through this state: free; held (an output being put in place and the
// report updated); held with a signal waiting in pending_signal, delivered again when the hold ends;
// ending (the process ends on a signal: a hold begun now waits for the end, so nothing is put in
// place after the report).
enum : int { hold_free = 0, hold_held = 1, hold_ending = 2, hold_held_pending = 3 };
std::atomic<int> hold_state{hold_free};
std::atomic<int> pending_signal{0};
thread_local int hold_depth = 0;

extern "C" void write_report_and_reraise(int sig) {
    for (;;) {
        int s = hold_state.load();
        if (s == hold_free) {
            if (hold_state.compare_exchange_strong(s, hold_ending)) break;
            continue;
        }
        if (s == hold_held) {
            pending_signal.store(sig);  // before the state says so: the hold's end reads it after
            if (hold_state.compare_exchange_strong(s, hold_held_pending)) return;
            continue;
        }
        return;  // a signal waits already, or another thread ends the process
    }
    if (const std::string* line = report_line.load()) {
        const char* p = line->data();
        std::size_t left = line->size();
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    for (std::size_t k = 0; k < std::size(report_signals); ++k) {
        if (report_signals[k] == sig) ::sigaction(sig, &previous_actions[k], nullptr);
    }
    // Delivered with the previous disposition (the output layer's clean-up, or the default end)
    // once this handler returns.
    ::raise(sig);
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s.empty() ? "none" : s;
}

}  // namespace

series_report::hold::hold() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : report_signals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
    if (hold_depth++ > 0) return;
    int expected = hold_free;
    while (!hold_state.compare_exchange_weak(expected, hold_held)) {
        if (expected == hold_ending) {
            for (;;) ::pause();  // the process is ending on a signal: put nothing in place
        }
        expected = hold_free;
    }
}

series_report::hold::~hold() {
    int sig = 0;
    if (--hold_depth == 0 && hold_state.exchange(hold_free) == hold_held_pending) sig = pending_signal.exchange(0);
    ::sigprocmask(SIG_SETMASK, &old_, nullptr);
    if (sig != 0) ::raise(sig);  // the signal that came during the hold, now with the report up to date
}

series_report::series_report(std::vector<std::string> outputs)
    : outputs_(std::move(outputs)), written_(outputs_.size(), false) {
    update();
    for (std::size_t k = 0; k < std::size(report_signals); ++k) {
        struct sigaction now {};
        if (::sigaction(report_signals[k], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = write_report_and_reraise;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        ::sigaction(report_signals[k], &act, &previous_actions[k]);
    }
}

series_report::~series_report() {
    hold h;
    for (std::size_t k = 0; k < std::size(report_signals); ++k) {
        struct sigaction now {};
        if (::sigaction(report_signals[k], nullptr, &now) == 0 && now.sa_handler == write_report_and_reraise) {
            ::sigaction(report_signals[k], &previous_actions[k], nullptr);
        }
    }
    delete report_line.exchange(nullptr);
}

void series_report::start(std::size_t i) {
    current_ = i;
    started_ = true;
    update();
}

void series_report::written(std::size_t i) {
    written_[i] = true;
    update();
}

std::string series_report::text() const {
    std::vector<std::string> done, dropped, not_reached;
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (written_[i]) {
            done.push_back(outputs_[i]);
        } else if (started_ && i == current_) {
            dropped.push_back(outputs_[i]);
        } else if (!started_ || i > current_) {
            not_reached.push_back(outputs_[i]);
        }
    }
    std::string s = "\nnorvane-trace: interrupted; written: " + join(done);
    if (!dropped.empty()) s += "; in progress, not written: " + join(dropped);
    s += "; not reached: " + join(not_reached) + " (an existing file of an output not written is left as it was)\n";
    return s;
}

void series_report::update() {
    auto line = std::make_unique<std::string>(text());
    hold h;
    delete report_line.exchange(line.release());
}

}  // namespace norvane
