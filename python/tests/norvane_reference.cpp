// The norvane program's own grid path, for the tests of the Python package: read_3d_grid and
// alloc_grid1d into the process-wide grid store, then give_model_b one point at a time.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <string>

#include "read_3d_grid.h"

namespace py = pybind11;

PYBIND11_MODULE(_norvane_reference, m) {
    // Loads a grid file as the run does (its console lines go to standard output).
    m.def("load", [](const std::string& path, float rint) {
        norvane::reset_grid_store_for_tests();
        norvane::read_3d_grid(1, path);
        norvane::alloc_grid1d();
        norvane::rweigh.rint = rint;
    });
    // The field at one point as the run evaluates it: components (given 0 before the call) and iout.
    m.def("field", [](float x, float y, float z) {
        float vx = 0.0f, vy = 0.0f, vz = 0.0f;
        std::int32_t iout = 0;
        norvane::give_model_b(x, y, z, vx, vy, vz, iout);
        return py::make_tuple(std::array<float, 3>{vx, vy, vz}, iout);
    });
}
