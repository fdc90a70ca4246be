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

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine_threads.h"
#include "read_3d_grid.h"
#include "work_cancelled.h"
#include "runtime.h"

namespace norvane {

namespace {

using rt::is_separator;
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The doubles nearest to 10^-0 .. 10^-22.
constexpr double pow10_nearest_negative[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                             1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                             1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
// Exact powers of ten in double: 10^0 .. 10^22.
constexpr double pow10_exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The leading decimal digits of the 8 bytes at p: their number n (0 to 8) and, for n > 0, their
// value. One 64-bit word instead of a loop over the digits.
inline int leading_digits8(const char* p, std::uint32_t& value) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    static_assert(std::endian::native == std::endian::little);
    const std::uint64_t t = v ^ 0x3030303030303030u;  // a digit byte becomes its value 0..9
    // A byte is not a digit when its high half is set or its low half is above 9 (adding 6
    // carries into the high half). Carries reach only later bytes, after the first non-digit.
    const std::uint64_t nondigit = (t | (t + 0x0606060606060606u)) & 0xF0F0F0F0F0F0F0F0u;
    const int n = nondigit == 0 ? 8 : std::countr_zero(nondigit) / 8;
    if (n == 0) return 0;
    // The n digits to the top bytes, zeros (leading zero digits) below; the first byte is the most
    // significant digit. Pairs, then fours, then all eight.
    std::uint64_t d = t << (8 * (8 - n));
    d = d * 10 + (d >> 8);
    d = (((d & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32))) +
         (((d >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >>
        32;
    value = static_cast<std::uint32_t>(d);
    return n;
}

constexpr std::uint64_t pow10_u64[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The digits at p (up to e) appended to w (modulo 2^64, as digit after digit would) and counted in
// ndig; p moves past them.
inline void add_digits(const char*& p, const char* e, std::uint64_t& w, int& ndig) {
    while (e - p >= 8) {
        std::uint32_t v = 0;
        const int n = leading_digits8(p, v);
        if (n == 0) return;
        w = w * pow10_u64[n] + v;
        ndig += n;
        p += n;
        if (n < 8) return;
    }
    while (p < e && is_digit(*p)) {
        w = w * 10 + static_cast<std::uint64_t>(*p - '0');
        ++ndig;
        ++p;
    }
}

// Quick conversion of a plain decimal number -?digits[.digits][(e|E)[+-]digits] (or with the point
// first) ending at a separator or at `e`. Returns false, having changed nothing, for any other
// token or whenever it cannot be sure of the correctly rounded float; then std::from_chars decides.
//
// With at most 19 digits, a mantissa w < 2^53 and a power 10^q with |q| <= 22, d = w * 10^q (10^q
// exact) or d = w * r with r the double nearest to 10^q (q < 0; a multiplication instead of a
// division) is within about 2 units of d's last place of the decimal value x: r is off by at most
// 2^-53 relative, the product rounds by at most as much, and |x| is about 2^(e+1) at most where
// 2^e <= |d|. Rounding d
// to float gives the float nearest to x unless a halfway point between two floats lies between x
// and d or on x; such a point is a double within about 2 units of d, and those cases (any d within 4
// units of a halfway point) are left to std::from_chars. d lies between 1e-22 and 1e38: a normal
// float, so halfway points are exactly the doubles whose 29 low significand bits are 1 followed by
// zeros, and none lies within 2^28 units of a power of two, where the unit changes.
inline bool quick_real(const char*& pp, const char* e, float& out) {
    const char* p = pp;
    const bool neg = *p == '-';
    if (neg) ++p;
    std::uint64_t w = 0;
    int ndig = 0;
    int frac = 0;
    const char* const digits_start = p;
    add_digits(p, e, w, ndig);
    const bool int_digits = p != digits_start;
    if (p < e && *p == '.') {
        ++p;
        const char* const frac_start = p;
        add_digits(p, e, w, ndig);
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
        const double d = static_cast<double>(w) * (q < 0 ? pow10_nearest_negative[-q] : pow10_exact[q]);
        const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & 0x1FFFFFFFu;
        if (low - (0x10000000u - 4) <= 8) return false;
        v = static_cast<float>(d);
    }
    out = neg ? -v : v;
    pp = p;
    return true;
}

// The real token at p (p < e, *p not a separator) into out, p moved past it; false, with nothing
// changed, when the token is not a real.
//
// A token that starts like a plain decimal number ("-" or nothing, then a digit or a point) and
// that quick_real or std::from_chars reads up to a separator or the line end has the same value
// under the full rules (no '+', no D exponent, no other character in it), so it is taken at once;
// any other token is cut at the next separator and checked by the full rules.
inline bool scan_real(const char*& p, const char* e, float& out) {
    const char c0 = *p;
    const bool plain_start =
        is_digit(c0) || c0 == '.' || (c0 == '-' && p + 1 < e && (is_digit(p[1]) || p[1] == '.'));
    if (plain_start) {
        if (quick_real(p, e, out)) return true;
        float v;
        const auto res = std::from_chars(p, e, v, std::chars_format::general);
        if (res.ec == std::errc() && (res.ptr == e || is_separator(*res.ptr))) {
            out = v;
            p = res.ptr;
            return true;
        }
    }
    const char* t = p;
    while (t < e && !is_separator(*t)) ++t;
    if (!rt::parse_real(std::string_view(p, static_cast<std::size_t>(t - p)), out)) return false;
    p = t;
    return true;
}

// The integer token at p likewise.
inline bool scan_integer(const char*& p, const char* e, std::int32_t& out) {
    const char c0 = *p;
    if (is_digit(c0) || (c0 == '-' && p + 1 < e && is_digit(p[1]))) {
        std::int32_t v;
        const auto res = std::from_chars(p, e, v);
        if (res.ec == std::errc() && (res.ptr == e || is_separator(*res.ptr))) {
            out = v;
            p = res.ptr;
            return true;
        }
    }
    const char* t = p;
    while (t < e && !is_separator(*t)) ++t;
    if (!rt::parse_integer(std::string_view(p, static_cast<std::size_t>(t - p)), out)) return false;
    p = t;
    return true;
}

inline bool is_finite_bits(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) != 0x7F800000u; }

// ---------------------------------------------------------------------------------------------
// The file and its lines
// ---------------------------------------------------------------------------------------------

// The grid file on a descriptor of the reader's own, closed with the object.
class grid_input {
public:
    grid_input() = default;
    grid_input(const grid_input&) = delete;
    grid_input& operator=(const grid_input&) = delete;
    ~grid_input() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Returns 0, or the errno value when the file cannot be opened for reading.
    int open(const std::string& path) {
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return errno != 0 ? errno : EIO;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            return EISDIR;
        }
        fd_ = fd;
        return 0;
    }

    // Reads up to n bytes: the count, 0 at the end of the file, -1 on a failure (errno tells why).
    std::ptrdiff_t read(char* dst, std::size_t n) const {
        ssize_t got;
        do {
            got = ::read(fd_, dst, n);
        } while (got < 0 && errno == EINTR);
        return got;
    }

private:
    int fd_ = -1;
};

// The lines of the grid file one after the other, by the rules of rt::next_line: a line without
// its line end (and a carriage return before it); a last line without a line end counts as a line.
// A UTF-8 byte-order mark at the very start of the file is skipped.
class line_reader {
public:
    // bytes: the first size of the buffer (it grows for a longer line).
    line_reader(const grid_input& in, std::size_t bytes) : in_(in), first_cap_(bytes) {}

    // Returns 0, iostat_end or iostat_io_error (errno then tells why). The view stays valid until
    // the next call.
    int next_line(std::string_view& line) {
        if (!buf_) {
            cap_ = first_cap_;
            buf_ = std::make_unique_for_overwrite<char[]>(cap_);
            while (end_ < 3 && !eof_) {
                if (const int st = fill(); st != rt::iostat_ok) return st;
            }
            if (end_ >= 3 && std::memcmp(buf_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
        }
        std::size_t scan_from = pos_;
        for (;;) {
            const char* base = buf_.get();
            const void* nl = std::memchr(base + scan_from, '\n', end_ - scan_from);
            if (nl != nullptr || (eof_ && pos_ < end_)) {
                const std::size_t stop = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : end_;
                std::size_t n = stop - pos_;
                if (n > 0 && base[pos_ + n - 1] == '\r') --n;
                line = std::string_view(base + pos_, n);
                pos_ = nl ? stop + 1 : end_;
                return rt::iostat_ok;
            }
            if (eof_) return rt::iostat_end;
            // Keep the unfinished line at the front of the buffer, grow it if the line fills it, refill.
            const std::size_t kept = end_ - pos_;
            if (pos_ > 0) {
                std::memmove(buf_.get(), buf_.get() + pos_, kept);
                pos_ = 0;
                end_ = kept;
            }
            if (end_ == cap_) {
                auto bigger = std::make_unique_for_overwrite<char[]>(cap_ * 2);
                std::memcpy(bigger.get(), buf_.get(), end_);
                buf_ = std::move(bigger);
                cap_ *= 2;
            }
            scan_from = end_;
            if (const int st = fill(); st != rt::iostat_ok) return st;
        }
    }

    // What has been read from the file but not yet taken as lines, and whether the file has ended.
    std::string_view unread() const {
        return buf_ ? std::string_view(buf_.get() + pos_, end_ - pos_) : std::string_view();
    }
    bool at_end_of_file() const { return eof_; }

private:
    int fill() {
        const std::ptrdiff_t got = in_.read(buf_.get() + end_, cap_ - end_);
        if (got < 0) return rt::iostat_io_error;
        if (got == 0) eof_ = true;
        end_ += static_cast<std::size_t>(got);
        return rt::iostat_ok;
    }

    const grid_input& in_;
    std::size_t first_cap_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0, pos_ = 0, end_ = 0;
    bool eof_ = false;
};

// Progress of the last read_record: values stored, and whether any line was read at all.
struct record_progress {
    int items_read = 0;
    bool any_line = false;
};

// One free-format record: `nreal` reals into *reals[0..nreal-1], then `nint` integers into
// *ints[0..nint-1], each stored as soon as it is read. Returns the status of the read.
int read_record(line_reader& lines, record_progress& in, float* const* reals, int nreal, std::int32_t* const* ints,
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
            const int st = lines.next_line(line);
            if (st != rt::iostat_ok) return st;
            have_line = true;
            in.any_line = true;
            p = line.data();
            e = p + line.size();
        }
        if (item < nreal) {
            if (!scan_real(p, e, *reals[item])) return rt::iostat_bad_real;
        } else {
            if (!scan_integer(p, e, *ints[item - nreal])) return rt::iostat_bad_integer;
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

// rt::create_array without setting the elements: the same run-time errors.
template <class T>
void create_array_unset(std::unique_ptr<T[]>& array, std::size_t count, std::string_view name) {
    if (array) rt::array_exists_error(name);
    if (count > SIZE_MAX / sizeof(T)) rt::array_size_error(name, count, sizeof(T));
    T* p = new (std::nothrow) T[count == 0 ? 1 : count];
    if (p == nullptr) rt::array_alloc_error(name, count * sizeof(T));
    array.reset(p);
    // Large pages for the whole 2 MB pages of a large array, where the system offers them: the
    // first write of the array then takes a few hundred page faults instead of one per 4 kB.
    constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
    const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + large_page - 1) & ~(large_page - 1);
    const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p + count)) & ~(large_page - 1);
    if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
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

// ---------------------------------------------------------------------------------------------
// The node records
// ---------------------------------------------------------------------------------------------

// Where the node records go and what has been read so far: the state the sequential and the
// parallel loading share, and the console lines of the record loop.
struct record_loop {
    dim_grid_rec& g;
    const grid_load_options& options;
    float* col[7] = {};  // grid_vx, grid_vy, grid_vz, grid_v0, gri_div, gri_dsc, gri_abj
    std::int32_t* cnt = nullptr;
    int nreal = 0;
    std::size_t nnodes = 0;
    std::size_t per_slab = 0;

    std::int32_t ntot = 0;
    std::int64_t nvt = 0;
    std::int32_t ipcp = 0;
    grid_load_end end = grid_load_end::complete;
    std::int32_t iosta2 = 0;
    std::int32_t nonfinite = 0;
    std::int32_t first_nonfinite = 0;  // node record number, from 1

    record_loop(dim_grid_rec& grid, const grid_load_options& opts, std::size_t n) : g(grid), options(opts) {
        col[0] = g.grid_vx.get();
        col[1] = g.grid_vy.get();
        col[2] = g.grid_vz.get();
        col[3] = g.grid_v0.get();
        col[4] = g.gri_div.get();
        col[5] = g.gri_dsc.get();
        col[6] = g.gri_abj.get();
        cnt = g.nval.get();
        nreal = g.nbvec;
        nnodes = n;
        per_slab = static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
    }

    // The progress line of the slab that record number idx (from 0) starts, if it starts one and
    // the step is new: written before the record is read.
    void before_record(std::size_t idx) {
        if (idx % per_slab != 0) return;
        const std::int32_t i = static_cast<std::int32_t>(idx / per_slab) + 1;
        const std::int32_t ipc = static_cast<std::int32_t>((static_cast<float>(i) * 25.0f) / static_cast<float>(g.nx));
        if (ipc != ipcp) {
            if (options.console) rt::write_formatted(6, "(\"reading...  \",i3,\" %\")", {4 * ipc});
            ipcp = ipc;
        }
    }

    // Record number idx (from 0), stored in its node, is read.
    void record_read(std::size_t idx) {
        ++ntot;
        nvt += cnt[idx];
        for (int c = 0; c < nreal; ++c) {
            if (!is_finite_bits(col[c][idx])) {
                note_nonfinite(idx);
                break;
            }
        }
    }
    void note_nonfinite(std::size_t idx) {
        if (nonfinite == 0) first_nonfinite = static_cast<std::int32_t>(idx) + 1;
        ++nonfinite;
    }

    // Record number ntot cannot be read.
    void unreadable(int status) {
        end = grid_load_end::unreadable_record;
        iosta2 = status;
        if (options.console) {
            rt::write_list(6, {"iosta2=", status});
            rt::write_list(6, {"record #", ntot, " cannot be read"});
        }
    }
};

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

// ---------------------------------------------------------------------------------------------
// Parallel loading of the node records
// ---------------------------------------------------------------------------------------------

// A stretch of the file: whole lines, in order (the last line of the file may lack its line end),
// with the records parsed from it on the guess that a record starts at its first line.
struct chunk {
    std::unique_ptr<char[]> text;
    std::size_t cap = 0;
    std::size_t size = 0;  // bytes of whole lines
    bool last = false;     // the file ends after these lines, or could not be read further
    int end_status = rt::iostat_end;

    // The guess: records 0..nrec-1 parsed from the first line on; record r starts at line offset
    // start[r]; the parse stopped at stop_offset (size, or the start of a record it could not
    // finish within the chunk or could not read). nonfinite: records with a value not finite.
    std::size_t nrec = 0;
    std::size_t rec_cap = 0;
    std::unique_ptr<float[]> vals[7];
    std::unique_ptr<std::int32_t[]> counts;
    std::unique_ptr<std::uint32_t[]> start;
    std::size_t stop_offset = 0;
    std::vector<std::uint32_t> nonfinite;

    // Where the guessed records first..first+count-1 go: node records dest.. (set in order, copied
    // in parallel).
    std::size_t dest = 0, first = 0, count = 0;

    void reserve_text(std::size_t n, std::size_t keep) {
        if (n <= cap) return;
        auto bigger = std::make_unique_for_overwrite<char[]>(n);
        if (keep > 0) std::memcpy(bigger.get(), text.get(), keep);
        text = std::move(bigger);
        cap = n;
    }
    void grow_records(int nreal) {
        const std::size_t n = rec_cap == 0 ? 4096 : 2 * rec_cap;
        for (int c = 0; c < nreal; ++c) {
            auto bigger = std::make_unique_for_overwrite<float[]>(n);
            if (nrec > 0) std::memcpy(bigger.get(), vals[c].get(), nrec * sizeof(float));
            vals[c] = std::move(bigger);
        }
        auto more_counts = std::make_unique_for_overwrite<std::int32_t[]>(n);
        auto more_starts = std::make_unique_for_overwrite<std::uint32_t[]>(n);
        if (nrec > 0) {
            std::memcpy(more_counts.get(), counts.get(), nrec * sizeof(std::int32_t));
            std::memcpy(more_starts.get(), start.get(), nrec * sizeof(std::uint32_t));
        }
        counts = std::move(more_counts);
        start = std::move(more_starts);
        rec_cap = n;
    }

    // The line at offset off: its text without line end (and a carriage return before it), and
    // the offset of the next line.
    std::string_view line_at(std::size_t off, std::size_t& next) const {
        const char* b = text.get() + off;
        const char* e = text.get() + size;
        const char* nl = static_cast<const char*>(std::memchr(b, '\n', static_cast<std::size_t>(e - b)));
        const char* le = nl ? nl : e;
        next = nl ? static_cast<std::size_t>(nl - text.get()) + 1 : size;
        if (le > b && le[-1] == '\r') --le;
        return std::string_view(b, static_cast<std::size_t>(le - b));
    }
};

// Parses the records of a chunk from line offset `begin` on, on the guess that a record starts
// there, at most max_rec of them, into the chunk's own arrays. Returns false when the first record
// cannot be read.
bool parse_chunk_from(chunk& ch, std::size_t begin, int nreal, std::size_t max_rec) {
    const int nitem = nreal + 1;
    ch.nrec = 0;
    ch.nonfinite.clear();
    std::size_t off = begin;
    while (off < ch.size && ch.nrec < max_rec) {
        if (ch.nrec == ch.rec_cap) ch.grow_records(nreal);
        const std::size_t r = ch.nrec;
        const std::size_t rec_start = off;
        if (rec_start > std::numeric_limits<std::uint32_t>::max()) break;  // left to the reading in order
        int item = 0;
        while (item < nitem) {
            if (off == ch.size) {  // the record goes on beyond the chunk
                ch.stop_offset = rec_start;
                return true;
            }
            std::size_t next;
            const std::string_view line = ch.line_at(off, next);
            off = next;
            const char* p = line.data();
            const char* const e = p + line.size();
            for (;;) {
                while (p < e && is_separator(*p)) ++p;
                if (p == e) break;
                const bool ok = item < nreal ? scan_real(p, e, ch.vals[item][r]) : scan_integer(p, e, ch.counts[r]);
                if (!ok) {  // left to the reading in order, which reports it
                    ch.stop_offset = rec_start;
                    return r > 0;
                }
                if (++item == nitem) break;
            }
        }
        ch.start[r] = static_cast<std::uint32_t>(rec_start);
        for (int c = 0; c < nreal; ++c) {
            if (!is_finite_bits(ch.vals[c][r])) {
                ch.nonfinite.push_back(static_cast<std::uint32_t>(r));
                break;
            }
        }
        ch.nrec = r + 1;
    }
    ch.stop_offset = off;
    return true;
}

// Parses a chunk on the guess that a record starts at its first line; if its first record cannot
// be read (as when the chunk begins inside a record that spans lines), on the guess that one starts
// at the next line, and so on for a few lines. A wrong guess costs only time: the records are put
// in place only from a line where the reading in order finds a record start.
void parse_chunk(chunk& ch, int nreal, std::size_t max_rec) {
    constexpr int max_tries = 8;
    std::size_t begin = 0;
    for (int t = 1; !parse_chunk_from(ch, begin, nreal, max_rec) && t < max_tries; ++t) {
        std::size_t next;
        ch.line_at(begin, next);
        if (next == ch.size) break;
        begin = next;
    }
}

// Default size of a chunk: large enough that the per-chunk work is small beside the parsing, small
// enough that the chunks in flight add only a few MB per thread to the grid's arrays.
constexpr std::size_t default_chunk_bytes = std::size_t{1} << 18;

// Reads the file in chunks of whole lines, in order.
class chunk_source {
public:
    chunk_source(const grid_input& in, std::string_view unread, bool at_eof, std::size_t chunk_bytes)
        : in_(in), target_(chunk_bytes), eof_(at_eof) {
        carry_.assign(unread.begin(), unread.end());
    }

    // Fills ch with the next lines; false when the file has already been given out whole.
    bool next(chunk& ch) {
        if (done_) return false;
        std::size_t n = carry_.size();
        std::size_t want = std::max(target_, n);  // bytes to read before looking for a line end
        ch.reserve_text(want, 0);
        if (n > 0) std::memcpy(ch.text.get(), carry_.data(), n);
        carry_.clear();
        ch.last = false;
        ch.end_status = rt::iostat_end;
        std::size_t scanned = 0;  // bytes known to hold no line end
        for (;;) {
            while (n < want && !eof_) {
                const std::ptrdiff_t got = in_.read(ch.text.get() + n, want - n);
                if (got < 0) {
                    // Lines read before the failure are given out; a read that needs more fails.
                    const char* t = ch.text.get();
                    const void* nl = n > 0 ? memrchr(t, '\n', n) : nullptr;
                    ch.size = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - t) + 1 : 0;
                    ch.last = true;
                    ch.end_status = rt::iostat_io_error;
                    done_ = true;
                    return true;
                }
                if (got == 0) eof_ = true;
                n += static_cast<std::size_t>(got);
            }
            if (eof_) {
                ch.size = n;
                ch.last = true;
                done_ = true;
                return true;
            }
            const char* t = ch.text.get();
            const void* nl = memrchr(t + scanned, '\n', n - scanned);
            if (nl != nullptr) {
                ch.size = static_cast<std::size_t>(static_cast<const char*>(nl) - t) + 1;
                carry_.assign(t + ch.size, t + n);
                return true;
            }
            // A line longer than the chunk: read on until its end.
            scanned = n;
            want = 2 * want;
            ch.reserve_text(want, n);
        }
    }

private:
    const grid_input& in_;
    std::size_t target_;
    bool eof_;
    bool done_ = false;
    std::vector<char> carry_;  // the start of a line that the last chunk did not take
};

// Copies guessed records first..first+n-1 of a chunk to node records dest...
void copy_guessed(const record_loop& loop, const chunk& ch, std::size_t dest, std::size_t first, std::size_t n) {
    for (int c = 0; c < loop.nreal; ++c) {
        std::memcpy(loop.col[c] + dest, ch.vals[c].get() + first, n * sizeof(float));
    }
    std::memcpy(loop.cnt + dest, ch.counts.get() + first, n * sizeof(std::int32_t));
}

// Puts the chunks' records in place in file order, and reads in order, line by line, wherever
// the guess of a chunk does not hold: after a record that went on beyond the previous chunk,
// and from a record the guess could not read or finish to the next record start the guess agrees
// with. The result equals load_records_sequential's in every array element, console line and
// status.
class record_placer {
public:
    explicit record_placer(record_loop& loop) : loop_(loop) {}

    bool finished() const { return finished_; }
    // Values of the last record stored in its node (record ntot) when loading stopped inside it.
    int partial_items() const { return in_record_ ? item_ : 0; }

    void place(chunk& ch) {
        ch.count = 0;
        if (finished_) return;
        std::size_t off = 0;
        for (;;) {
            if (!in_record_) off = take_guessed(ch, off);
            if (finished_ || off == ch.size) break;
            off = read_line(ch, off);
            if (finished_) break;
        }
        if (!finished_ && ch.last) {
            // The file ends (or cannot be read) where the next value is needed.
            if (!in_record_) loop_.before_record(idx_);
            if (ch.end_status == rt::iostat_end) {
                loop_.end = grid_load_end::ended_early;
            } else {
                loop_.unreadable(ch.end_status);
            }
            finished_ = true;
        }
    }

private:
    // At a record start at line offset off: takes the guessed records from there if the guess has
    // one starting at off. Returns the offset after them.
    std::size_t take_guessed(chunk& ch, std::size_t off) {
        if (off > std::numeric_limits<std::uint32_t>::max()) return off;  // beyond what the guess covers
        const std::uint32_t* const s = ch.start.get();
        const std::uint32_t* const hit = std::lower_bound(s, s + ch.nrec, static_cast<std::uint32_t>(off));
        if (hit == s + ch.nrec || *hit != off) return off;
        const std::size_t first = static_cast<std::size_t>(hit - s);
        const std::size_t n = std::min(ch.nrec - first, loop_.nnodes - idx_);
        // Progress lines of the slabs that start among these records.
        const std::size_t per_slab = loop_.per_slab;
        for (std::size_t r = (idx_ + per_slab - 1) / per_slab * per_slab; r < idx_ + n; r += per_slab) {
            loop_.before_record(r);
        }
        if (ch.count == 0) {
            ch.dest = idx_;
            ch.first = first;
            ch.count = n;
        } else {  // a second stretch of guessed records in one chunk: copied here
            copy_guessed(loop_, ch, idx_, first, n);
        }
        std::int64_t sum = 0;
        for (std::size_t r = 0; r < n; ++r) sum += ch.counts[first + r];
        for (const std::uint32_t r : ch.nonfinite) {
            if (r >= first && r < first + n) loop_.note_nonfinite(idx_ + (r - first));
        }
        loop_.nvt += sum;
        loop_.ntot += static_cast<std::int32_t>(n);
        idx_ += n;
        if (idx_ == loop_.nnodes) {
            finished_ = true;
            return ch.size;
        }
        return first + n < ch.nrec ? ch.start[first + n] : ch.stop_offset;
    }

    // Reads the line at offset off into the record in progress (starting one if none is), as
    // read_record does. Returns the offset of the next line.
    std::size_t read_line(const chunk& ch, std::size_t off) {
        if (!in_record_) {
            loop_.before_record(idx_);
            in_record_ = true;
            item_ = 0;
        }
        std::size_t next;
        const std::string_view line = ch.line_at(off, next);
        const char* p = line.data();
        const char* const e = p + line.size();
        const int nreal = loop_.nreal;
        while (item_ < nreal + 1) {
            while (p < e && is_separator(*p)) ++p;
            if (p == e) return next;  // the record goes on on the next line
            if (item_ < nreal) {
                if (!scan_real(p, e, loop_.col[item_][idx_])) {
                    loop_.unreadable(rt::iostat_bad_real);
                    finished_ = true;
                    return next;
                }
            } else if (!scan_integer(p, e, loop_.cnt[idx_])) {
                loop_.unreadable(rt::iostat_bad_integer);
                finished_ = true;
                return next;
            }
            ++item_;
        }
        loop_.record_read(idx_);
        in_record_ = false;
        if (++idx_ == loop_.nnodes) finished_ = true;
        return next;
    }

    record_loop& loop_;
    std::size_t idx_ = 0;     // number of the record being read, from 0 (records read before it)
    bool in_record_ = false;  // a record has taken lines and wants more
    int item_ = 0;            // values of that record read
    bool finished_ = false;
};

// The node records on `threads` threads: a pipeline of chunks read in order, parsed in parallel and
// put in place in order (record_placer).
void load_records_parallel(record_loop& loop, const grid_input& in, const line_reader& header_lines, int threads,
                           std::size_t chunk_bytes, const std::function<bool()>& cancelled) {
    bool was_cancelled = false;
    chunk_source source(in, header_lines.unread(), header_lines.at_end_of_file(),
                        chunk_bytes != 0 ? chunk_bytes : default_chunk_bytes);
    record_placer placer(loop);
    std::atomic<bool> stop_reading{false};
    const std::size_t tokens = 2 * static_cast<std::size_t>(threads);

    // The chunks in flight: at most `tokens`, reused.
    std::vector<std::unique_ptr<chunk>> pool;
    std::vector<chunk*> free_chunks;
    std::mutex pool_mutex;
    auto acquire = [&]() -> chunk* {
        std::lock_guard<std::mutex> lock(pool_mutex);
        if (!free_chunks.empty()) {
            chunk* c = free_chunks.back();
            free_chunks.pop_back();
            return c;
        }
        pool.push_back(std::make_unique<chunk>());
        return pool.back().get();
    };
    auto release = [&](chunk* c) {
        std::lock_guard<std::mutex> lock(pool_mutex);
        free_chunks.push_back(c);
    };

    const int nreal = loop.nreal;
    const std::size_t max_rec = loop.nnodes;
    // No more threads than the machine runs at once (more would only wait, and the thread layer
    // warns on standard error when asked for them); the chunks in flight follow the count asked for.
    tbb::task_arena arena(std::min(threads, tbb::info::default_concurrency()));
    arena.execute([&] {
        tbb::parallel_pipeline(
            tokens,
            tbb::make_filter<void, chunk*>(tbb::filter_mode::serial_in_order,
                                           [&](tbb::flow_control& fc) -> chunk* {
                                               if (stop_reading.load(std::memory_order_relaxed)) {
                                                   fc.stop();
                                                   return nullptr;
                                               }
                                               if (cancelled && cancelled()) {
                                                   was_cancelled = true;
                                                   stop_reading.store(true, std::memory_order_relaxed);
                                                   fc.stop();
                                                   return nullptr;
                                               }
                                               chunk* c = acquire();
                                               if (!source.next(*c)) {
                                                   release(c);
                                                   fc.stop();
                                                   return nullptr;
                                               }
                                               return c;
                                           }) &
                tbb::make_filter<chunk*, chunk*>(tbb::filter_mode::parallel,
                                                 [&](chunk* c) {
                                                     if (!stop_reading.load(std::memory_order_relaxed)) {
                                                         parse_chunk(*c, nreal, max_rec);
                                                     } else {
                                                         c->nrec = 0;
                                                         c->stop_offset = 0;
                                                     }
                                                     return c;
                                                 }) &
                tbb::make_filter<chunk*, chunk*>(tbb::filter_mode::serial_in_order,
                                                 [&](chunk* c) {
                                                     placer.place(*c);
                                                     if (placer.finished()) {
                                                         stop_reading.store(true, std::memory_order_relaxed);
                                                     }
                                                     return c;
                                                 }) &
                tbb::make_filter<chunk*, void>(tbb::filter_mode::parallel, [&](chunk* c) {
                    if (c->count > 0) copy_guessed(loop, *c, c->dest, c->first, c->count);
                    release(c);
                }));
        if (was_cancelled) return;

        // The arrays were created without values: what no record gave is set to 0 here. Record
        // ntot holds the values read before the loading stopped inside it.
        const std::size_t ntot = static_cast<std::size_t>(loop.ntot);
        const int partial = placer.partial_items();
        auto zero_from = [&](auto* array, std::size_t from) {
            if (from >= loop.nnodes) return;
            tbb::parallel_for(tbb::blocked_range<std::size_t>(from, loop.nnodes, std::size_t{1} << 16),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  std::memset(array + r.begin(), 0, r.size() * sizeof(*array));
                              });
        };
        for (int c = 0; c < nreal; ++c) zero_from(loop.col[c], c < partial ? ntot + 1 : ntot);
        zero_from(loop.cnt, ntot);
    });
    if (was_cancelled) throw work_cancelled();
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
