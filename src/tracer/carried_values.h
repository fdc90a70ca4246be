// Values carried along a line: a scalar variable of a grid (v0 of every grid; div, dsc and abj of a
// grid of 7 values a node) interpolated trilinearly at points, and its integral along a tight line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "invariants.h"
#include "read_3d_grid.h"

namespace norvane {

// The names of the scalar variables a grid holds: "v0", and "div", "dsc", "abj" for nbvec = 7.
std::vector<std::string> carried_variable_names(const dim_grid_rec& grid);

// One scalar variable of a grid as a value that owns its copy (a grid record whose x component is
// the variable: 16 bytes a node), interpolated trilinearly between the nodes with data around a
// point (the field's node cell and no-data rule).
class carried_variable {
public:
    // `name` one of carried_variable_names(grid); anything else is a run-time error naming it and
    // the names there are.
    carried_variable(const dim_grid_rec& grid, const std::string& name);
    const std::string& name() const { return name_; }
    // The value at a point: false where the grid has no data around it (value untouched).
    bool at(const double p[3], double& value) const;

private:
    std::string name_;
    std::unique_ptr<dim_grid_rec> rec_;
};

// The integral of the variable along a tight line between its ends (Gauss-Legendre, 3 nodes a
// sample interval on the line's curve), in its unit times Earth radii; NaN where a node of the
// quadrature has no data or the line has fewer than 2 samples.
double integral_along(const tight_line& line, const carried_variable& v);

}  // namespace norvane
