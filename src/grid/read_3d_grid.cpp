// Grid file reader: loads the header and the node records of a grid file into a grid record.
//
// The file is read through a descriptor of the reader's own (not a numbered channel), so that two
// grids can load side by side. The record reader below scans the lines itself, so that the 4
// million records of a 160^3 grid load at disk speed. It keeps the free-format rules of
// rt::read_list exactly: a record starts on a fresh line and goes on to later lines until its
// values are filled, the rest of its last line is skipped, separators are those of
// rt::is_separator, and the tokens are checked and converted by rt::parse_integer and
// rt::parse_real. The common token (a plain decimal number followed by a separator) is converted in
// one pass; every other token goes through the full rules.
//
// The node records load on all cores (see load_records_parallel): chunks of whole lines are read in
// order, parsed in parallel on the guess that a record starts at each chunk's first line, and put in
// place in order; wherever the guess does not hold, the records are read one line after the other
// by the same rules as the sequential reader, which stays the reference.
//
// The pieces: grid_number_scan.h (number scanning), grid_lines.h (the file, its lines, one record),
// grid_record_loop.h (the node records' state), grid_load_sequential.cpp and grid_load_parallel.cpp
// (the two loaders of the node records).

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "engine_threads.h"
#include "grid_arrays.h"
#include "grid_lines.h"
#include "grid_record_loop.h"
#include "read_3d_grid.h"
#include "runtime.h"

