// What the parts of the _norvane module (_norvane.cpp, _maps.cpp, _physics.cpp) give each other.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>

#include "field_source.h"
#include "internal_setup.h"
#include "model_sources.h"
#include "progress_counter.h"
#include "read_3d_grid.h"

namespace norvane_python {

// Runs work(cancelled) with the GIL released while this thread checks Python's signals and reports
// `progress` (_norvane.cpp).
void run_interruptible_work(const std::function<void(const std::function<bool()>&)>& work,
                            progress_counter* progress = nullptr);

// The field of a grid with the internal model of a checked request, as grid.trace makes it, kept in
// `sources` (_norvane.cpp); nothing where the request asks for no model.
std::shared_ptr<const norvane::field_source> model_source(model_sources& sources, const norvane::dim_grid_rec& rec,
                                                          const std::string& path, float rint,
                                                          norvane::field_interpolation interpolation,
                                                          const norvane::internal_request& request);

// The maps (_maps.cpp) and the line physics (_physics.cpp) of a Grid object, given its grid record and
// its kept fields.
void add_maps(pybind11::module_& m, const std::function<const norvane::dim_grid_rec&(pybind11::handle)>& grid_of,
              const std::function<model_sources&(pybind11::handle)>& sources_of);
void add_physics(pybind11::module_& m, const std::function<const norvane::dim_grid_rec&(pybind11::handle)>& grid_of,
                 const std::function<model_sources&(pybind11::handle)>& sources_of);

}  // namespace norvane_python
