// Grid file reader: loads the header and the node records of a grid file into the grid store.
//
// The file is read line by line from its channel, and the record reader below scans the lines
// itself, so that the 4 million records of a 160^3 grid load at disk speed. It keeps the free-format
// rules of rt::read_list exactly: a record starts on a fresh line and goes on to later lines until
// its values are filled, the rest of its last line is skipped, separators are those of
// rt::is_separator, and the tokens are checked and converted by rt::parse_integer and
// rt::parse_real. The common token (a plain decimal number followed by a separator) is converted in
// one pass; every other token goes through the full rules.

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "read_3d_grid.h"
#include "runtime.h"

namespace norvane {

namespace {

using rt::is_separator;
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Progress of the last read_record: values stored, and whether any line was read at all.
struct record_progress {
    int items_read = 0;
    bool any_line = false;
};

// Exact powers of ten in double: 10^0 .. 10^22.
constexpr double pow10_exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Quick conversion of a plain decimal number -?digits[.digits][(e|E)[+-]digits] (or with the point
// first) ending at a separator or at `e`. Returns false, having changed nothing, for any other
// token or whenever it cannot be sure of the correctly rounded float; then std::from_chars decides.
//
// With at most 19 digits, a mantissa w < 2^53 and a power 10^q with |q| <= 22, d = w * 10^q (or
// w / 10^-q) is one correctly rounded double operation. Rounding d to float gives the float
// nearest to the decimal value unless d is itself halfway between two floats (a halfway point
// strictly between the decimal value and d would be a nearer double than d), and those ties are
// left to std::from_chars. d lies between 1e-22 and 1e38: a normal float, so halfway points are
// exactly the doubles whose 29 low significand bits are 1 followed by zeros.
inline bool quick_real(const char*& pp, const char* e, float& out) {
    const char* p = pp;
    const bool neg = *p == '-';
    if (neg) ++p;
    std::uint64_t w = 0;
    int ndig = 0;
    int frac = 0;
    const char* const digits_start = p;
    while (p < e && is_digit(*p)) {
        w = w * 10 + static_cast<std::uint64_t>(*p - '0');
        ++ndig;
        ++p;
    }
    const bool int_digits = p != digits_start;
    if (p < e && *p == '.') {
        ++p;
        const char* const frac_start = p;
        while (p < e && is_digit(*p)) {
            w = w * 10 + static_cast<std::uint64_t>(*p - '0');
            ++ndig;
            ++p;
        }
        frac = static_cast<int>(p - frac_start);
        if (!int_digits && frac == 0) return false;
    } else if (!int_digits) {
        return false;
    }
    int q = -frac;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        bool eneg = false;
        if (p < e && (*p == '+' || *p == '-')) {
            eneg = *p == '-';
            ++p;
        }
        const char* const exp_start = p;
        int ev = 0;
        while (p < e && is_digit(*p) && p - exp_start < 4) {
            ev = ev * 10 + (*p - '0');
            ++p;
        }
        if (p == exp_start) return false;
        q += eneg ? -ev : ev;
    }
    if (p < e && !is_separator(*p)) return false;
    if (ndig > 19) return false;
    float v;
    if (w == 0) {
        v = 0.0f;
    } else {
        if (w >= (std::uint64_t{1} << 53) || q < -22 || q > 22) return false;
        const double d = q < 0 ? static_cast<double>(w) / pow10_exact[-q] : static_cast<double>(w) * pow10_exact[q];
        if ((std::bit_cast<std::uint64_t>(d) & 0x1FFFFFFFu) == 0x10000000u) return false;
        v = static_cast<float>(d);
    }
    out = neg ? -v : v;
    pp = p;
    return true;
}

// One free-format record: `nreal` reals into *reals[0..nreal-1], then `nint` integers into
// *ints[0..nint-1], each stored as soon as it is read. Returns the status of the read.
//
// A token that starts like a plain decimal number ("-" or nothing, then a digit or a point) and
// that quick_real or std::from_chars reads up to a separator or the line end has the same value
// under the full rules (no '+', no D exponent, no other character in it), so it is taken at once;
// any other token is cut at the next separator and checked by the full rules.
int read_record(std::int32_t unit, record_progress& in, float* const* reals, int nreal, std::int32_t* const* ints,
                int nint) {
    std::string_view line;
    const char* p = nullptr;  // next character of the line
    const char* e = nullptr;  // end of the line
    bool have_line = false;
    const int nitem = nreal + nint;
    in.items_read = 0;
    for (int item = 0; item < nitem; in.items_read = ++item) {
        // Start of the next value, going on to later lines as needed.
        for (;;) {
            if (have_line) {
                while (p < e && is_separator(*p)) ++p;
                if (p < e) break;
            }
            const int st = rt::next_line(unit, line);
            if (st != rt::iostat_ok) return st;
            have_line = true;
            in.any_line = true;
            p = line.data();
            e = p + line.size();
        }
        const char c0 = *p;
        const bool plain_start =
            is_digit(c0) || c0 == '.' || (c0 == '-' && p + 1 < e && (is_digit(p[1]) || p[1] == '.'));
        if (item < nreal) {
            float v;
            if (plain_start) {
                if (quick_real(p, e, v)) {
                    *reals[item] = v;
                    continue;
                }
                const auto res = std::from_chars(p, e, v, std::chars_format::general);
                if (res.ec == std::errc() && (res.ptr == e || is_separator(*res.ptr))) {
                    *reals[item] = v;
                    p = res.ptr;
                    continue;
                }
            }
            const char* t = p;
            while (t < e && !is_separator(*t)) ++t;
            if (!rt::parse_real(std::string_view(p, static_cast<std::size_t>(t - p)), v)) return rt::iostat_bad_real;
            *reals[item] = v;
            p = t;
        } else {
            std::int32_t v;
            if (plain_start && c0 != '.') {
                const auto res = std::from_chars(p, e, v);
                if (res.ec == std::errc() && (res.ptr == e || is_separator(*res.ptr))) {
                    *ints[item - nreal] = v;
                    p = res.ptr;
                    continue;
                }
            }
            const char* t = p;
            while (t < e && !is_separator(*t)) ++t;
            if (!rt::parse_integer(std::string_view(p, static_cast<std::size_t>(t - p)), v)) return rt::iostat_bad_integer;
            *ints[item - nreal] = v;
            p = t;
        }
    }
    return rt::iostat_ok;
}

[[noreturn]] void grid_file_error(std::string_view path, std::string_view problem) {
    std::string what = "grid file ";
    what.append(path);
    what.append(": ");
    what.append(problem);
    rt::runtime_error(what);
}

}  // namespace

// Loads a grid file into the grid store, with its console progress.
// Given:    ifc        number of the input channel (the run passes 1); closed first if open
//           grid_name  path of the grid file; trailing blanks are not part of it
// Returned: (dim_grid) x1..z2 = -20 and 20, nx, ny, nz, nbvec, dx, dy, dz, and the arrays nval,
//           grid_vx, grid_vy, grid_vz, grid_v0 (and gri_div, gri_dsc, gri_abj when nbvec = 7),
//           created once, set to 0 and filled from the node records (i slowest, k fastest)
// Notes:    Console: 32 dashes; "reading " and the path; the header line; an empty line; the
//           "reading..." line; a progress line before every slab that reaches a new 25th of nx;
//           "read !!!     100 %" however the loading ended; an empty line; the path with nvt and
//           ntot; 53 dashes. A record that cannot be read writes "iosta2=" with its status (see
//           rt::iostat_*) and "record #" with the number of records read before it, and loading
//           stops with what was read. A file that ends early stops loading silently on standard
//           output, then a warning on standard error gives the number of records read and
//           expected. A missing, unreadable or empty file, a header that is not four integers,
//           nx, ny or nz below 1, or nx*ny*nz beyond 32 bits end the run with a run-time error
//           naming the file; nbvec other than 4 or 7 stops it with "nbvec only 4 or 7" (status 1)
//           after the header line. nvt, the sum of the counts, is summed in 64 bits so that it
//           is shown exactly. The channel is closed on return.
void read_3d_grid(std::int32_t ifc, std::string_view grid_name) {
    load_grid_file(dim_grid, ifc, grid_name, grid_load_options{});
}

// Loads a grid file into a grid record of the caller's (see read_3d_grid above); the options
// select the console lines and the warnings.
grid_load_report load_grid_file(dim_grid_rec& g, std::int32_t ifc, std::string_view grid_name,
                                const grid_load_options& options) {
    grid_load_report report;
    g.x1 = -20.0f;
    g.y1 = -20.0f;
    g.z1 = -20.0f;
    g.x2 = 20.0f;
    g.y2 = 20.0f;
    g.z2 = 20.0f;

    const std::string path(rt::trim(grid_name));
    if (options.console) rt::write_list(6, {"--------------------------------"});
    const std::string reading_line = "reading " + path;
    if (options.console) rt::write_list(6, {std::string_view(reading_line)});

    if (const int err = rt::open_in(ifc, path); err != 0) {
        grid_file_error(path, std::string("cannot be opened: ") + std::strerror(err));
    }
    // The channel is closed on every way out of the reader, a stop that throws included.
    struct channel_closer {
        std::int32_t unit;
        ~channel_closer() { rt::close(unit); }
    } closer{ifc};
    record_progress in;

    // Header record.
    std::int32_t hdr[4] = {0, 0, 0, 0};
    std::int32_t* const hdr_items[4] = {&hdr[0], &hdr[1], &hdr[2], &hdr[3]};
    const int hst = read_record(ifc, in, nullptr, 0, hdr_items, 4);
    if (hst == rt::iostat_io_error) {
        grid_file_error(path, std::string("cannot be read: ") + std::strerror(errno));
    }
    if (hst == rt::iostat_end) {
        if (!in.any_line) grid_file_error(path, "the file is empty: no header record nx, ny, nz, nbvec");
        if (in.items_read == 0) grid_file_error(path, "the file holds no value: no header record nx, ny, nz, nbvec");
        grid_file_error(path, "the file ends inside the header record: " + std::to_string(in.items_read) +
                                  " of the four integers nx, ny, nz, nbvec");
    }
    if (hst != rt::iostat_ok) {
        grid_file_error(path, "the header record is not four integers nx, ny, nz, nbvec (" +
                                  std::string(rt::iostat_message(hst)) + ")");
    }
    g.nx = hdr[0];
    g.ny = hdr[1];
    g.nz = hdr[2];
    g.nbvec = hdr[3];
    if (g.nx < 1 || g.ny < 1 || g.nz < 1) {
        grid_file_error(path, "header nx, ny, nz = " + std::to_string(g.nx) + " " + std::to_string(g.ny) + " " +
                                  std::to_string(g.nz) + ": each must be at least 1");
    }
    const std::int64_t nnodes64 = std::int64_t{g.nx} * std::int64_t{g.ny} * std::int64_t{g.nz};
    if (nnodes64 > std::numeric_limits<std::int32_t>::max()) {
        grid_file_error(path, "header nx, ny, nz = " + std::to_string(g.nx) + " " + std::to_string(g.ny) + " " +
                                  std::to_string(g.nz) + ": " + std::to_string(nnodes64) +
                                  " nodes, more than a 32-bit integer holds");
    }
    const std::int32_t nnodes = static_cast<std::int32_t>(nnodes64);

    if (options.console) rt::write_list(6, {"nx,ny,nz,nbvec=", g.nx, g.ny, g.nz, g.nbvec, " ie ntot=", nnodes});
    if (g.nbvec != 4 && g.nbvec != 7) rt::refuse("nbvec only 4 or 7");

    g.dx = (g.x2 - g.x1) / static_cast<float>(g.nx);
    g.dy = (g.y2 - g.y1) / static_cast<float>(g.ny);
    g.dz = (g.z2 - g.z1) / static_cast<float>(g.nz);

    const std::size_t n = static_cast<std::size_t>(nnodes);
    rt::create_array(g.nval, n, "nval");
    rt::create_array(g.grid_vx, n, "grid_vx");
    rt::create_array(g.grid_vy, n, "grid_vy");
    rt::create_array(g.grid_vz, n, "grid_vz");
    rt::create_array(g.grid_v0, n, "grid_v0");
    if (g.nbvec == 7) {
        rt::create_array(g.gri_div, n, "gri_div");
        rt::create_array(g.gri_dsc, n, "gri_dsc");
        rt::create_array(g.gri_abj, n, "gri_abj");
    }

    std::int32_t ntot = 0;
    std::int64_t nvt = 0;
    std::int32_t ipcp = 0;
    bool ended_early = false;
    if (options.console) rt::write_record(6, "");
    if (options.console) rt::write_formatted(6, "(\"reading...  \",i9,\" points\")", {nnodes});

    float* const vx = g.grid_vx.get();
    float* const vy = g.grid_vy.get();
    float* const vz = g.grid_vz.get();
    float* const v0 = g.grid_v0.get();
    float* const vdiv = g.gri_div.get();
    float* const vdsc = g.gri_dsc.get();
    float* const vabj = g.gri_abj.get();
    std::int32_t* const cnt = g.nval.get();
    const int nreal = g.nbvec;
    const std::size_t per_slab = static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);