namespace norvane {

using namespace grid_reading;

namespace {

[[noreturn]] void grid_file_error(std::string_view path, std::string_view problem) {
    std::string what = "grid file ";
    what.append(path);
    what.append(": ");
    what.append(problem);
    rt::runtime_error(what);
}

// Decimal digits of an unsigned 128-bit number.
std::string decimal(unsigned __int128 v) {
    char digits[40];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    return std::string(p, digits + sizeof digits);
}

}  // namespace

// Loads a grid file into the grid store, with its console progress.
// Given:    ifc        number of the input channel (the run passes 1): closed first if open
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
//           output. Either way a warning on standard error names the file and gives the number of
//           records read and expected; another one counts the records holding a value that is not
//           finite (loaded as they are) and names the first. A missing, unreadable or empty file, a
//           header that is not four integers, nx, ny or nz below 1, or nx*ny*nz beyond 32 bits end
//           the run with a run-time error naming the file; nbvec other than 4 or 7 stops it with
//           "nbvec only 4 or 7" (status 1) after the header line. nvt, the sum of the counts, is
//           summed in 64 bits so that it is shown exactly. A UTF-8 byte-order mark at the start
//           of the file is skipped. The file is read on a descriptor of the reader's own, closed on
//           return; channel ifc stays closed.
void read_3d_grid(std::int32_t ifc, std::string_view grid_name) {
    rt::close(ifc);
    load_grid_file(dim_grid, grid_name, grid_load_options{});
}

grid_load_report load_grid_file(dim_grid_rec& g, std::int32_t /*ifc*/, std::string_view grid_name,
                                const grid_load_options& options) {
    return load_grid_file(g, grid_name, options);
}

// Loads a grid file into a grid record of the caller's (see read_3d_grid above); the options
// select the console lines, the warnings and how the records are read.
grid_load_report load_grid_file(dim_grid_rec& g, std::string_view grid_name, const grid_load_options& options) {
    grid_load_report report;
    g.x1 = -20.0f;
    g.y1 = -20.0f;
    g.z1 = -20.0f;
    g.x2 = 20.0f;
    g.y2 = 20.0f;
    g.z2 = 20.0f;

    const std::string path(rt::trim(grid_name));
    if (options.console) {
        rt::write_list(6, {"--------------------------------"});
        const std::string reading_line = "reading " + path;
        rt::write_list(6, {std::string_view(reading_line)});
    }

    grid_input input;
    if (const int err = input.open(path); err != 0) {
        grid_file_error(path, std::string("cannot be opened: ") + std::strerror(err));
    }
    // The sequential reader reads the whole file through these lines, the parallel one only the
    // header.
    line_reader lines(input, options.sequential ? std::size_t{1} << 20 : std::size_t{1} << 16);
    record_progress in;

    // Header record.
    std::int32_t hdr[4] = {0, 0, 0, 0};
    std::int32_t* const hdr_items[4] = {&hdr[0], &hdr[1], &hdr[2], &hdr[3]};
    const int hst = read_record(lines, in, nullptr, 0, hdr_items, 4);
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
    const std::string sizes =
        "header nx, ny, nz = " + std::to_string(g.nx) + " " + std::to_string(g.ny) + " " + std::to_string(g.nz);
    if (g.nx < 1 || g.ny < 1 || g.nz < 1) grid_file_error(path, sizes + ": each must be at least 1");
    // The product of three 31-bit numbers fits 128 bits: no product below can wrap.
    const unsigned __int128 nnodes128 = static_cast<unsigned __int128>(static_cast<std::uint32_t>(g.nx)) *
                                        static_cast<std::uint32_t>(g.ny) * static_cast<std::uint32_t>(g.nz);
    if (nnodes128 > static_cast<unsigned __int128>(std::numeric_limits<std::int32_t>::max())) {
        grid_file_error(path, sizes + ": " + decimal(nnodes128) + " nodes, more than a 32-bit integer holds");
    }
    const std::int32_t nnodes = static_cast<std::int32_t>(nnodes128);

    if (options.console) rt::write_list(6, {"nx,ny,nz,nbvec=", g.nx, g.ny, g.nz, g.nbvec, " ie ntot=", nnodes});
    if (g.nbvec != 4 && g.nbvec != 7) rt::refuse("nbvec only 4 or 7");

    g.dx = (g.x2 - g.x1) / static_cast<float>(g.nx);
    g.dy = (g.y2 - g.y1) / static_cast<float>(g.ny);
    g.dz = (g.z2 - g.z1) / static_cast<float>(g.nz);

    // Every index of the arrays (at most nnodes - 1 < 2^31) fits size_t. The parallel loading
    // creates them without values and sets to 0 what no record gives, in parallel; the sequential
    // one sets them to 0 first.
    const std::size_t n = static_cast<std::size_t>(nnodes);
    const int threads = thread_count();
    const bool parallel = !options.sequential;
    auto create = [&](auto& array, std::string_view name) {
        if (parallel) {
            create_array_unset(array, n, name);
        } else {
            rt::create_array(array, n, name);
        }
    };
    create(g.nval, "nval");
    create(g.grid_vx, "grid_vx");
    create(g.grid_vy, "grid_vy");
    create(g.grid_vz, "grid_vz");
    create(g.grid_v0, "grid_v0");
    if (g.nbvec == 7) {
        create(g.gri_div, "gri_div");
        create(g.gri_dsc, "gri_dsc");
        create(g.gri_abj, "gri_abj");
    }

    if (options.console) {
        rt::write_record(6, "");
        rt::write_formatted(6, "(\"reading...  \",i9,\" points\")", {nnodes});
    }

    record_loop loop(g, options, n);
    if (!parallel) {
        load_records_sequential(loop, lines);
    } else {
        try {
            load_records_parallel(loop, input, lines, threads, options.chunk_bytes, options.cancelled);
        } catch (const std::bad_alloc&) {
            grid_file_error(path, "no memory for the chunks of the parallel reading");
        }
    }

    if (options.console) {
        rt::write_formatted(6, "(\"read !!!     \",i3,\" %\")", {100});
        rt::write_record(6, "");
        rt::write_list(6, {std::string_view(path), " read, nvt,ntot=", loop.nvt, loop.ntot});
        rt::write_list(6, {"-----------------------------------------------------"});
    }
    report.nnodes = nnodes;
    report.ntot = loop.ntot;
    report.nvt = loop.nvt;
    report.end = loop.end;
    report.iosta2 = loop.iosta2;
    report.nonfinite_nodes = loop.nonfinite;
    report.first_nonfinite_record = loop.first_nonfinite;
    if (options.warnings && (loop.end != grid_load_end::complete || loop.nonfinite > 0)) {
        // The "read !!! 100 %" line above does not tell a short or corrupt file from a complete one.
        std::string warning;
        if (loop.end == grid_load_end::ended_early) {
            warning = "Warning: grid file " + path + " ended early: " + std::to_string(loop.ntot) + " of " +
                      std::to_string(nnodes) + " node records read; the nodes not read have no data (count 0)\n";
        } else if (loop.end == grid_load_end::unreadable_record) {
            warning = "Warning: grid file " + path + ": node record " + std::to_string(std::int64_t{loop.ntot} + 1) +
                      " cannot be read (" + std::string(rt::iostat_message(loop.iosta2)) + "): " +
                      std::to_string(loop.ntot) + " of " + std::to_string(nnodes) +
                      " node records read; the nodes not read have no data (count 0)\n";
        }
        if (loop.nonfinite > 0) {
            warning += "Warning: grid file " + path + ": " + std::to_string(loop.nonfinite) +
                       (loop.nonfinite == 1 ? " node record holds" : " node records hold") +
                       " a value that is not finite (nan or infinity), the first is node record " +
                       std::to_string(loop.first_nonfinite) + "\n";
        }
        std::fflush(stdout);
        std::fputs(warning.c_str(), stderr);
        std::fflush(stderr);
    }
    return report;
}

}  // namespace norvane
