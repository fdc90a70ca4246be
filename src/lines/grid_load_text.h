// What the front ends say of a grid file that was not read to its end.
#pragma once

#include <string>
#include <string_view>

#include "read_3d_grid.h"

namespace norvane {

// "grid file PATH: ended early: N of M node records read", or "grid file PATH: node record K cannot
// be read (WHY); N of M node records read"; "" for a grid read to its end. Each front end adds how
// it goes on (a refusal that names its option, or the warning that the nodes not read have no data).
std::string partial_load_text(std::string_view path, const grid_load_report& report);

}  // namespace norvane
