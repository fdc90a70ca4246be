// Maps of the magnetosphere made from field lines: the equatorial crossing of a line (its point of
// least field strength), the open-closed boundary on the inner sphere with the open flux and the
// polar-cap area of each hemisphere, and the footprints of a spacecraft's orbit.
//
// The library does not trace: it asks for lines through small callbacks (a batch classifier, a
// batch tracer, a field probe), so that one call traces a whole round of probes in one parallel
// sweep, and the maps work with any tracing and any field model behind those callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "equator_crossing.h"
#include "line_sweep.h"

namespace norvane {

inline constexpr double earth_radius_km = 6371.2;  // the Earth radius of the maps (areas and fluxes)

// ---------------------------------------------------------------------------------------------
// Magnetic frame: the dipole axis and the sun, for magnetic latitude and local time
// ---------------------------------------------------------------------------------------------

// The geomagnetic frame of a map in the grid's axes: z along the dipole's northern axis, x in the
// plane of the axis and the sun, towards the sun (MLT 12).
class magnetic_frame {
public:
    // Given: axis, the northern dipole axis, and sun, the direction of the sun, in grid axes (any
    //        length; the sun not along the axis). A degenerate input is a run-time error.
    magnetic_frame(const double axis[3], const double sun[3]);
    magnetic_frame();  // axis +z, sun +x

