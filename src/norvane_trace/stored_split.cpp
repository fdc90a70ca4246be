// Grids stored as their external part: the attributes that record the split, and the request back.
#include "stored_split.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "option_checks.h"
#include "topology.h"

namespace norvane {

// Writes the model of a split into a grid's attributes and rebuilds the request from them when the
// grid is read back. stored_split_request fills a scratch request and copies it out only once the
// attributes present have passed their checks. apply_stored_split uses it where the command names
// no model, and otherwise refuses a request that treats an external grid as the total field. An
// empty dipole_tilt means that no tilt was asked for.
void record_split(const internal_request& r, grid_attributes& at) {
    at.internal_model = r.internal;
    at.grid_holds = "external";
    at.dipole_b0 = r.dipole_b0;
    at.dipole_tilt.clear();
    if (r.dipole_tilt) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", *r.dipole_tilt);  // reads back to the same double
        at.dipole_tilt = text;
    }
}

// True means only that the grid is stored as its external part: attributes that make no model also
// return true, so callers must look at problem, and r then stays unchanged.
bool stored_split_request(const grid_attributes& at, internal_request& r, std::string& problem) {
    problem.clear();
    if (at.grid_holds != "external") return false;
    internal_request s = r;
    s.internal = at.internal_model;
    s.grid_holds = "external";
    s.dipole_b0 = at.dipole_b0;
    s.dipole_tilt.reset();
    s.frame = geo_frame::none;
    s.epoch = instant{};
    const std::string what = "holds the field less the internal model \"" + at.internal_model + "\"";
    if (s.internal != "dipole" && s.internal != "igrf") {
        problem = what + ", which is neither dipole nor igrf";
        return true;
    }
    if (!at.dipole_tilt.empty()) {
        char* end = nullptr;
        const double tilt = std::strtod(at.dipole_tilt.c_str(), &end);
        // Refuses text with no number, trailing text and non-finite values: "10deg" stops at the
        // d, and "1e999" overflows to infinity.
        if (end == at.dipole_tilt.c_str() || *end != '\0' || !std::isfinite(tilt)) {
            problem = what + " with the dipole tilt \"" + at.dipole_tilt + "\", not a number";
            return true;
        }
        s.dipole_tilt = tilt;
    }
    if (!at.frame.empty()) {
        s.frame = geo_frame_of(at.frame);
        if (s.frame == geo_frame::none) {
            problem = what + " in the frame \"" + at.frame + "\", not one of gei, geo, mag, sm, gsm, gse, gseq";
            return true;
        }
    }
    if (!at.instant.empty()) {
        if (const std::string m = check_epoch(at.instant, s.epoch); !m.empty()) {
            problem = what + " at the instant \"" + at.instant + "\": " + m;
            return true;
        }
    }
    if (const std::string m = check_internal_request(s); !m.empty()) {
        problem = what + ", which its attributes do not define: " + m;
        return true;
    }
    r = s;
    return true;
}

std::string apply_stored_split(const grid_attributes& at, internal_request& r) {
    if (r.internal == "none") {
        std::string problem;
        // The return value can be dropped: a grid holding the whole field leaves problem empty and
        // r as it was.
        stored_split_request(at, r, problem);
        return problem;
    }
    if (at.grid_holds == "external" && r.grid_holds != "external") {
        return "holds the field less the internal model \"" + at.internal_model +
               "\": grid_holds total would take a model away twice (ask for grid_holds external, or for no model "
               "to use the file's own)";
    }
    return "";
}

}  // namespace norvane
