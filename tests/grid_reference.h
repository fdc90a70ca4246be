// Plain transcriptions of the grid reader and the field interpolation, for the tests: the reader
// reads every record through the channel layer (rt::open_in, rt::read_list) into arrays of its
// own, and the interpolation is the loop as written, one node at a time with its branch on the
// count. The library's versions must give the same arrays, console text and bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "read_3d_grid.h"
#include "runtime.h"

namespace grid_reference {

// What the reference reader loaded, and the text it would write.
struct loaded_grid {
    std::int32_t nx = 0, ny = 0, nz = 0, nbvec = 0;
    std::vector<float> vx, vy, vz, v0, div, dsc, abj;
    std::vector<std::int32_t> nval;
    std::string console;  // standard output
    std::string warning;  // standard error (the warnings of a short or corrupt file and of values not finite)
};

// Loads a grid file whose header is four integers with sizes >= 1 and nbvec 4 or 7.
inline loaded_grid load(const std::string& path, int unit) {
    loaded_grid g;
    std::string& out = g.console;
    out += rt::list_to_string({"--------------------------------"});
    const std::string reading = "reading " + path;
    out += rt::list_to_string({std::string_view(reading)});
    if (rt::open_in(unit, path) != 0) return g;
    if (rt::read_list(unit, {g.nx, g.ny, g.nz, g.nbvec}) != 0) return g;
    const std::int32_t ntotal = g.nx * g.ny * g.nz;
    out += rt::list_to_string({"nx,ny,nz,nbvec=", g.nx, g.ny, g.nz, g.nbvec, " ie ntot=", ntotal});
    const std::size_t n = static_cast<std::size_t>(ntotal);
    for (auto* v : {&g.vx, &g.vy, &g.vz, &g.v0}) v->assign(n, 0.0f);
    if (g.nbvec == 7) {
        for (auto* v : {&g.div, &g.dsc, &g.abj}) v->assign(n, 0.0f);
    }
    g.nval.assign(n, 0);
    std::int32_t ntot = 0;
    std::int64_t nvt = 0;
    std::int32_t ipcp = 0;
    bool ended = false;
    int bad_status = 0;
    std::int32_t nonfinite = 0, first_nonfinite = 0;
    out += "\n";
    out += rt::format_to_string("(\"reading...  \",i9,\" points\")", {ntotal});
    for (std::int32_t i = 1; i <= g.nx; ++i) {
        const std::int32_t ipc = static_cast<std::int32_t>((static_cast<float>(i) * 25.0f) / static_cast<float>(g.nx));
        if (ipc != ipcp) {
            out += rt::format_to_string("(\"reading...  \",i3,\" %\")", {4 * ipc});
            ipcp = ipc;
        }
        for (std::int32_t j = 1; j <= g.ny; ++j) {
            for (std::int32_t k = 1; k <= g.nz; ++k) {
                const std::size_t q =
                    (static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(g.ny) + static_cast<std::size_t>(j - 1)) *
                        static_cast<std::size_t>(g.nz) +
                    static_cast<std::size_t>(k - 1);
                const int iosta2 =
                    g.nbvec == 4
                        ? rt::read_list(unit, {g.vx[q], g.vy[q], g.vz[q], g.v0[q], g.nval[q]})
                        : rt::read_list(unit, {g.vx[q], g.vy[q], g.vz[q], g.v0[q], g.div[q], g.dsc[q], g.abj[q], g.nval[q]});
                if (iosta2 == rt::iostat_end) {
                    ended = true;
                    goto done;
                }
                if (iosta2 != 0) {
                    out += rt::list_to_string({"iosta2=", iosta2});
                    out += rt::list_to_string({"record #", ntot, " cannot be read"});
                    bad_status = iosta2;
                    goto done;
                }
                ++ntot;
                nvt += g.nval[q];
                for (const auto* v : {&g.vx, &g.vy, &g.vz, &g.v0, &g.div, &g.dsc, &g.abj}) {
                    if (!v->empty() && !std::isfinite((*v)[q])) {
                        if (nonfinite++ == 0) first_nonfinite = ntot;
                        break;
                    }
                }
            }
        }
    }
done:
    out += rt::format_to_string("(\"read !!!     \",i3,\" %\")", {100});
    out += "\n";
    rt::close(unit);
    out += rt::list_to_string({std::string_view(path), " read, nvt,ntot=", nvt, ntot});
    out += rt::list_to_string({"-----------------------------------------------------"});
    if (ended) {
        g.warning = "Warning: grid file " + path + " ended early: " + std::to_string(ntot) + " of " +
                    std::to_string(ntotal) + " node records read; the nodes not read have no data (count 0)\n";
    }
    if (bad_status != 0) {
        g.warning = "Warning: grid file " + path + ": node record " + std::to_string(ntot + 1) + " cannot be read (" +
                    std::string(rt::iostat_message(bad_status)) + "): " + std::to_string(ntot) + " of " +
                    std::to_string(ntotal) + " node records read; the nodes not read have no data (count 0)\n";
    }
    if (nonfinite > 0) {
        g.warning += "Warning: grid file " + path + ": " + std::to_string(nonfinite) +
                     (nonfinite == 1 ? " node record holds" : " node records hold") +
                     " a value that is not finite (nan or infinity), the first is node record " +
                     std::to_string(first_nonfinite) + "\n";
    }
    return g;
}

// The interpolation as written: cell indices, box, then every node of the box with a nonzero
// count, weights computed at the node. The conversions to integers assume points and radii for
// which the quotients fit 32 bits (the tests use such points).
inline void give_model_b(float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout) {
    const norvane::dim_grid_rec& g = norvane::dim_grid;
    const std::int32_t ix = static_cast<std::int32_t>((x - g.x1) / g.dx) + 1;
    const std::int32_t jy = static_cast<std::int32_t>((y - g.y1) / g.dy) + 1;
    const std::int32_t kz = static_cast<std::int32_t>((z - g.z1) / g.dz) + 1;
    if (ix <= 0 || jy <= 0 || kz <= 0) {
        iout = 1;
        return;
    }
    if (ix > g.nx || jy > g.ny || kz > g.nz) {
        iout = 1;
        return;
    }
    const float r = norvane::rweigh.rint;
    std::int32_t ixr1 = static_cast<std::int32_t>(((x - r) - g.x1) / g.dx) + 1;
    std::int32_t ixr2 = static_cast<std::int32_t>(((x + r) - g.x1) / g.dx) + 1;
    std::int32_t jyr1 = static_cast<std::int32_t>(((y - r) - g.y1) / g.dy) + 1;
    std::int32_t jyr2 = static_cast<std::int32_t>(((y + r) - g.y1) / g.dy) + 1;
    std::int32_t kzr1 = static_cast<std::int32_t>(((z - r) - g.z1) / g.dz) + 1;
    std::int32_t kzr2 = static_cast<std::int32_t>(((z + r) - g.z1) / g.dz) + 1;
    ixr1 = std::max(std::min(ixr1, g.nx), 1);
    ixr2 = std::max(std::min(ixr2, g.nx), 1);
    jyr1 = std::max(std::min(jyr1, g.ny), 1);
    jyr2 = std::max(std::min(jyr2, g.ny), 1);
    kzr1 = std::max(std::min(kzr1, g.nz), 1);
    kzr2 = std::max(std::min(kzr2, g.nz), 1);
    float somvx = 0.0f, somvy = 0.0f, somvz = 0.0f, somwx = 0.0f, somwy = 0.0f, somwz = 0.0f;
    for (std::int32_t i = ixr1; i <= ixr2; ++i) {
        for (std::int32_t j = jyr1; j <= jyr2; ++j) {
            for (std::int32_t k = kzr1; k <= kzr2; ++k) {
                const std::size_t q = g.node(i, j, k);
                if (g.nval[q] == 0) continue;
                const float dxb = std::fabs(g.gri_px[i - 1] - x);
                const float dyb = std::fabs(g.gri_py[j - 1] - y);
                const float dzb = std::fabs(g.gri_pz[k - 1] - z);
                const float wx = std::max(1.0f - dxb / r, 0.0f);
                const float wy = std::max(1.0f - dyb / r, 0.0f);
                const float wz = std::max(1.0f - dzb / r, 0.0f);
                somvx += wx * g.grid_vx[q];
                somvy += wy * g.grid_vy[q];
                somvz += wz * g.grid_vz[q];
                somwx += wx;
                somwy += wy;
                somwz += wz;
            }
        }
    }
    vx = somwx > 0.0f ? somvx / somwx : 0.0f;
    vy = somwy > 0.0f ? somvy / somwy : 0.0f;
    vz = somwz > 0.0f ? somvz / somwz : 0.0f;
    iout = (!(somwx > 0.0f) || !(somwy > 0.0f) || !(somwz > 0.0f)) ? 1 : 0;
}

}  // namespace grid_reference
