// The topology and footpoints of a traced line: why its halves ended, its type, where it meets the
// inner sphere, and the geophysical coordinates of those footpoints.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "equator_crossing.h"
#include "seed_line.h"

namespace norvane {

enum class line_type : std::int32_t {
    closed = 0,      // both halves reached the inner sphere
    open_north = 1,  // one half reached it north of the magnetic equator, the other left the grid
    open_south = 2,  // one half reached it south of the magnetic equator, the other left the grid
    detached = 3,    // both halves left the grid
    unknown = 4,     // any other pair of ends: a point limit, no field, a field null, a half not traced
    not_traced = 5   // the seed was not traced (outside the grid's field, or inside the inner sphere)
};
// "closed", "open_north", "open_south", "detached", "unknown", "not_traced"
std::string_view line_type_name(line_type t);

inline constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

// Where a line meets the inner sphere. Angles in degrees; absent values are NaN.
struct footpoint {
    bool present = false;
    float x = 0, y = 0, z = 0;   // the point on the sphere, grid axes
    float lat = no_value;        // latitude in the grid's axes
    float lon = no_value;        // longitude in the grid's axes, (-180, 180]
    float mlat = no_value;       // geomagnetic latitude (with a frame)
    float mlt = no_value;        // magnetic local time, hours [0, 24) (with a frame)
    float glat = no_value;       // geographic latitude (with a frame)
    float glon = no_value;       // geographic longitude, (-180, 180] (with a frame)
};

// What is known of one joined line beyond its points. The ends are named by the sense of the half
// that reached them: `along` the first point of the line (the end of the half traced along the
// field), `against` the last (the end of the half traced against it).
struct line_info {
    line_type type = line_type::not_traced;
    half_end end_along = half_end::not_traced;    // why the half along the field ended
    half_end end_against = half_end::not_traced;  // why the half against the field ended
    bool limit_along = false;    // the half along the field stopped at the point limit
    bool limit_against = false;  // the half against the field did
    footpoint along, against;
    // The equatorial crossing in the field the line was traced in (find_equator_crossing(line,
    // source)), set by the caller that has the field; where it is not set (found false), the writers
    // take it from the line's points alone.
    equator_crossing equator;
};

// The frames in which a grid may be given, for the geophysical coordinates of footpoints.
enum class geo_frame { none, gei, geo, mag, sm, gsm, gse, gseq };

// An instant, UT.
struct instant {
    std::int32_t year = 2005, month = 3, day = 5, hour = 20, minute = 36, second = 0;
};

// How footpoints are placed on the Earth: the geomagnetic axis and the sun's direction in the
// grid's axes, and the rotation from the grid's axes to GEO. A plain value made once at set-up;
// any thread may read it (no library state is used once it is made).
struct footpoint_frame {
    using vec = std::array<double, 3>;
    bool geophysical = false;  // a frame is known: footpoints get mlat, mlt, glat, glon
    vec axis{0.0, 0.0, 1.0};   // unit vector to the northern geomagnetic pole (the MAG and SM z axis,
                               // opposite the dipole moment); the magnetic equator is normal to it
    vec sun{1.0, 0.0, 0.0};    // unit vector towards the sun (the GSM x axis)
    std::array<vec, 3> to_geo{vec{1.0, 0.0, 0.0}, vec{0.0, 1.0, 0.0}, vec{0.0, 0.0, 1.0}};  // rows: GEO axes

    // The frame of a grid given in `frame` at instant t, through the library's transformations: the
    // axis of its dipole at t (MAG z), the sun (GSM x), GEO. Sets the library's time parameters
    // (process-wide): call at set-up only. frame none gives the grid's own axes (geophysical false).
    static footpoint_frame of_library(geo_frame frame, const instant& t);
    // The same frame about another geomagnetic axis (grid axes, any length but 0), e.g. that of the
    // internal field model in use; SM and MLT follow it, GEO does not change.
    footpoint_frame with_axis(const vec& a) const;
};

// The topology of a joined line from the ends of its halves (see line_type; open_north and
// open_south by the side of the magnetic equator of `frame` where the end's footpoint lies: the
// grid's z without a frame), and the footpoints of the halves that reached the inner sphere r0:
// the crossing the sweep found on the integrator's step where it has one (sweep_settings::
// crossings), else the point at r0 on the segment from the end to the point before it. With a
// geophysical frame, the footpoints' mlat, mlt, glat and glon (add_frame_coordinates).
line_info classify_line(const seed_line& line, float r0, const footpoint_frame& frame);
// As above in the grid's own axes (max_points is no longer needed: the halves say where they
// stopped).
line_info classify_line(const seed_line& line, float r0, std::int32_t max_points);

// Geomagnetic latitude, magnetic local time (the SM longitude / 15 + 12 hours), geographic
// latitude and longitude of a footpoint in `frame` (nothing without a geophysical frame).
void add_frame_coordinates(footpoint& f, const footpoint_frame& frame);

// The frame of a name ("gsm", upper or lower case); none for an unknown name.
geo_frame geo_frame_of(std::string_view name);

// Reads "YYYY-MM-DDTHH:MM:SS" (or with a blank for T, seconds optional); false if malformed.
bool parse_instant(std::string_view text, instant& t);

// Sets the library's time parameters for the instant (process-wide: call before a sweep or from
// its in-order stage only).
void set_frame_epoch(const instant& t);
// Geomagnetic latitude, magnetic local time, geographic latitude and longitude of a footpoint
// whose position is given in `frame`, through the library's transformations at the instant of
// set_frame_epoch. Uses process-wide state: in-order stage only.
void add_frame_coordinates(footpoint& f, geo_frame frame);

}  // namespace norvane
