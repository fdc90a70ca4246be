// The parallel loader of the node records: chunks of whole lines are read in order, parsed in
// parallel on the guess that a record starts at each chunk's first line, and put in place in order;
// wherever the guess does not hold, the records are read one line after the other by the same rules
// as the sequential reader, which stays the reference.
#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "grid_record_loop.h"
#include "pipeline.h"
#include "work_cancelled.h"

namespace norvane::grid_reading {

namespace {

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

// One parallel loading: what its stages share, and the stages' work (read_chunk, parse, place,
// copy_and_release).
class parallel_load {
public:
    parallel_load(record_loop& loop, const grid_input& in, const line_reader& header_lines, std::size_t chunk_bytes,
                  const std::function<bool()>& cancelled)
        : loop_(loop),
          source_(in, header_lines.unread(), header_lines.at_end_of_file(),
                  chunk_bytes != 0 ? chunk_bytes : default_chunk_bytes),
          placer_(loop),
          cancelled_(cancelled) {}

    // Takes nothing, gives the next chunk of lines in file order (nullptr at the end of the file,
    // once the records are all placed, or when cancelled).
    chunk* read_chunk(tbb::flow_control& fc) {
        if (stop_reading_.load(std::memory_order_relaxed)) {
            fc.stop();
            return nullptr;
        }
        if (cancelled_ && cancelled_()) {
            was_cancelled_ = true;
            stop_reading_.store(true, std::memory_order_relaxed);
            fc.stop();
            return nullptr;
        }
        chunk* c = pool_.take();
        if (!source_.next(*c)) {
            pool_.give(c);
            fc.stop();
            return nullptr;
        }
        return c;
    }

    // Takes a chunk, gives it with its records parsed on the guess (none once reading has stopped).
    chunk* parse(chunk* c) const {
        if (!stop_reading_.load(std::memory_order_relaxed)) {
            parse_chunk(*c, loop_.nreal, loop_.nnodes);
        } else {
            c->nrec = 0;
            c->stop_offset = 0;
        }
        return c;
    }

    // Takes a chunk in file order, gives it with the records it puts in place counted and marked
    // for copying.
    chunk* place(chunk* c) {
        placer_.place(*c);
        if (placer_.finished()) stop_reading_.store(true, std::memory_order_relaxed);
        return c;
    }

    // Takes a placed chunk, copies its marked records to their nodes and gives the chunk back to the
    // pool.
    void copy_and_release(chunk* c) {
        if (c->count > 0) copy_guessed(loop_, *c, c->dest, c->first, c->count);
        pool_.give(c);
    }

    // The arrays were created without values: what no record gave is set to 0 here. Record ntot
    // holds the values read before the loading stopped inside it.
    void zero_unread() const {
        const std::size_t ntot = static_cast<std::size_t>(loop_.ntot);
        const int partial = placer_.partial_items();
        auto zero_from = [this](auto* array, std::size_t from) {
            if (from >= loop_.nnodes) return;
            tbb::parallel_for(tbb::blocked_range<std::size_t>(from, loop_.nnodes, std::size_t{1} << 16),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  std::memset(array + r.begin(), 0, r.size() * sizeof(*array));
                              });
        };
        for (int c = 0; c < loop_.nreal; ++c) zero_from(loop_.col[c], c < partial ? ntot + 1 : ntot);
        zero_from(loop_.cnt, ntot);
    }

    bool was_cancelled() const { return was_cancelled_; }

private:
    record_loop& loop_;
    chunk_source source_;
    record_placer placer_;
    const std::function<bool()>& cancelled_;
    token_pool<chunk> pool_;  // the chunks in flight: at most one per token, reused
    std::atomic<bool> stop_reading_{false};
    bool was_cancelled_ = false;
};

}  // namespace

// The node records on `threads` threads: a pipeline of chunks read in order, parsed in parallel and
// put in place in order (record_placer).
void load_records_parallel(record_loop& loop, const grid_input& in, const line_reader& header_lines, int threads,
                           std::size_t chunk_bytes, const std::function<bool()>& cancelled) {
    parallel_load load(loop, in, header_lines, chunk_bytes, cancelled);
    auto read_chunk = [&load](tbb::flow_control& fc) { return load.read_chunk(fc); };
    auto parse = [&load](chunk* c) { return load.parse(c); };
    auto place = [&load](chunk* c) { return load.place(c); };
    auto copy_and_release = [&load](chunk* c) { load.copy_and_release(c); };

    const std::size_t tokens = 2 * static_cast<std::size_t>(threads);
    // No more threads than the machine runs at once (more would only wait, and the thread layer
    // warns on standard error when asked for them); the chunks in flight follow the count asked for.
    tbb::task_arena arena(std::min(threads, tbb::info::default_concurrency()));
    arena.execute([&] {
        tbb::parallel_pipeline(tokens,
                               tbb::make_filter<void, chunk*>(tbb::filter_mode::serial_in_order, read_chunk) &
                                   tbb::make_filter<chunk*, chunk*>(tbb::filter_mode::parallel, parse) &
                                   tbb::make_filter<chunk*, chunk*>(tbb::filter_mode::serial_in_order, place) &
                                   tbb::make_filter<chunk*, void>(tbb::filter_mode::parallel, copy_and_release));
        if (!load.was_cancelled()) load.zero_unread();
    });
    if (load.was_cancelled()) throw work_cancelled();
}

}  // namespace norvane::grid_reading
