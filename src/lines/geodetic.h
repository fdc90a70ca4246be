// The WGS84 ellipsoid: geodetic latitude, longitude and height against GEO cartesian positions in
// Earth radii (6371.2 km, the unit of the grids), both ways, in double.
#pragma once

#include <array>

namespace norvane {

inline constexpr double wgs84_a_km = 6378.137;                   // equatorial radius
inline constexpr double wgs84_inverse_flattening = 298.257223563;
inline constexpr double earth_radius_unit_km = 6371.2;           // the grids' Earth radius

struct geodetic_point {
    double lat_deg = 0.0;  // geodetic latitude, -90 to 90
    double lon_deg = 0.0;  // longitude, (-180, 180]
    double h_km = 0.0;     // height above the ellipsoid
};

// GEO position (Earth radii) of a geodetic point: ((N + h) cos(lat) cos(lon), (N + h) cos(lat)
// sin(lon), (N (1 - e^2) + h) sin(lat)), N = a / sqrt(1 - e^2 sin^2(lat)).
std::array<double, 3> geo_of_geodetic(const geodetic_point& g);

// The geodetic point of a GEO position (Earth radii), in closed form (Vermeille's solution of the
// quartic, valid from the centre's neighbourhood outwards; exact to the double's rounding, 1e-12
// degrees and 1e-9 km at the surface). The poles give longitude 0.
geodetic_point geodetic_of_geo(const std::array<double, 3>& p);

}  // namespace norvane
