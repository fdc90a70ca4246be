// An outside program on the installed engine: a grid made from arrays (a uniform field along -z),
// the field at a point, and one field line traced against the field until it leaves the grid.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <norvane/field_grid.h>
#include <norvane/field_tracer.h>

int main() {
    const std::int32_t n = 40;
    const std::size_t nodes = static_cast<std::size_t>(n) * n * n;
    const std::vector<float> zero(nodes, 0.0f), down(nodes, -20.0f);
    const std::vector<std::int32_t> count(nodes, 1);
    const norvane::field_grid grid = norvane::field_grid::from_arrays(n, n, n, zero, zero, down, zero, count);

    float bx = 0, by = 0, bz = 0;
    std::int32_t iout = 0;
    grid.give_model_b(3.0f, 0.0f, 0.0f, bx, by, bz, iout);

    norvane::field_tracer tracer(grid.store(), grid.rint(), norvane::field_interpolation::trilinear);
    float last_z = 0.0f;
    const std::int32_t points =
        tracer.trace(3.0f, 0.0f, 0.0f, 1.0f, 1.0f, 999, [&](std::int32_t, float, float, float z) { last_z = z; });
    std::printf("field %.1f %.1f %.1f iout %d\n", static_cast<double>(bx), static_cast<double>(by),
                static_cast<double>(bz), static_cast<int>(iout));
    std::printf("line %d points, last z %.0f\n", static_cast<int>(points), static_cast<double>(last_z));
}
