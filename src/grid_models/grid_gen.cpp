// Grid file generator: analytic field models written as grid files.
#include "grid_gen.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

namespace {

constexpr double dipole_equator_nT = 30000.0;  // dipole field on the equator at 1 Earth radius
// make_grid passes the same faces to field_grid as literals (-20 and 20), so a change here or to
// cube_size_re must be made there too.
constexpr double cube_low_re = -20.0;          // faces of the cube, Earth radii
constexpr double cube_size_re = 40.0;
constexpr double rad_per_deg = std::numbers::pi / 180.0;
constexpr double origin_eps_re = 1e-9;  // a node this close to the origin has no field

// Well-mixed 64-bit hash (splitmix64 finaliser): a random draw per node, independent of order.
std::uint64_t mix64(std::uint64_t z) {
    // The addition keeps an input of 0 from coming out as 0, which the shifts and multiplications
    // alone would do. Unsigned overflow wraps, so the result is well defined.
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Centre of cell i, counted from 1. With n = 160 the cells are 0.25 wide and the nodes run from
// -19.875 to 19.875. An odd n puts a node at exactly 0 (n = 5, i = 3: -20 + 2.5 * 8), which is
// when the origin test matters.
double node_position(std::int32_t i, std::int32_t n) {
    return cube_low_re + (static_cast<double>(i) - 0.5) * cube_size_re / static_cast<double>(n);
}

// ln cosh(u) without overflow for large |u|.
double log_cosh(double u) {
    const double a = std::fabs(u);
    // Uses cosh(u) = exp(a) (1 + exp(-2a)) / 2 with a = |u|: u = 1000 gives about 999.307, where
    // cosh itself would overflow.
    return a + std::log1p(std::exp(-2.0 * a)) - std::numbers::ln2;
}

double sech2(double u) {
    // For large |u| the cosh or its square becomes infinite and the quotient 0, which is the
    // correct limit.
    const double c = std::cosh(u);
    return 1.0 / (c * c);
}

// The ring current's field (or its curl) at p, the axis n through the origin.
void ring_field(const ring_current& ring, const double n[3], const double p[3], double b[3], bool curl) {
    // Splits p into its height along the axis and the part q across it. This holds only for a unit
    // vector n, as grid_dipole_axis delivers.
    const double zp = p[0] * n[0] + p[1] * n[1] + p[2] * n[2];
    const double q[3] = {p[0] - zp * n[0], p[1] - zp * n[1], p[2] - zp * n[2]};  // rho times the unit rho
    const double rho2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    const double a = ring.scale_re, c = ring.center_nT;
    // At least a squared, so the divisions below need no special case at the origin as long as the
    // scale is not 0.
    const double d = rho2 + zp * zp + a * a;
    const double a3 = a * a * a;
    if (curl) {
        // 7.5 C a^5 rho / D^(7/2) along the unit phi = n x (rho unit): n x q carries the rho.
        const double s = 7.5 * c * a3 * a * a / (d * d * d * std::sqrt(d));
        // On the axis q is 0 and so is the curl; no azimuthal direction has to be defined there.
        b[0] = s * (n[1] * q[2] - n[2] * q[1]);
        b[1] = s * (n[2] * q[0] - n[0] * q[2]);
        b[2] = s * (n[0] * q[1] - n[1] * q[0]);
        return;
    }
    const double d52 = d * d * std::sqrt(d);
    const double brho_over_rho = 1.5 * c * a3 * zp / d52;  // B_rho / rho: q carries the rho
    // At the centre rho and zp are 0 and d52 is a^5, so bz reduces to c, the field center_nT
    // names.
    const double bz = c * a3 * (zp * zp + a * a - 0.5 * rho2) / d52;
    for (int i = 0; i < 3; ++i) b[i] = brho_over_rho * q[i] + bz * n[i];
}

void tail_field(const tail_sheet& t, const double p[3], double b[3], bool curl) {
    // The hinge factor f falls from 1 far down the tail to 0 on the day side. f1 is its derivative
    // in x, hence the division by the width: at the hinge with width 5 it is -0.1.
    const double ux = (p[0] - t.hinge_x_re) / t.hinge_width_re;
    const double f = 0.5 * (1.0 - std::tanh(ux));
    const double f1 = -0.5 * sech2(ux) / t.hinge_width_re;
    const double z = p[2], d = t.half_thickness_re, h = t.lobe_height_re, e = t.lobe_edge_re;
    // With the default sizes g is about 0.99 at z = 5, inside the lobe, and tends to 0 far above
    // it, where the edge terms cancel the sheet term.
    const double g = std::tanh(z / d) - 0.5 * (std::tanh((z - h) / e) + std::tanh((z + h) / e));
    // G(z) = d ln cosh(z/d) - (e/2) (ln cosh((z-h)/e) + ln cosh((z+h)/e)) + e ln cosh(h/e), G(0) = 0.
    const double big_g = d * log_cosh(z / d) - 0.5 * e * (log_cosh((z - h) / e) + log_cosh((z + h) / e)) +
                         e * log_cosh(h / e);
    b[1] = 0.0;
    if (curl) {
        // f2 is the second derivative of f in x and g1 the derivative of g in z. Both must follow
        // any change to f or g, or the curl no longer belongs to the field.
        const double f2 = sech2(ux) * std::tanh(ux) / (t.hinge_width_re * t.hinge_width_re);
        const double g1 = sech2(z / d) / d - 0.5 * (sech2((z - h) / e) + sech2((z + h) / e)) / e;
        b[0] = b[2] = 0.0;
        b[1] = t.lobe_nT * (f * g1 + f2 * big_g);
        return;
    }
    b[0] = t.lobe_nT * f * g;
    // The minus sign and big_g, the integral of g, make dBz/dz cancel dBx/dx; altering only one
    // component would break the zero divergence.
    b[2] = -t.lobe_nT * f1 * big_g;
}

}  // namespace

// The tilt counts only for the two turned models and is ignored for the others. A tilt of 90
// degrees gives (1, 0, 0).
void grid_dipole_axis(const grid_gen_options& opt, double axis[3]) {
    const bool turned = opt.model == grid_model::tilted_dipole || opt.model == grid_model::composite;
    const double tilt = turned ? opt.tilt_deg * rad_per_deg : 0.0;
    axis[0] = std::sin(tilt);
    axis[1] = 0.0;
    axis[2] = std::cos(tilt);
}

// Takes a single part, not a sum of bits. The dipole and the ring follow the tilted axis, while
// the uniform field and the tail stay fixed to the grid's axes.
void grid_part_field(const grid_gen_options& opt, grid_part part, const double p[3], double b_nT[3]) {
    double n[3];
    grid_dipole_axis(opt, n);
    b_nT[0] = b_nT[1] = b_nT[2] = 0.0;
    switch (part) {
        case part_dipole: {
            const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
            const double r = std::sqrt(r2);
            if (r < origin_eps_re) return;
            // B = B0 (3 (m.u) u - m) / r^3 with m = -n: B0 northward on the equator at r = 1.
            const double u[3] = {p[0] / r, p[1] / r, p[2] / r};
            // Untilted, p = (2, 0, 0) gives mu = 0 and a field of b0 / 8 along +z, 3750 nT for the
            // default b0. At the pole p = (0, 0, 1) mu is -1 and the field is -2 b0 along z.
            const double mu = -(n[0] * u[0] + n[1] * u[1] + n[2] * u[2]);
            const double scale = opt.dipole_b0_nT / (r2 * r);
            for (int i = 0; i < 3; ++i) b_nT[i] = scale * (3.0 * mu * u[i] + n[i]);
            return;
        }
        case part_uniform:
            for (int i = 0; i < 3; ++i) b_nT[i] = opt.uniform_nT[i];
            return;
        case part_ring: ring_field(opt.ring, n, p, b_nT, false); return;
        case part_tail: tail_field(opt.tail, p, b_nT, false); return;
    }
}

// The ring and tail helpers compute field and curl from the same intermediate terms, chosen by the
// last argument; the other parts keep the zeros set here.
void grid_part_curl(const grid_gen_options& opt, grid_part part, const double p[3], double curl[3]) {
    double n[3];
    grid_dipole_axis(opt, n);
    curl[0] = curl[1] = curl[2] = 0.0;
    if (part == part_ring) ring_field(opt.ring, n, p, curl, true);
    if (part == part_tail) tail_field(opt.tail, p, curl, true);
}

namespace {

// Parsing, naming and the composite sum all walk this table, so a new part needs an entry here to
// be accepted, named or added. Its order is the order of the names in file names.
constexpr std::pair<grid_part, std::string_view> part_names[] = {
    {part_dipole, "dipole"}, {part_uniform, "uniform"}, {part_ring, "ring"}, {part_tail, "tail"}};

}  // namespace

// `parts` is written only on success; a rejected list leaves the caller's value as it was.
bool parse_grid_parts(std::string_view list, unsigned& parts) {
    unsigned out = 0;
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        unsigned bit = 0;
        for (const auto& [b, n] : part_names) {
            if (n == name) bit = b;
        }
        // A bit of 0 also catches an empty item, so "dipole,,ring" and a trailing comma are
        // refused.
        if (bit == 0 || (out & bit) != 0) return false;
        out |= bit;
        // Must come before the prefix is removed: npos + 1 wraps to 0, and the last name would be
        // read again as a repeat.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    parts = out;
    return true;
}

// Bits 1 and 4 give "dipole-ring"; no bits give an empty text. The '-' form is for file names and
// is not what parse_grid_parts splits on.
std::string grid_parts_name(unsigned parts) {
    std::string s;
    for (const auto& [b, n] : part_names) {
        if ((parts & b) == 0) continue;
        if (!s.empty()) s += '-';
        s += n;
    }
    return s;
}

void grid_model_field(const grid_gen_options& opt, double x, double y, double z, double b_nT[3]) {
    if (opt.model == grid_model::composite) {
        const double p[3] = {x, y, z};
        b_nT[0] = b_nT[1] = b_nT[2] = 0.0;
        for (const auto& [part, name] : part_names) {
            if ((opt.parts & part) == 0) continue;
            double b[3];
            grid_part_field(opt, part, p, b);
            for (int i = 0; i < 3; ++i) b_nT[i] += b[i];
        }
        return;
    }
    // Unit moment m: along -z, turned in the x-z plane by the tilt (northern axis towards +x).
    const double tilt = opt.model == grid_model::tilted_dipole ? opt.tilt_deg * rad_per_deg : 0.0;
    // The moment is the negative of grid_dipole_axis's vector, so the "- m" terms below match the
    // "+ n" in grid_part_field.
    const double mx = -std::sin(tilt), my = 0.0, mz = -std::cos(tilt);
    const double r2 = x * x + y * y + z * z;
    const double r = std::sqrt(r2);
    b_nT[0] = b_nT[1] = b_nT[2] = 0.0;
    // Near the origin only the dipole is left out; dipole_uniform still adds its uniform field
    // afterwards.
    if (r >= origin_eps_re) {
        // B = B0 (3 (m.u) u - m) / r^3, u the unit position: B0 northward on the equator at r = 1.
        const double ux = x / r, uy = y / r, uz = z / r;
        const double mu = mx * ux + my * uy + mz * uz;
        const double scale = dipole_equator_nT / (r2 * r);
        b_nT[0] = scale * (3.0 * mu * ux - mx);
        b_nT[1] = scale * (3.0 * mu * uy - my);
        b_nT[2] = scale * (3.0 * mu * uz - mz);
    }
    if (opt.model == grid_model::dipole_uniform) {
        for (int c = 0; c < 3; ++c) b_nT[c] += opt.uniform_nT[c];
    }
}

// Depends only on the options and the indices, so the file writer, its partial last record and
// make_grid get the same values for a node in whatever order they ask.
grid_node_values grid_node(const grid_gen_options& opt, std::int32_t i, std::int32_t j, std::int32_t k) {
    grid_node_values out{};
    const double x = node_position(i, opt.nx), y = node_position(j, opt.ny), z = node_position(k, opt.nz);
    const double r = std::sqrt(x * x + y * y + z * z);
    // A node exactly at the hole radius keeps its data; a radius of 0 removes only a node at the
    // origin.
    bool data = r >= origin_eps_re && !(r < opt.hole_radius_re);
    if (data && opt.hole_fraction > 0) {
        // The node's offset from 0 with k fastest, as in dim_grid_rec::node: with ny = nz = 160,
        // node (1, 2, 3) has 162.
        const std::uint64_t idx =
            (static_cast<std::uint64_t>(i - 1) * static_cast<std::uint64_t>(opt.ny) + static_cast<std::uint64_t>(j - 1)) *
                static_cast<std::uint64_t>(opt.nz) +
            static_cast<std::uint64_t>(k - 1);
        // The top 53 bits scaled by 2^-53 give an exact double in [0, 1), so a fraction of 1
        // removes every node. The fraction is a chance per node, not an exact share.
        const double u = static_cast<double>(mix64(opt.seed * 0x100000001b3ULL ^ mix64(idx)) >> 11) * 0x1.0p-53;
        if (u < opt.hole_fraction) data = false;
    }
    if (!data) return out;  // no data: every value 0, count 0
    double b[3];
    grid_model_field(opt, x, y, z, b);
    out.v[0] = static_cast<float>(b[0]);
    out.v[1] = static_cast<float>(b[1]);
    out.v[2] = static_cast<float>(b[2]);
    out.v[3] = static_cast<float>(std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
    // With nbvec 5 or 6 the extra reals keep the 0 they were initialised with.
    if (opt.nbvec == 7) {
        // Stored and never used by the run: values that tell the nodes apart.
        out.v[4] = static_cast<float>(i) * 0.5f;
        out.v[5] = static_cast<float>(j) * -0.25f;
        out.v[6] = static_cast<float>(k) * 0.125f;
    }
    out.count = opt.data_count;
    return out;
}

std::string default_grid_file_name(const grid_gen_options& opt) {
    char buf[96];
    const bool composite = opt.model == grid_model::composite;
    const long tilt = opt.model == grid_model::tilted_dipole || composite ? std::lround(opt.tilt_deg) : 0L;
    // The cap keeps the tilt to two digits; the sign goes into the letter. A tilt of -12.6 rounds
    // to -13 and reads m13.
    const long atilt = std::min(std::labs(tilt), 99L);
    std::snprintf(buf, sizeof buf, "grid_Bxyz_%03d%03d%03d_%c%02ld_AKp", static_cast<int>(opt.nx),
                  static_cast<int>(opt.ny), static_cast<int>(opt.nz), tilt < 0 ? 'm' : 'p', atilt);
    std::string name = buf;
    if (composite) {
        name += "_" + grid_parts_name(opt.parts);
        if (opt.hole_radius_re > 0.0) {
            // %g drops trailing zeros: radius 3.0 gives _h3 and 2.5 gives _h2.5.
            std::snprintf(buf, sizeof buf, "_h%g", opt.hole_radius_re);
            name += buf;
        }
    }
    return name + ".dat";
}

std::string write_grid_file(const grid_gen_options& opt, const std::string& path) {
    // Checked before the file is opened, since opening empties an existing one. The upper limit
    // also keeps the value loop inside the seven elements of v.
    if (opt.nbvec < 4 || opt.nbvec > 7) return "nbvec must be 4 to 7 for the generator";
    if (opt.nx < 1 || opt.ny < 1 || opt.nz < 1) return "nx, ny and nz must be at least 1";
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) return "cannot create " + path + ": " + std::strerror(errno);

    constexpr std::size_t buf_bytes = std::size_t{4} << 20;
    constexpr std::size_t max_line = 256;
    auto buf = std::make_unique_for_overwrite<char[]>(buf_bytes);
    char* p = buf.get();
    // The buffer is tested only after a whole record, so max_line bytes stay free beyond this
    // mark. Seven reals and a count need roughly half of that; a longer record format must still
    // fit.
    char* const flush_at = buf.get() + buf_bytes - max_line;
    bool write_failed = false;
    auto flush = [&] {
        const std::size_t len = static_cast<std::size_t>(p - buf.get());
        // A failure is only remembered, so the loops run on and the file is still closed before
        // the error is returned.
        if (len > 0 && std::fwrite(buf.get(), 1, len, fp) != len) write_failed = true;
        p = buf.get();
    };
    auto put_text = [&](const char* s) {
        const std::size_t len = std::strlen(s);
        std::memcpy(p, s, len);
        p += len;
    };
    auto put_int = [&](std::int64_t v) {
        *p++ = ' ';
        p = std::to_chars(p, p + 24, v).ptr;
    };
    auto put_real = [&](float v) {
        *p++ = ' ';
        // Writes the shortest decimal that identifies the float exactly, independent of the
        // locale.
        p = std::to_chars(p, p + 32, v).ptr;
    };

    put_int(opt.nx);
    put_int(opt.ny);
    put_int(opt.nz);
    put_int(opt.nbvec);
    *p++ = '\n';

    // Widened first because the product can pass 32 bits: 2000 nodes per axis make 8e9 records.
    const std::int64_t total = std::int64_t{opt.nx} * opt.ny * opt.nz;
    // 0 writes the header alone; a negative number or one not below the total writes every record.
    const std::int64_t nwrite = opt.truncate_after >= 0 && opt.truncate_after < total ? opt.truncate_after : total;
    std::int64_t rec = 0;
    // The test on rec stands in all three loops so that a truncation ends them together.
    for (std::int32_t i = 1; i <= opt.nx && rec < nwrite; ++i) {
        for (std::int32_t j = 1; j <= opt.ny && rec < nwrite; ++j) {
            for (std::int32_t k = 1; k <= opt.nz && rec < nwrite; ++k) {
                ++rec;
                const grid_node_values nv = grid_node(opt, i, j, k);
                // rec is already counted from 1 here, so a bad_record of 0 matches nothing.
                const bool bad = rec == opt.bad_record;
                for (int c = 0; c < opt.nbvec; ++c) {
                    if (bad && opt.bad_kind == grid_bad_kind::letters && c == 2) {
                        put_text(" abc");
                    } else {
                        put_real(nv.v[c]);
                    }
                }
                if (bad && opt.bad_kind == grid_bad_kind::real_count) {
                    put_int(nv.count);
                    put_text(".0");
                } else {
                    put_int(nv.count);
                }
                *p++ = '\n';
                if (p >= flush_at) flush();
            }
        }
    }
    if (nwrite < total && opt.truncate_partial) {
        // The first two values of the next record, with no line end.
        const std::int64_t n = nwrite;
        // Turns the offset of the next record back into indices, undoing the k-fastest order: with
        // ny = nz = 10 and n = 123 this is node (2, 3, 4).
        const std::int32_t i = static_cast<std::int32_t>(n / (std::int64_t{opt.ny} * opt.nz)) + 1;
        const std::int32_t j = static_cast<std::int32_t>((n / opt.nz) % opt.ny) + 1;
        const std::int32_t k = static_cast<std::int32_t>(n % opt.nz) + 1;
        const grid_node_values nv = grid_node(opt, i, j, k);
        put_real(nv.v[0]);
        put_real(nv.v[1]);
    }
    flush();
    // Closing writes out what stdio still holds, so a full disk may show up only here.
    if (std::fclose(fp) != 0) write_failed = true;
    if (write_failed) return "cannot write " + path + ": " + std::strerror(errno);
    return "";
}

field_grid make_grid(const grid_gen_options& opt) {
    const std::size_t count =
        static_cast<std::size_t>(opt.nx) * static_cast<std::size_t>(opt.ny) * static_cast<std::size_t>(opt.nz);
    std::vector<float> v[7];
    // Without all seven reals, v[4] to v[6] stay empty and are handed over that way.
    const int nreal = opt.nbvec == 7 ? 7 : 4;
    for (int r = 0; r < nreal; ++r) v[r].resize(count);
    std::vector<std::int32_t> nval(count);
    std::size_t p = 0;
    for (std::int32_t i = 1; i <= opt.nx; ++i) {
        for (std::int32_t j = 1; j <= opt.ny; ++j) {
            // p advances with k, the innermost index, and so follows the record order of the file.
            for (std::int32_t k = 1; k <= opt.nz; ++k, ++p) {
                const grid_node_values node = grid_node(opt, i, j, k);
                for (int r = 0; r < nreal; ++r) v[r][p] = node.v[r];
                nval[p] = node.count;
            }
        }
    }
    return field_grid::from_arrays(opt.nx, opt.ny, opt.nz, v[0], v[1], v[2], v[3], nval, 1.0f, -20.0f, 20.0f, v[4],
                                   v[5], v[6]);
}

}  // namespace norvane
