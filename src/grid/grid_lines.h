// Line input of the grid file reader: the file on a descriptor of the reader's own (grid_input), its
// lines one after the other (line_reader) and one free-format record read from them (read_record).
// Internal to the reader (read_3d_grid.cpp and the loaders).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "grid_number_scan.h"
#include "runtime.h"

namespace norvane::grid_reading {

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
inline int read_record(line_reader& lines, record_progress& in, float* const* reals, int nreal,
                       std::int32_t* const* ints, int nint) {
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

}  // namespace norvane::grid_reading
