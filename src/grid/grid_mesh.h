// The geometry behind a grid that is neither the even cube nor rectilinear axes: a mesh that locates
// a point and gives the nodes and weights of its interpolation stencil. The grid record keeps the
// node values (its arrays, in the mesh's node order); the mesh keeps where the nodes are. The
// tracer, the field source and the maps see only the record and its field evaluation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct dim_grid_rec;

// The nodes of a point's stencil and their weights (up to 8; the weights sum to 1).
struct mesh_stencil {
    std::int32_t count = 0;
    std::array<std::size_t, 8> node{};
    std::array<double, 8> weight{};
};

// A grid geometry: where the nodes are, and which nodes with which weights give the field at a point.
// Notes:    Read-only once built; any number of threads may call it at once. The stencil of a point
//           must make the interpolation continuous across cells and reproduce a field linear in
//           x, y, z exactly (up to rounding) wherever all its nodes have data.
class grid_mesh {
public:
    virtual ~grid_mesh() = default;
    // The geometry's name as users see it ("spherical", "curvilinear").
    virtual std::string_view kind() const = 0;
    // Number of nodes (the length of the record's value arrays).
    virtual std::size_t node_count() const = 0;
    // Position of node p (offset in the value arrays), Earth radii.
    virtual void node_position(std::size_t p, double& x, double& y, double& z) const = 0;
    // The stencil of a point; false where the point lies in no cell (outside the mesh, or NaN).
    virtual bool stencil(double x, double y, double z, mesh_stencil& s) const = 0;
};

// A structured mesh of hexahedra: nodes (i, j, k), 0 <= i < ni etc., node offset (i*nj + j)*nk + k
// (k fastest, the order of the record's arrays), each cell the trilinear image of the unit cube on
// its eight corner nodes. Optionally periodic in k (cell nk-1 joins node nk-1 to node 0). Cells may
// collapse (corners that coincide, as on a polar axis). A point is located from a first guess (an
// index of cells by position, or the axes of a spherical mesh) by walking from cell to cell,
// inverting each cell's trilinear map (Newton's method in double), to the cell whose local
// coordinates are in [0, 1]; the weights are the trilinear ones at those coordinates.
class hex_mesh final : public grid_mesh {
public:
    // A curvilinear mesh from node coordinates (ni*nj*nk each, node order as above).
    // Notes:    ni, nj >= 2; nk >= 2, or >= 3 when periodic. Smaller sizes, a node count beyond 32
    //           bits, coordinates that are not finite or arrays of the wrong length are run-time
    //           errors naming what is wrong (`what` starts the message).
    static std::shared_ptr<hex_mesh> curvilinear(std::int32_t ni, std::int32_t nj, std::int32_t nk,
                                                 std::span<const float> x, std::span<const float> y,
                                                 std::span<const float> z, bool periodic_k,
                                                 std::string_view what = "curvilinear grid");

    std::string_view kind() const override { return spherical_ ? "spherical" : "curvilinear"; }
    std::size_t node_count() const override { return x_.size(); }
    void node_position(std::size_t p, double& x, double& y, double& z) const override {
        x = static_cast<double>(x_[p]);
        y = static_cast<double>(y_[p]);
        z = static_cast<double>(z_[p]);
    }
    bool stencil(double x, double y, double z, mesh_stencil& s) const override;

    std::int32_t ni() const { return ni_; }
    std::int32_t nj() const { return nj_; }
    std::int32_t nk() const { return nk_; }
    bool periodic_k() const { return periodic_; }
    // The bounding box of the nodes: x1, x2, y1, y2, z1, z2.
    std::array<float, 6> box() const;
    // The longest edge of the cells of the layer i = 0 (the innermost shell of a spherical mesh).
    float first_layer_edge() const;

    // The node axes of a spherical mesh (r, colatitude and longitude, radians; the colatitude with
    // the pole rows the mesh added); empty for a curvilinear one.
    const std::vector<double>& r_axis() const { return r_; }
    const std::vector<double>& theta_axis() const { return theta_; }
    const std::vector<double>& phi_axis() const { return phi_; }
    // The pole rows the mesh added (the first and the last row of nodes along j).
    bool north_row() const { return north_; }
    bool south_row() const { return south_; }

private:
    friend struct spherical_builder;
    std::size_t offset(std::int32_t i, std::int32_t j, std::int32_t k) const {
        return (static_cast<std::size_t>(i) * static_cast<std::size_t>(nj_) + static_cast<std::size_t>(j)) *
                   static_cast<std::size_t>(nk_) +
               static_cast<std::size_t>(k);
    }
    std::int32_t cells_k() const { return periodic_ ? nk_ : nk_ - 1; }
    // First cell to walk from, and the local coordinates to start the inversion from there.
    void guess(double x, double y, double z, std::int32_t& i, std::int32_t& j, std::int32_t& k, double xi[3]) const;
    void build_index();

