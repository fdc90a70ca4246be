// What an interrupted norvane-trace run did: on SIGINT, SIGTERM or SIGHUP, a line on standard
// error lists the outputs written, the one in progress (dropped) and those not reached (any
// previous file of theirs left as it was); then the process ends by the signal as it would have.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>
#include <vector>

namespace norvane {

// One per process while a series runs (the signal handlers read its report). The outputs are
// given by their first path; start(i) and written(i) follow the run.
class series_report {
public:
    explicit series_report(std::vector<std::string> outputs);
    ~series_report();
    series_report(const series_report&) = delete;
    series_report& operator=(const series_report&) = delete;

    void start(std::size_t i);    // output i is being made
    void written(std::size_t i);  // output i is in place

    // The line written on a signal, as it stands now.
    std::string text() const;

    // Holds the report's signals while it lives: an output put in place and written() called
    // under one hold are reported together, whenever the signal comes.
    class hold {
    public:
        hold();
        ~hold();
        hold(const hold&) = delete;
        hold& operator=(const hold&) = delete;

    private:
        sigset_t old_;
    };

private:
    void update();
    std::vector<std::string> outputs_;
    std::vector<bool> written_;
    std::size_t current_ = 0;
    bool started_ = false;
};

}  // namespace norvane
