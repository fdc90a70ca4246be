// The sequential loader of the node records: one record after the other, by the free-format rules,
// straight into the nodes. The reference the parallel loader equals.
#include "grid_record_loop.h"

namespace norvane::grid_reading {

// The node records one after the other, each read directly into its node: the reference reader.
void load_records_sequential(record_loop& loop, line_reader& lines) {
    record_progress in;
    float* const* const col = loop.col;
    std::int32_t* const cnt = loop.cnt;
    const int nreal = loop.nreal;
    // Node records in file order, i slowest and k fastest: the memory order of the arrays.
    for (std::size_t idx = 0; idx < loop.nnodes; ++idx) {
        loop.before_record(idx);
        float* const reals[7] = {col[0] + idx,
                                 col[1] + idx,
                                 col[2] + idx,
                                 col[3] + idx,
                                 nreal == 7 ? col[4] + idx : nullptr,
                                 nreal == 7 ? col[5] + idx : nullptr,
                                 nreal == 7 ? col[6] + idx : nullptr};
        std::int32_t* const ints[1] = {cnt + idx};
        const int iosta2 = read_record(lines, in, reals, nreal, ints, 1);
        if (iosta2 == rt::iostat_end) {
            loop.end = grid_load_end::ended_early;
            return;
        }
        if (iosta2 != rt::iostat_ok) {
            loop.unreadable(iosta2);
            return;
        }
        loop.record_read(idx);
    }
}

}  // namespace norvane::grid_reading