    // Node records in file order, i slowest and k fastest: the memory order of the arrays.
    std::size_t idx = 0;
    for (std::int32_t i = 1; i <= g.nx; ++i) {
        const std::int32_t ipc = static_cast<std::int32_t>((static_cast<float>(i) * 25.0f) / static_cast<float>(g.nx));
        if (ipc != ipcp) {
            if (options.console) rt::write_formatted(6, "(\"reading...  \",i3,\" %\")", {4 * ipc});
            ipcp = ipc;
        }
        const std::size_t slab_end = idx + per_slab;
        for (; idx < slab_end; ++idx) {
            float* const reals[7] = {vx + idx, vy + idx, vz + idx, v0 + idx,
                                     nreal == 7 ? vdiv + idx : nullptr, nreal == 7 ? vdsc + idx : nullptr,
                                     nreal == 7 ? vabj + idx : nullptr};
            std::int32_t* const ints[1] = {cnt + idx};
            const int iosta2 = read_record(ifc, in, reals, nreal, ints, 1);
            if (iosta2 == rt::iostat_end) {
                ended_early = true;
                goto loaded;
            }
            if (iosta2 != rt::iostat_ok) {
                report.end = grid_load_end::unreadable_record;
                report.iosta2 = iosta2;
                if (options.console) rt::write_list(6, {"iosta2=", iosta2});
                if (options.console) rt::write_list(6, {"record #", ntot, " cannot be read"});
                goto loaded;
            }
            ++ntot;
            nvt += cnt[idx];
        }
    }
loaded:
    if (options.console) rt::write_formatted(6, "(\"read !!!     \",i3,\" %\")", {100});
    if (options.console) rt::write_record(6, "");
    rt::close(ifc);
    if (options.console) rt::write_list(6, {std::string_view(path), " read, nvt,ntot=", nvt, ntot});
    if (options.console) rt::write_list(6, {"-----------------------------------------------------"});
    report.nnodes = nnodes;
    report.ntot = ntot;
    report.nvt = nvt;
    if (ended_early) report.end = grid_load_end::ended_early;
    if (ended_early && options.warnings) {
        // The "read !!! 100 %" line above does not tell a short file from a complete one.
        rt::flush_all();
        const std::string warning = "Warning: grid file " + path + " ended early: " + std::to_string(ntot) + " of " +
                                    std::to_string(nnodes) +
                                    " node records read; the nodes not read have no data (count 0)\n";
        std::fputs(warning.c_str(), stderr);
        std::fflush(stderr);
    }
    return report;
}

}  // namespace norvane
