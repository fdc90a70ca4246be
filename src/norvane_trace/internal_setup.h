// The internal field model a front end asks for (--internal, --grid-holds, --dipole-b0,
// --dipole-tilt, with the grid's --frame and --epoch), made into a model of the engine in the grid's
// axes through the library's frames at the epoch, with the checks and notes every front end gives.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "field_source.h"
#include "internal_field.h"
#include "topology.h"

namespace norvane {

// The rotation from `frame` to GEO at the instant of set_frame_epoch: geo = m * v. Made once by
// turning the unit vectors with the library's transformations (process-wide state: not from a
// sweep's workers). The identity for geo and none.
rotation33 frame_to_geo(geo_frame frame);

// The northern dipole axis of the epoch (the library's MAG z axis) in `frame`, a unit vector;
// +z for none. Process-wide state, as frame_to_geo.
std::array<double, 3> epoch_dipole_axis(geo_frame frame);

// What was asked for. Text values as given on the command line.
struct internal_request {
    std::string internal = "none";       // none, dipole, igrf
    std::string grid_holds = "total";    // total, external
    std::string inner_rest = "none";     // none, potential
    std::string dipole_b0;               // empty, a number of nT, or "fit"
    std::optional<double> dipole_tilt;   // degrees, from +z towards +x
    geo_frame frame = geo_frame::none;   // the grid's frame (none: not given)
    instant epoch;                       // the grid's instant
};

// The checks that need no grid: "" when the request can be made, else what is wrong (a usage
// error): an unknown name, dipole options without --internal dipole, fit with a tilt, a B0 that is
// not a finite number, the epoch's models without a frame.
std::string check_internal_request(const internal_request& r);

// The model of a request for a grid. `grid_name` is the file name (for the dta of its columns 21
// to 23), empty when there is none. Sets the library's time parameters to r.epoch when r.frame is
// given. Notes (the fitted dipole) and warnings (a tilt that disagrees with the name's dta or the
// epoch's dipole by more than half a degree) are appended as lines without their line end.
// An IGRF epoch outside 1900-2030 or a fit without nodes is a run-time error (rt::runtime_error).
struct internal_choice {
    internal_model model;
    grid_holds holds = grid_holds::total;
    inner_rest inner = inner_rest::none;
};
internal_choice make_internal_model(const internal_request& r, const dim_grid_rec& grid, std::string_view grid_name,
                                    std::vector<std::string>& notes, std::vector<std::string>& warnings);

// The line that tells what the potential extension of a source's rest did ("" without it).
std::string describe_inner_fit(const field_source& source);

}  // namespace norvane