    // The point at magnetic latitude mlat (degrees), local time mlt (hours) and radius r.
    void point(double mlat_deg, double mlt_h, double r, double p[3]) const;
    // Magnetic latitude (degrees) and local time (hours, [0, 24)) of a point in grid axes.
    void coordinates(const double p[3], double& mlat_deg, double& mlt_h) const;
    const double* axis() const { return ez_; }

private:
    double ex_[3], ey_[3], ez_[3];
};

// ---------------------------------------------------------------------------------------------
// Open-closed boundary
// ---------------------------------------------------------------------------------------------

// What a line from a seed on the inner sphere is, for the boundary.
enum class line_class : std::uint8_t {
    closed = 0,  // both ends on the inner sphere
    open = 1,    // one end on it
    other = 2    // anything else (detached, unknown, not traced)
};
std::string_view line_class_name(line_class c);  // "closed", "open", "other"

// Classifies a batch of seeds (grid axes, Earth radii): out[i] for seeds[i]. One call per round of
// the search; the callee may trace the batch on every core.
using batch_classifier = std::function<void(std::span<const seed_point> seeds, std::span<line_class> out)>;
// The field at a point (grid axes, Earth radii) in nT; false where there is none.
using field_probe = std::function<bool(const double p[3], double b[3])>;

// The finest bisection tolerance, degrees: seeds are 32-bit floats, whose spacing near 1 Earth
// radius (1.2e-7) is 6.8e-6 degrees of latitude; a finer bracket tells nothing more.
inline constexpr double min_boundary_tolerance_deg = 1e-5;

struct boundary_settings {
    int sectors = 24;             // MLT sectors; each is searched at its centre, hour (k + 0.5) * 24 / sectors
    double r0 = 1.0;              // radius of the inner sphere, Earth radii
    double seed_lift = 1e-5;      // seeds at r0 * (1 + seed_lift), just above the sphere (a dipole line
                                  // there meets r0 0.5e-5 cot(lat) rad, 3e-4 degrees at most above 50, poleward)
    double tolerance_deg = 0.01;  // width of the bracket a boundary is bisected down to, at least
                                  // min_boundary_tolerance_deg
    double lat_min_deg = 50.0;    // the coarse scan: magnetic latitudes lat_min, lat_min + step, ...
    double lat_step_deg = 2.0;    //   up to below the pole (the last one at least step / 2 from it)
    int flux_points = 8;          // Gauss-Legendre points per open latitude interval
    int flux_mlt_points = 4;      // MLT points per sector for the flux (midpoint rule)
};

// One change of class along a meridian.
struct boundary_crossing {
    int sector = 0;
    double mlt_h = 0;          // the sector's centre
    int hemisphere = 1;        // +1 north, -1 south
    double mlat_deg = 0;       // magnetic latitude of the change (signed: negative in the south)
    line_class equatorward = line_class::closed;  // the class on the equator's side
    line_class poleward = line_class::open;       // the class on the pole's side
};

struct hemisphere_summary {
    int hemisphere = 1;          // +1 north, -1 south
    double open_flux_wb = 0;     // integral of the radial field over the open region, Wb (signed)
    double polar_cap_km2 = 0;    // area of the open region on the sphere r0, km^2
    std::int64_t boundaries = 0; // changes found in the hemisphere
};

// The class of a seed of the coarse scan.
struct scan_seed {
    int sector = 0;
    double mlt_h = 0;      // the sector's centre
    int hemisphere = 1;    // +1 north, -1 south
    double mlat_deg = 0;   // signed
    line_class cls = line_class::other;
};

struct boundary_map {
    std::vector<boundary_crossing> crossings;  // by sector, then hemisphere (north first), then latitude from the equator
    std::vector<scan_seed> scan;               // the coarse scan: by sector, hemisphere (north first), latitude
    hemisphere_summary north, south;
    std::int64_t probes = 0;   // seeds classified
    std::int64_t rounds = 0;   // calls of the classifier
};

// The open-closed boundary of every MLT sector in both hemispheres.
// Given: classify, the batch classifier; field, the field probe for the open flux (empty: no flux,
//        open_flux_wb 0); frame, the magnetic frame; settings.
// Returned: every change of class on the coarse scan of each meridian, bisected to the tolerance
//        (the latitude reported is the middle of the last bracket, so within tolerance / 2 of the
//        change the classifier sees); the open flux and polar-cap area over the latitudes between
//        changes whose class is open (by sector, the sector's whole MLT width).
// Notes: lines are classified only at the coarse latitudes and in the brackets: a band of a class
//        narrower than the step may be missed. Invalid settings are a run-time error.
boundary_map open_closed_boundary(const batch_classifier& classify, const field_probe& field,
                                  const magnetic_frame& frame, const boundary_settings& settings);

// ---------------------------------------------------------------------------------------------
// Spacecraft footprints
// ---------------------------------------------------------------------------------------------

// A UT instant as seconds from 1970-01-01T00:00:00 (no leap seconds), and back.
struct orbit_time {
    std::int32_t year = 1970, month = 1, day = 1, hour = 0, minute = 0;
    double second = 0;
};
double seconds_of(const orbit_time& t);
orbit_time time_of(double seconds);
// Sets the library's time parameters (process-wide) for the instant, to the whole second below.
void set_instant(const orbit_time& t);
// Reads "YYYY-MM-DDTHH:MM:SS[.fff][Z]" (or a blank for T, seconds optional); false if malformed.
bool parse_orbit_time(std::string_view text, orbit_time& t);
// The years the library's time parameters accept (its sun ephemeris ends the run outside them):
// those of norvane-trace's --epoch.
inline constexpr std::int32_t first_orbit_year = 1901;
inline constexpr std::int32_t last_orbit_year = 2099;
// Reads an instant as parse_orbit_time does and checks its year: "" and `t` set, or why the text is
// refused ("not an instant (accepted: ...)", "year out of range (accepted: ...)"), for a message
// that names the option or the file and line.
std::string check_orbit_time(std::string_view text, orbit_time& t);
std::string format_orbit_time(const orbit_time& t);  // "YYYY-MM-DDTHH:MM:SS.sss" (milliseconds only where not 0)

// The frames the library converts between.
enum class space_frame { gei, geo, mag, sm, gsm, gse, gseq };
bool space_frame_of(std::string_view name, space_frame& f);  // "GSM", "gsm"...; false for an unknown name
std::string_view space_frame_name(space_frame f);              // upper case

// Converts a vector between frames with the library's transformations at the instant last given
// to ruzadedu::cp_time_param (through GSM where no direct routine exists). Process-wide state:
// call on one thread.
void convert_frame(space_frame from, space_frame to, const double in[3], double out[3]);

struct orbit_sample {
    orbit_time time;
    double t = 0;           // seconds_of(time)
    double p[3] = {0, 0, 0};  // position in the orbit's frame, Earth radii
    std::int32_t line = 0;  // line of the file
};

// Reads an orbit CSV: per line an ISO 8601 time and x, y, z (Earth radii), separated by commas
// and/or blanks. Blank lines and lines starting with '#' are skipped; the first other line may be
// a header (its first field not a time). A malformed line, a value that is not finite, or a file
// without samples is a run-time error naming the file, the line and its content.
std::vector<orbit_sample> read_orbit_csv(const std::string& path);

// For each time, the index of the nearest of `grid_times` (both in seconds; the earlier on a tie).
std::vector<std::int32_t> nearest_grid(std::span<const double> times, std::span<const double> grid_times);

// What a tracer says of the line through one seed: the callback's record.
struct traced_line {
    bool traced = false;       // a line exists (the seed has a field)
    std::string type;          // the tracer's line type ("closed", "open_north", ...)
    std::string reasons;       // why each half ended, as the tracer names it (may be empty)
    seed_point end_a, end_b;   // where the line meets the inner sphere, grid axes
    bool has_a = false, has_b = false;
    equator_crossing equator;
    // The northern axis of the internal field model the line was traced with (grid axes): MLAT and
    // MLT of its footprints are taken about it (has_axis false: no model).
    bool has_axis = false;
    double axis[3] = {0, 0, 1};
};
// Traces a batch of seeds (grid axes) in one grid: out[i] for seeds[i]. May use every core.
using batch_tracer = std::function<void(std::span<const seed_point> seeds, std::span<traced_line> out)>;

// A footprint with its coordinates: magnetic latitude and local time of the library's MAG and SM
// frames, geographic latitude and longitude of GEO, at the sample's instant. NaN where absent.
struct footprint {
    bool present = false;
    double x = 0, y = 0, z = 0;  // grid axes
    double mlat = 0, mlt = 0, glat = 0, glon = 0;
};

struct footprint_row {
    orbit_sample sample;
    double g[3] = {0, 0, 0};   // the position in the grid's frame
    std::int32_t grid = -1;    // index of the grid used (linear in time: the earlier of the two)
    traced_line line;          // linear in time: the nearer grid's line (its type and reasons)
    footprint north, south;
    // Linear in time between two grids: the later grid (-1: one grid only), its weight, the type of
    // its line where it is the farther one's (else of the earlier's), and whether the two lines'
    // types differ (then the footprints and the crossing of a kind only one line has are the
    // nearer line's).
    std::int32_t grid_b = -1;
    double weight_b = 0.0;
    std::string other_type;
    bool types_differ = false;
};

// How a sample's line is taken from a series of grids: in the grid nearest in time, or linear in
// time between the two grids around the sample (footprints and crossing weighted by time).
enum class time_interpolation { nearest, linear };

// The grids around each time: the latest grid at or before it (a) and the earliest at or after it
// (b), with b's weight (t - ta) / (tb - ta); a time outside the series, or on a grid's time, takes
// one grid (a == b, weight 0). Grid times need not be sorted; of equal times the first grid.
struct grid_pair {
    std::int32_t a = -1, b = -1;
    double weight_b = 0.0;
};
std::vector<grid_pair> bracketing_grids(std::span<const double> times, std::span<const double> grid_times);

// A footprint between a (weight 1 - w) and b (weight w): position, MLAT and geographic latitude
// linear; MLT the short way round the 24 hours ([0, 24)), longitude the short way round 360 degrees
// ((-180, 180]). Both must be present.
footprint interpolate_footprint(const footprint& a, const footprint& b, double w);

// The footprints of every sample.
// Given: samples and their frame; grid_frame, the frame of the grids; grid_times (seconds, one per
//        grid; with a single grid it may be empty, and every sample uses it); trace(grid, seeds,
//        out) traces a batch in grid `grid`; magnetic, when given, the frame of MLAT and MLT in the
//        grid's axes in place of the library's MAG and SM; else, for a line traced with an internal
//        model (traced_line::has_axis), the frame of the model's axis and the sun (GSE x) at the
//        sample's instant.
// Returned: a row per sample, in order. Positions are converted at each sample's instant, on the
//        calling thread, before any tracing; each grid's samples are traced in one batch; the
//        footprints' coordinates are computed after, on the calling thread. The end with the
//        larger magnetic latitude is north where both exist; a single end goes by its sign.
//        With time_interpolation::linear, each sample is traced in the two grids around its time
//        (bracketing_grids) and the rows are weighted by time (interpolate_footprint; the
//        equatorial crossing linear in position, strength and distance). `poll`, when given, is
//        called on the calling thread every few hundred samples of the conversions (a caller's
//        check for an interruption: it may throw).
using grid_batch_tracer =
    std::function<void(std::int32_t grid, std::span<const seed_point> seeds, std::span<traced_line> out)>;
std::vector<footprint_row> orbit_footprints(std::span<const orbit_sample> samples, space_frame orbit_frame,
                                            space_frame grid_frame, std::span<const double> grid_times,
                                            std::int32_t grid_count, const grid_batch_tracer& trace,
                                            const magnetic_frame* magnetic = nullptr,
                                            time_interpolation interpolation = time_interpolation::nearest,
                                            const std::function<void()>& poll = {});

}  // namespace norvane
