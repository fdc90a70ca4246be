// The internal-field options of the command lines (norvane-trace and its map commands), added to a
// CLI11 app in one place: the same names, checks and help for every command.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "internal_setup.h"
#include "number_option.h"

namespace norvane {

// --internal, --grid-holds, --inner-rest, --dipole-b0 and --dipole-tilt into `r`; `internal_help`
// is the help of --internal. A refused number's message is kept in `problem` (see number_option).
inline void add_internal_options(CLI::App& app, internal_request& r, const std::string& internal_help,
                                 std::string& problem) {
    app.add_option("--internal", r.internal, internal_help)
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "dipole", "igrf"}));
    app.add_option("--grid-holds", r.grid_holds, "With --internal: the grid holds the total or the external field")
        ->capture_default_str()
        ->check(CLI::IsMember({"total", "external"}));
    app.add_option("--inner-rest", r.inner_rest,
                   "With --internal: the rest below the data, none (the model alone there) or potential (fitted)")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "potential"}));
    app.add_option("--dipole-b0", r.dipole_b0,
                   "The dipole's equatorial field at 1 Earth radius, nT, or fit (least squares on the nodes)")
        ->type_name("NT|fit");
    app.add_option("--dipole-tilt", r.dipole_tilt, "The dipole's northern axis from +z towards +x, degrees")
        ->type_name("DEG")
        ->transform(number_option("--dipole-tilt", {-180.0, 180.0, false, false, "degrees"}, problem));
}

}  // namespace norvane