    std::int32_t ni_ = 0, nj_ = 0, nk_ = 0;
    bool periodic_ = false;
    std::vector<float> x_, y_, z_;
    // The index of cells by position: the box cut into bins, each holding a cell near it.
    std::array<double, 3> lo_{}, scale_{};
    std::array<std::int32_t, 3> bins_{};
    std::vector<std::int32_t> bin_cell_;
    // Spherical meshes: the axes the first guess is taken from.
    bool spherical_ = false;
    std::vector<double> r_, theta_, phi_;
    bool north_ = false, south_ = false;
};

// What the field components of a spherical grid are.
enum class spherical_components {
    cartesian,  // bx, by, bz along the grid's x, y, z
    spherical   // b_r, b_theta, b_phi along the local unit vectors
};

// Builds a spherical grid into `g` (whose arrays must not exist yet): nodes at radius r[i],
// colatitude theta[j] and longitude phi[k] (radians), node (i, j, k) at x = r sin(theta) cos(phi),
// y = r sin(theta) sin(phi), z = r cos(theta); values b1, b2, b3 (nr*ntheta*nphi each, k fastest)
// in the components said, made Cartesian at each node before they are interpolated; nval the
// counts (0: no data; empty: all data).
// Notes:    r positive, strictly increasing, at least 2 nodes; theta strictly increasing within
//           [0, pi], at least 2; phi strictly increasing, at least 3, spanning less than a full
//           turn. With `periodic` the longitudes close the circle (the last cell joins the last
//           longitude to the first plus a turn); without, the field ends at the first and last.
//           Where the first colatitude is above 0 (or the last below pi) and the longitudes are
//           periodic, the mesh adds a row of nodes on the axis at each open pole: at radius i, the
//           mean of the positions of the ring of nodes nearest the pole, holding the mean of their
//           values (no data if any of them has none), so that the cells around the axis collapse to
//           wedges and the field is continuous across the pole and exact for a linear field. The
//           record then has ntheta + 1 or + 2 rows (ny), the pole rows first and last.
//           Errors: run-time errors naming the axis, the index and the value, or the array.
void build_spherical_grid(dim_grid_rec& g, std::span<const double> r, std::span<const double> theta,
                          std::span<const double> phi, std::span<const float> b1, std::span<const float> b2,
                          std::span<const float> b3, std::span<const std::int32_t> nval, spherical_components comp,
                          bool periodic = true, std::string_view what = "spherical grid");

// Builds a curvilinear grid into `g` (arrays not existing yet): node coordinates x, y, z and
// values bx, by, bz (ni*nj*nk each, k fastest), counts nval (empty: all data); see hex_mesh.
void build_curvilinear_grid(dim_grid_rec& g, std::int32_t ni, std::int32_t nj, std::int32_t nk,
                            std::span<const float> x, std::span<const float> y, std::span<const float> z,
                            std::span<const float> bx, std::span<const float> by, std::span<const float> bz,
                            std::span<const std::int32_t> nval, bool periodic_k,
                            std::string_view what = "curvilinear grid");

// The field at a point of a grid with a mesh: the stencil's weighted values, nodes without data left
// out as the trilinear interpolation leaves them out (the weights of those with data renormalised;
// iout = 1 where their weights sum to no more than 0, or the point lies in no cell). Weights and
// sums in double, rounded once to float.
void give_model_b_mesh(const dim_grid_rec& g, float x, float y, float z, float& vx, float& vy, float& vz,
                       std::int32_t& iout);

// For the builders of mesh grids: the record's value arrays for n nodes from the values given (nval
// empty: every node has data; arrays of another length are run-time errors naming them after `w`),
// and a node axis of n entries (the values given, or the indices 0, 1, ... where none are given).
void fill_values(dim_grid_rec& g, std::size_t n, std::span<const float> bx, std::span<const float> by,
                 std::span<const float> bz, std::span<const std::int32_t> nval, const std::string& w);
void axis_array(std::unique_ptr<float[]>& dst, std::int32_t n, const std::vector<double>& values);

// Whether a point lies in no cell of the grid's mesh (the mesh's counterpart of outside the box).
bool outside_mesh(const dim_grid_rec& g, float x, float y, float z);

}  // namespace norvane
