// What long engine work (a grid load, a sweep of lines) throws when its caller's cancellation
// check asks it to stop: the work ends cleanly, its results are dropped, its inputs are unchanged.
#pragma once

#include <exception>

namespace norvane {

struct work_cancelled : std::exception {
    const char* what() const noexcept override { return "the work was cancelled"; }
};

}  // namespace norvane
