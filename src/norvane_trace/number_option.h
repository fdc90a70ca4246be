// The number options of the command lines (norvane-trace and its map commands) as CLI11 validators
// over check_number: one message for a refused value, whatever the command.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "option_checks.h"

namespace norvane {

// A validator of `option` for the values of `range`. The first refusal's message (option, value,
// accepted range: one line) is kept in `problem`, for the command's usage error; an integer given
// as 1e3 is handed on as 1000.
inline CLI::Validator number_option(const char* option, number_range range, std::string& problem) {
    return CLI::Validator(
        [&problem, option, range](std::string& text) -> std::string {
            double v = 0.0;
            std::string m = check_number(option, text, range, v);
            if (!m.empty() && problem.empty()) problem = m;
            if (m.empty() && range.integer) text = std::to_string(static_cast<long long>(v));
            return m;
        },
        "");
}

}  // namespace norvane
