// The writers of traced lines: the run's field-line text, CSV tables, VTK XML PolyData and netCDF
// trajectories, all behind one interface (line_output).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "seed_line.h"
#include "topology.h"

namespace norvane {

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

// The per-line table of the outputs that hold arrays (VTK, netCDF): a column per quantity, a row per
// line in the order the lines are emitted.
struct line_table {
    std::vector<std::int32_t> seed, type, end_along, end_against;  // codes of line_type and half_end
    std::vector<float> seed_xyz;                                   // the seed, 3 a row
    std::vector<std::uint8_t> limit_along, limit_against;          // 1: that half stopped at the point limit
    // lat, lon, mlat, mlt, glat, glon of the along end's footpoint, then of the against end's (NaN: none)
    std::array<std::vector<float>, 12> foot;
    std::vector<float> equator, eq_b, eq_r;  // the equatorial crossing: x, y, z (3 a row), |B|, r (NaN: none)

    // Appends the row of `line`.
    void add(const seed_line& line, const line_info& info);
};
inline constexpr const char* footpoint_column_names[6] = {"lat", "lon", "mlat", "mlt", "glat", "glon"};

// Opens the output at `path`: text, the run's field-line file; csv, the points table at `path` and
// the lines table beside it (see companion_path); vtk, a .vtp file.
std::unique_ptr<line_output> open_line_output(const std::string& path, const output_options& options);

// The equatorial crossing the outputs write for a line: info.equator where the caller set it, else
// the one of the line's points alone.
equator_crossing equator_of(const seed_line& line, const line_info& info);

// The lines table of a CSV points table: "x.csv" gives "x.lines.csv", any other name gets
// ".lines.csv" appended.
std::string companion_path(const std::string& path);

}  // namespace norvane
