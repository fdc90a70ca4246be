// The output's format from its file name, for norvane-trace and its map commands: a name ending
// .csv is CSV, .nc netCDF, .vtp or .pvd VTK; --format, where given, must not say otherwise.
#pragma once

#include <filesystem>
#include <string>

namespace norvane {

// The format an output path's extension names ("csv", "netcdf", "vtk"), "" for any other.
inline std::string format_of_extension(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".csv") return "csv";
    if (ext == ".nc") return "netcdf";
    if (ext == ".vtp" || ext == ".pvd") return "vtk";
    return "";
}

// Why --format `given` cannot write `path` ("" where it can: no --format, or an extension that
// names no format or the same one).
inline std::string format_conflict(const std::string& path, const std::string& given) {
    const std::string named = format_of_extension(path);
    if (given.empty() || named.empty() || named == given) return "";
    return "--format " + given + " contradicts the output \"" + path + "\" (its extension says " + named +
           "); give one or the other";
}

}  // namespace norvane
