// The Earth's internal field in closed form: a centred dipole, or the IGRF spherical-harmonic
// expansion of an instant, in the axes of a grid. Values that own their state; evaluation is const,
// allocates nothing and may be called from any number of threads.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "read_3d_grid.h"

namespace norvane {

// A 3x3 rotation stored by rows: v_out[i] = sum over j of m[3*i + j] * v_in[j].
using rotation33 = std::array<double, 9>;
inline constexpr rotation33 identity33 = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

// Reference radius of the IGRF expansion, km; positions in Earth radii are taken in this unit.
inline constexpr double igrf_reference_radius_km = 6371.2;

// The Gauss coefficients of one instant (Schmidt semi-normalised, nT) up to `degree`:
// g[n][m], h[n][m] for 1 <= n <= degree, 0 <= m <= n.
struct igrf_epoch_coefficients {
    std::int32_t degree = 0;
    double g[14][14] = {}, h[14][14] = {};
};

// The IGRF-14 coefficients at a decimal year (2005.17...).
// Given:    year   1900.0 to 2030.0
// Returned: c      the coefficients, linear in time between the 5-year epochs (to degree 10 before
//                  2000 and 13 from 2000, the degree of the epochs on either side: a coefficient
//                  absent at the earlier epoch is taken as 0 there), after 2025.0 the 2025 model
//                  plus the secular variation
//           (function value) false when the year lies outside 1900-2030 (c untouched)
bool igrf_coefficients_at(double year, igrf_epoch_coefficients& c);

// The decimal year of an instant (UT): the year plus the elapsed fraction of its days.
double decimal_year(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour, std::int32_t minute,
                    std::int32_t second);

// An internal field model in the axes of a grid (positions in Earth radii, field in nT).
class internal_model {
public:
    enum class kind { none, dipole, igrf };

    // No model: the field is 0.
    internal_model() = default;

    // A centred dipole whose field on its equator at 1 Earth radius has magnitude |b0| and points
    // along +axis for b0 > 0 (the Earth's: the moment points to the southern end of the axis):
    // B = b0 * (r^2 a - 3 (a . r) r) / r^5 with a the unit axis. `axis` need not be a unit vector
    // (it is normalised; a zero axis gives the +z axis).
    static internal_model dipole(double b0_nT, const std::array<double, 3>& axis);
    // The dipole with its northern axis turned by tilt_deg from +z towards +x in the x-z plane.
    static internal_model tilted_dipole(double b0_nT, double tilt_deg);
    // The spherical-harmonic expansion of `c`, evaluated in GEO: grid_to_geo turns a vector of the
    // grid's axes into GEO (a rotation; its transpose turns the field back).
    static internal_model spherical_harmonics(const igrf_epoch_coefficients& c, const rotation33& grid_to_geo);

    kind which() const { return kind_; }

    // The field at (x, y, z); at the centre (r below 1e-6 Earth radii) the field is 0.
    void field(double x, double y, double z, double& bx, double& by, double& bz) const {
        if (kind_ == kind::dipole) {
            dipole_field(x, y, z, bx, by, bz);
        } else if (kind_ == kind::igrf) {
            harmonic_field(x, y, z, bx, by, bz);
        } else {
            bx = by = bz = 0.0;
        }
    }

    // The model's centred dipole (for an expansion, its degree-1 terms): the northern axis, a unit
    // vector in the grid's axes, and the equatorial field at 1 Earth radius, nT (0 for none).
    const std::array<double, 3>& dipole_axis() const { return axis_; }
    double dipole_b0() const { return b0_; }
    // The tilt of the dipole axis from +z towards +x, degrees (atan2(ax, az)).
    double dipole_tilt_deg() const;

private:
    void dipole_field(double x, double y, double z, double& bx, double& by, double& bz) const {
        const double r2 = x * x + y * y + z * z;
        if (!(r2 >= 1e-12)) {
            bx = by = bz = 0.0;
            return;
        }
        const double inv_r5 = 1.0 / (r2 * r2 * std::sqrt(r2));
        const double ar3 = 3.0 * (m_[0] * x + m_[1] * y + m_[2] * z);
        bx = (r2 * m_[0] - ar3 * x) * inv_r5;
        by = (r2 * m_[1] - ar3 * y) * inv_r5;
        bz = (r2 * m_[2] - ar3 * z) * inv_r5;
    }
    void harmonic_field(double x, double y, double z, double& bx, double& by, double& bz) const;

    kind kind_ = kind::none;
    std::array<double, 3> m_{};                  // b0 * axis
    std::array<double, 3> axis_{0.0, 0.0, 1.0};  // northern dipole axis
    double b0_ = 0.0;
    rotation33 to_geo_ = identity33;
    igrf_epoch_coefficients c_;
    double ka_[14][14] = {}, kb_[14][14] = {};  // constants of the Legendre recursions
};

// A dipole fitted by least squares to the nodes with data of a grid between rmin and rmax Earth
// radii (the field linear in the moment: three unknowns).
struct dipole_fit {
    double b0 = 0.0;                     // nT, positive for an Earth-like moment
    std::array<double, 3> axis{};        // unit northern axis, grid axes
    std::int64_t nodes = 0;              // nodes used
    bool ok = false;                     // false with fewer than 3 nodes or a singular system
};
dipole_fit fit_dipole(const dim_grid_rec& g, double rmin = 2.0, double rmax = 5.0);

}  // namespace norvane
