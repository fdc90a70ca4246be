// The parts of norvane-trace that other programs reuse: seed files, the topology and footpoints of
// a traced line, the geophysical coordinates of footpoints, and the writers of the three output
// formats (the run's field-line text, CSV tables, VTK XML PolyData).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line_sweep.h"

namespace norvane {

// ---------------------------------------------------------------------------------------------
// Seeds
// ---------------------------------------------------------------------------------------------

enum class seed_file_kind {
    xyz,    // x, y, z in the grid's axes, Earth radii
    latlon  // latitude, longitude (degrees) and radius (Earth radii) in the grid's axes
};

// Reads a seed file: one seed per line, three numbers separated by commas and/or blanks. Blank
// lines and lines starting with '#' are skipped; the first other line may be a header (a line
// whose first field is not a number). A line that is not three finite numbers, a radius that is
// not positive, or a file without any seed is a run-time error naming the file, the line number
// and its content; a file that cannot be read is one naming the file.
std::vector<seed_point> read_seed_file(const std::string& path, seed_file_kind kind);

// The point of latitude lat and longitude lon (degrees) at radius r.
seed_point seed_from_latlon(double lat_deg, double lon_deg, double r);

// ---------------------------------------------------------------------------------------------
// Topology and footpoints
// ---------------------------------------------------------------------------------------------

enum class line_type : std::int32_t {
    closed = 0,      // both ends inside the inner sphere
    open_north = 1,  // one end inside, at z >= 0
    open_south = 2,  // one end inside, at z < 0
    detached = 3     // neither end inside
};
std::string_view line_type_name(line_type t);  // "closed", "open_north", "open_south", "detached"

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
    line_type type = line_type::detached;
    bool limit_along = false;    // the half along the field stopped at the point limit
    bool limit_against = false;  // the half against the field did
    footpoint along, against;
};

// The topology of a joined line from its two ends (inside means r < r0) and the footpoints of the
// ends inside, on the segment from the last point outside to the end, at radius r0.
line_info classify_line(const seed_line& line, float r0, std::int32_t max_points);

// The frames in which a grid may be given, for the geophysical coordinates of footpoints.
enum class geo_frame { none, gei, geo, mag, sm, gsm, gse, gseq };
// The frame of a name ("gsm", upper or lower case); none for an unknown name.
geo_frame geo_frame_of(std::string_view name);

// An instant, UT.
struct instant {
    std::int32_t year = 2005, month = 3, day = 5, hour = 20, minute = 36, second = 0;
};
// Reads "YYYY-MM-DDTHH:MM:SS" (or with a blank for T, seconds optional); false if malformed.
bool parse_instant(std::string_view text, instant& t);

// Sets the library's time parameters for the instant (process-wide: call before a sweep or from
// its in-order stage only).
void set_frame_epoch(const instant& t);
// Geomagnetic latitude, magnetic local time, geographic latitude and longitude of a footpoint
// whose position is given in `frame`, through the library's transformations at the instant of
// set_frame_epoch. Uses process-wide state: in-order stage only.
void add_frame_coordinates(footpoint& f, geo_frame frame);

// ---------------------------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------------------------

enum class output_format { text, csv, vtk, netcdf };

// One output of a grid. `format` runs in the parallel stage (for any number of lines at once),
// `emit` in seed order for the lines that exist, `close` once after the last line; every file is
// written under a temporary name and takes its name in close. A file that cannot be created or
// written is a run-time error naming its path.
class line_output {
public:
    virtual ~line_output() = default;
    virtual void format(seed_line& line, const line_info& info) = 0;
    virtual void emit(const seed_line& line, const line_info& info) = 0;
    virtual void close() = 0;
    // The files this output writes (the points file first).
    virtual std::vector<std::string> paths() const = 0;
};

struct output_options {
    output_format format = output_format::text;
    bool frame_columns = false;  // the geophysical footpoint coordinates (csv, vtk)
    int first_unit = 40;         // numbered channels used: first_unit and first_unit + 1
    // What the output says of the grid (vtk: FieldData; netcdf: global attributes): pairs of name
    // and text, e.g. instant, frame, grid_name, interpolation, internal_model.
    std::vector<std::pair<std::string, std::string>> metadata;
};

// The netCDF output of the lines (lines_netcdf.cpp): the points as a contiguous ragged array of
// trajectories, one per line, and the per-line table, under a temporary name until complete.
std::unique_ptr<line_output> open_netcdf_line_output(const std::string& path, const output_options& options);

// Opens the output at `path`: text, the run's field-line file; csv, the points table at `path` and
// the lines table beside it (see companion_path); vtk, a .vtp file.
std::unique_ptr<line_output> open_line_output(const std::string& path, const output_options& options);

// The lines table of a CSV points table: "x.csv" gives "x.lines.csv", any other name gets
// ".lines.csv" appended.
std::string companion_path(const std::string& path);

}  // namespace norvane
