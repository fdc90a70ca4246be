// What the front ends say of a grid file that was not read to its end.
#include "grid_load_text.h"

#include <cstdint>

#include "runtime.h"

namespace norvane {

std::string partial_load_text(std::string_view path, const grid_load_report& report) {
    const std::string read = std::to_string(report.ntot) + " of " + std::to_string(report.nnodes) + " node records read";
    const std::string file = "grid file " + std::string(path) + ": ";
    switch (report.end) {
        case grid_load_end::complete: return "";
        case grid_load_end::ended_early: return file + "ended early: " + read;
        default:
            return file + "node record " + std::to_string(std::int64_t{report.ntot} + 1) + " cannot be read (" +
                   std::string(rt::iostat_message(report.iosta2)) + "); " + read;
    }
}

}  // namespace norvane
