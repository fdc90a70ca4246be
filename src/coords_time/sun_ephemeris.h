// Internal to the library: the sun's GEO direction as cp_time_param forms it, for callers that need
// only that (the sampling loops of the solar events). Not installed with ruzadedu.h.
#pragma once

#include <cstdint>

namespace ruzadedu::detail {

// The sun's unit vector in GEO at an instant: the members ps1, ps2, ps3 that cp_time_param would
// store for it, bit for bit (the same steps of the same code).
// Given:    iyear       year, 1901 to 2099 (not checked: the caller has checked it)
//           idoy        day of the year, 1 is 1 January
//           ih, im, is  universal time: hours, minutes, seconds
// Returned: ps1, ps2, ps3  the sun's unit vector in GEO
// Notes:    Prints nothing and leaves the time-parameter records as they were; only the library's
//           memo of the obliquity terms of the last century value (shared with cp_time_param, and
//           keyed on the exact value) may change.
void sun_geo_direction(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im, std::int32_t is,
                       float& ps1, float& ps2, float& ps3);

// The third GEO component of the sun's unit vector (ps3 = gs3 = sin(sdecl) of cp_time_param), without
// the sidereal time and the right ascension. Given as for sun_geo_direction.
float sun_geo_z(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im, std::int32_t is);

// The 64-bit remainder of x by 360 used by the ephemeris: the same bits as std::fmod(x, 360.0).
double sun_fmod_360(double x);

}  // namespace ruzadedu::detail
