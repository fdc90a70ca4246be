// The WGS84 ellipsoid: geodetic coordinates against GEO positions.
#include <cmath>

#include "geodetic.h"

namespace norvane {

namespace {

// Converts between geodetic coordinates in degrees and kilometres and cartesian positions in Earth
// radii, computing in radians and kilometres in between and sharing the ellipsoid constants
// derived here.
constexpr double f = 1.0 / wgs84_inverse_flattening;
constexpr double e2 = f * (2.0 - f);  // first eccentricity squared
// Degrees per radian: divide by it for radians, multiply for degrees.
constexpr double deg = 180.0 / M_PI;

}  // namespace

std::array<double, 3> geo_of_geodetic(const geodetic_point& g) {
    const double lat = g.lat_deg / deg, lon = g.lon_deg / deg;
    const double s = std::sin(lat), c = std::cos(lat);
    const double n = wgs84_a_km / std::sqrt(1.0 - e2 * s * s);
    return {(n + g.h_km) * c * std::cos(lon) / earth_radius_unit_km,
            (n + g.h_km) * c * std::sin(lon) / earth_radius_unit_km,
            (n * (1.0 - e2) + g.h_km) * s / earth_radius_unit_km};
}

geodetic_point geodetic_of_geo(const std::array<double, 3>& pr) {
    // Vermeille (2004), "Direct transformation from geocentric coordinates to geodetic coordinates".
    const double x = pr[0] * earth_radius_unit_km, y = pr[1] * earth_radius_unit_km, z = pr[2] * earth_radius_unit_km;
    const double a = wgs84_a_km, a2 = a * a, e4 = e2 * e2;
    geodetic_point g;
    const double w2 = x * x + y * y, w = std::sqrt(w2);
    g.lon_deg = w > 0.0 ? std::atan2(y, x) * deg : 0.0;
    // atan2 gives -180 degrees for a negative x with y = -0.0; this keeps the range open at -180.
    if (g.lon_deg <= -180.0) g.lon_deg = 180.0;
    // r is positive only where p + q exceeds e4, on the equator about 43 km from the centre; s
    // divides by its cube.
    const double p = w2 / a2, q = (1.0 - e2) / a2 * z * z, r = (p + q - e4) / 6.0;
    const double s = e4 * p * q / (4.0 * r * r * r);
    const double t = std::cbrt(1.0 + s + std::sqrt(s * (2.0 + s)));
    const double u = r * (1.0 + t + 1.0 / t);
    const double v = std::sqrt(u * u + e4 * q);
    const double wv = e2 * (u + v - q) / (2.0 * v);
    const double k = std::sqrt(u + v + wv * wv) - wv;
    const double d = k * w / (k + e2);
    const double dz = std::sqrt(d * d + z * z);
    // The half-angle form stays defined at the poles: there d = 0 and dz = |z|, so atan2 gives 45
    // degrees, doubled to 90.
    g.lat_deg = 2.0 * std::atan2(z, d + dz) * deg;
    // On the equator at the surface k = 1 - e2, which makes the height 0; a smaller k gives a
    // negative height.
    g.h_km = (k + e2 - 1.0) / k * dz;
    return g;
}

}  // namespace norvane
