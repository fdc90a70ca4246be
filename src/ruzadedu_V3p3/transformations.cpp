// Frame transformations: global frames, spherical and cartesian coordinates, local geographic
// frames, spacecraft and field-aligned frames.
#include <cmath>

#include "ruzadedu.h"

namespace ruzadedu {

// ---------------------------------------------------------------------------------------------
// Spherical and cartesian coordinates
// ---------------------------------------------------------------------------------------------

// Cartesian to spherical coordinates.
// Given:    x, y, z      components (any unit)
// Returned: r            length of the vector
//           teta         colatitude from +z, radians, 0..pi
//           phi          azimuth from +x towards +y, radians, (-pi, pi]
// Notes:    The origin gives teta = phi = 0. A vector with (x^2 + y^2) / r <= 1.7e-6 (the sum of
//           squares over r, kept as is on purpose) counts as lying on the polar axis: phi = 0 and
//           teta = 0 or pi by the sign of z. An azimuth within 0.001 deg above -180 deg becomes +pi,
//           one within 0.0001 deg of 0 becomes exactly 0.
void t_car_to_sph(float x, float y, float z, float& r, float& teta, float& phi) {
    teta = 0.0f;
    phi = 0.0f;
    const float sq = x * x + y * y;
    r = std::sqrt(sq + z * z);
    if (r < 1e-30f) return;
    if (sq / r > 1.7e-6f) {
        phi = std::atan2(y, x);
        if (phi < -3.141575f && phi > -3.1415944f) {
            phi = 3.1415927f;
        } else if (phi > -1.7453292e-6f && phi < 1.7453292e-6f) {
            phi = 0.0f;
        }
        teta = std::acos(z / r);
    } else if (z < 0.0f) {
        teta = 3.1415927f;
    }
}

// Spherical to cartesian coordinates.
// Given:    r, teta, phi  length, colatitude and azimuth (radians); any values are converted
// Returned: x, y, z       components
void t_sph_to_car(float r, float teta, float phi, float& x, float& y, float& z) {
    const float sq = r * std::sin(teta);
    x = sq * std::cos(phi);
    y = sq * std::sin(phi);
    z = r * std::cos(teta);
}

}  // namespace ruzadedu
