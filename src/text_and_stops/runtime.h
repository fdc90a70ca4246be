// Shared text, formatted I/O and stop layer of norvane and the Ruzadedu library.
//
// Areas, in order: stops and run-time errors; fixed-length text; numbered channels and the message
// sink; formatted (edit-descriptor) output; free-format (list-directed) output; free-format input.
//
// Installed as <ruzadedu/stops_and_io.h> (included by <ruzadedu/ruzadedu.h>). Requires C++20.
#pragma once

// The headers use C++20 (std::span and other parts of its library): say so at once instead of
// failing later on a line of their own.
#if __cplusplus < 202002L
#error "ruzadedu and norvane need C++20: compile with -std=c++20 (g++ 12 or clang 14 and later)"
#endif

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// The build of norvane and its library (NORVANE_OWN_BUILD, set by its CMakeLists.txt) refuses
// settings under which its results would change. A program that only includes this header may use
// any flags.
#ifdef NORVANE_OWN_BUILD
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in float");
#ifdef __FAST_MATH__
#error "norvane must not be built with -ffast-math: results would depend on the compiler"
#endif
#endif

namespace rt {

// ---------------------------------------------------------------------------------------------
// Stops and run-time errors
// ---------------------------------------------------------------------------------------------

// Exit statuses of the process.
inline constexpr int exit_normal = 0;   // normal end of the run
inline constexpr int exit_refusal = 1;  // a stop that reports a failure (library refusals and the like)
inline constexpr int exit_runtime = 2;  // run-time error: bad index, unreadable input, failed allocation

// What ends the run: `status` is one of the exit statuses above; `text` is the stop text (for a
// stop) or the diagnostic (for a run-time error).
struct stop_info {
    int status;
    std::string text;
    bool is_runtime_error;
};

// Handler called after the stop line or diagnostic has been written on standard error. The default
// handler flushes every channel and exits the process with `info.status`. A replacement (a test,
// an embedding program) may throw instead; it must not return.
using stop_handler = void (*)(const stop_info& info);
stop_handler set_stop_handler(stop_handler handler);  // returns the previous handler
void default_stop_handler(const stop_info& info);

// Exception thrown by `throwing_stop_handler`: what() is the stop text (or the diagnostic of a
// run-time error), `info` the whole stop.
struct stopped : std::exception {
    stop_info info;
    explicit stopped(stop_info i) : info(std::move(i)) {}
    const char* what() const noexcept override { return info.text.c_str(); }
};
void throwing_stop_handler(const stop_info& info);  // throws rt::stopped(info)

// Within the scope of a deferred_stops object, a stop or run-time error of this thread writes
// nothing and calls no handler: it throws rt::stopped with what it would have reported, so that a
// worker of a parallel stage can hand its fault to the stage that reports faults in order. Calling
// replay_stop there ends the run as the original call would have.
class deferred_stops {
public:
    deferred_stops();
    ~deferred_stops();
    deferred_stops(const deferred_stops&) = delete;
    deferred_stops& operator=(const deferred_stops&) = delete;

private:
    bool previous_;
};
[[noreturn]] void replay_stop(const stop_info& info);

// Ends the run: flushes standard output, writes "STOP <text>" on standard error, abandons any
// output file that is not yet in place, and calls the handler. When a write on standard output
// has failed, a stop that is not a run-time error becomes one ("Error: cannot write standard
// output: ..." instead of the stop line, status 2): the console was lost.
[[noreturn]] void stop(std::string_view text, int status);
// The normal end of a run (status 0).
[[noreturn]] inline void stop_normal(std::string_view text) { stop(text, exit_normal); }
// A refusal: a stop that reports a failure (status 1).
[[noreturn]] inline void refuse(std::string_view text) { stop(text, exit_refusal); }
// A run-time error: writes "Error: <what>" on standard error and ends the run with status 2.
[[noreturn]] void runtime_error(std::string_view what);

// Index check: `index` must lie in lo..hi, else a run-time error naming the array and the index.
[[noreturn]] void index_error(std::int64_t index, std::int64_t lo, std::int64_t hi, std::string_view array);
inline void check_index(std::int64_t index, std::int64_t lo, std::int64_t hi, std::string_view array) {
    if (index < lo || index > hi) [[unlikely]] index_error(index, lo, hi, array);
}

// Creates an array of `count` elements set to zero. Creating an array that already exists, a byte
// count that does not fit size_t, and a failed allocation are run-time errors naming the array
// (and the number of bytes requested).
[[noreturn]] void array_exists_error(std::string_view name);
[[noreturn]] void array_size_error(std::string_view name, std::size_t count, std::size_t elem_size);
[[noreturn]] void array_alloc_error(std::string_view name, std::size_t bytes);
template <class T>
void create_array(std::unique_ptr<T[]>& array, std::size_t count, std::string_view name) {
    if (array) array_exists_error(name);
    if (count > SIZE_MAX / sizeof(T)) array_size_error(name, count, sizeof(T));
    T* p = new (std::nothrow) T[count == 0 ? 1 : count]();
    if (p == nullptr) array_alloc_error(name, count * sizeof(T));
    array.reset(p);
}

// ---------------------------------------------------------------------------------------------
// Fixed-length text
// ---------------------------------------------------------------------------------------------

// Fixed-length assignment: copies `src` into `dst`, cut at dst's length or padded with blanks.
void assign(std::span<char> dst, std::string_view src);
// The text without its trailing blanks.
std::string_view trim(std::string_view text);
inline std::string_view trim(const std::string& text) { return trim(std::string_view(text)); }
inline std::string_view trim(const char* text) { return trim(std::string_view(text)); }
inline std::string_view trim(std::span<const char> text) { return trim(std::string_view(text.data(), text.size())); }
inline std::string_view view(std::span<const char> text) { return std::string_view(text.data(), text.size()); }
// A text shorter than its declared minimum length is a run-time error naming the argument and
// the routine: "<routine>: text argument <name> has length <n>, at least <min> required".
void require_length(std::span<const char> text, std::size_t min_length, std::string_view routine,
                    std::string_view name);

// ---------------------------------------------------------------------------------------------
// Numbered channels
// ---------------------------------------------------------------------------------------------

inline constexpr int unit_stdin = 5;
inline constexpr int unit_stdout = 6;

// How an output file is put in place.
enum class out_mode {
    replace,             // create or truncate the file at once
    replace_when_closed  // write under a temporary name beside it; rename over the path on close
};

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where one is not), so that no file the
// run opens takes the place of a standard stream. Called first thing by a program's main().
void open_standard_descriptors();

// Opens a file for reading on `unit`, closing the unit first if it is open. Returns 0, or the
// errno value when the file cannot be opened (nothing is written).
int open_in(int unit, std::string_view path);
// Opens a file for writing on `unit`. Returns 0 or the errno value: EACCES when the file exists
// and may not be written (no write permission at all, even for a privileged process, or none for
// this process), EISDIR when it is a directory; nothing is changed then. With
// replace_when_closed the file is written as an unnamed file of the target directory (a process
// that ends in any way leaves nothing behind), or where the system has none under a temporary name
// beside it that SIGINT, SIGTERM and SIGHUP remove before the process ends; the previous file stays
// as it was until the close.
int open_out(int unit, std::string_view path, out_mode mode = out_mode::replace);
// Closes the unit (a no-op if it is not open). For an output unit the buffer is flushed; a unit
// opened with replace_when_closed is put in place under its name (replacing a previous file in
// one step). A write failure, a file that has become protected meanwhile and a failure to put the
// file in place are run-time errors naming the path; the new file is then dropped. Closing unit 6
// flushes standard output, a failure being a run-time error.
void close(int unit);
bool is_open(int unit);
std::string_view path_of(int unit);
// Removes every output file that is still open under a temporary name (used by stops).
void abandon_pending_outputs();
// Flushes every output unit (standard output included).
void flush_all();
// Flushes one output unit, checked: a failure is the run-time error of a failed write (the output
// is dropped). For the files of a set, each flushed before any is put in place.
void flush(int unit);
// The errno value of the first failed write on standard output, 0 while none has failed.
int console_write_error();

// Writes one record (a line) on an output unit: the text and a line end. Unit 6 is standard
// output: its records go through the message sink, whose default writes them on standard output.
// Writing on a unit that is not open for output is a run-time error. Every write is checked: a
// failure is a run-time error naming the path (the output is dropped, a pending one is not put in
// place), "standard output" for the default sink.
void write_record(int unit, std::string_view text);
// Writes a text as it is (it holds its own line ends) on an output unit, with the checks of
// write_record (on unit 6 straight to standard output, not through the sink). Allocates nothing.
void write_text(int unit, std::string_view text);

// The message sink: receives every record written on unit 6 (the library's warnings and refusal
// explanations, the run's dialogue and progress), one record at a time without its line end. The
// default sink writes the record and a line end on standard output. One sink per process; it may
// be replaced at any time, from any thread (a record is given to the sink that is current when it
// is written). A sink may throw; the record is then lost.
using message_sink = void (*)(std::string_view line);
// Installs `sink` (nullptr: the default, standard output) and returns the previous one.
message_sink set_message_sink(message_sink sink);
// Writes one record on standard output and a line end: the default sink. A failed write is a
// run-time error ("cannot write standard output: ...").
void stdout_message_sink(std::string_view line);
// Gives one record to the current sink (what write_record does for unit 6).
void write_message(std::string_view line);

// ---------------------------------------------------------------------------------------------
// Formatted output
// ---------------------------------------------------------------------------------------------

// A line under construction, in a fixed buffer (no allocation). Records longer than the buffer
// are a run-time error.
struct line_buffer {
    static constexpr std::size_t capacity = 4096;
    char data[capacity];
    std::size_t size = 0;
    std::string_view view() const { return std::string_view(data, size); }
    void clear() { size = 0; }
};

// Edit descriptors, appended to a line. A value too wide for its field fills it with asterisks;
// a negative value that rounds to zero keeps its minus sign. Reals are rounded from their exact
// binary value to the nearest decimal (ties to even).
void put_i(line_buffer& line, std::int64_t value, int w, int m = 1);    // Iw (= Iw.1), Iw.m
void put_f(line_buffer& line, double value, int w, int d);             // Fw.d
void put_e(line_buffer& line, double value, int w, int d, int scale);  // Ew.d with kP (scale)
void put_a(line_buffer& line, std::string_view text);                  // A
void put_a(line_buffer& line, std::string_view text, int w);           // Aw
void put_x(line_buffer& line, int n);                                  // nX

// An item of a formatted or free-format output list.
struct out_item {
    enum class kind { integer, real, text };
    kind k;
    std::int64_t i = 0;
    double r = 0;
    std::string_view t;
    out_item(std::int32_t v) : k(kind::integer), i(v) {}
    out_item(std::int64_t v) : k(kind::integer), i(v) {}
    out_item(float v) : k(kind::real), r(static_cast<double>(v)) {}
    out_item(std::string_view v) : k(kind::text), t(v) {}
    out_item(const char* v) : k(kind::text), t(v) {}
    out_item(std::span<const char> v) : k(kind::text), t(v.data(), v.size()) {}
    out_item(std::span<char> v) : k(kind::text), t(v.data(), v.size()) {}
};

// Writes a list under a format such as "(1x,a,3(1Pe16.5))": Iw, Iw.m, Fw.d, Ew.d, kP, A, Aw, nX,
// quoted text, slash and repeat groups. Each slash and the end of the format end a record; when
// items remain at the end, the format is used again from its last outer group. Output stops at the
// first data descriptor with no item left; blanks of nX appear only before later characters. A scale
// factor kP applies to E editing (F editing is not scaled). A malformed
// format or an item that does not match its descriptor is a run-time error.
void write_formatted(int unit, std::string_view format, std::initializer_list<out_item> items);
// The same into a string (one line per record, each ended by '\n').
std::string format_to_string(std::string_view format, std::initializer_list<out_item> items);

// ---------------------------------------------------------------------------------------------
// Free-format output
// ---------------------------------------------------------------------------------------------

// Writes a free-format record: a blank, then the items separated by single blanks. Integers in
// decimal; reals in the shortest form that reads back to the same value, always with a decimal
// point or an exponent; texts unchanged. An empty list writes an empty record.
void write_list(int unit, std::initializer_list<out_item> items);
std::string list_to_string(std::initializer_list<out_item> items);

// ---------------------------------------------------------------------------------------------
// Free-format input
// ---------------------------------------------------------------------------------------------

// Status of a read: 0 success; end of file; an item that is not an integer, not a real; a failing
// read of the file.
inline constexpr int iostat_ok = 0;
inline constexpr int iostat_end = -1;
inline constexpr int iostat_bad_integer = 1;
inline constexpr int iostat_bad_real = 2;
inline constexpr int iostat_io_error = 3;
// A short description of a status: "end of file", "bad integer", "bad real", "read error".
std::string_view iostat_message(int status);

// An item of a free-format input list: where the value goes.
struct in_item {
    enum class kind { integer, real, text };
    kind k;
    void* p;
    std::size_t len = 0;
    in_item(std::int32_t& v) : k(kind::integer), p(&v) {}
    in_item(float& v) : k(kind::real), p(&v) {}
    in_item(std::span<char> v) : k(kind::text), p(v.data()), len(v.size()) {}
};

// Reads one free-format input list from an input unit (5 is standard input). The read starts on a
// fresh line and goes on to later lines until every item is filled; the rest of its last line is
// skipped. Values are separated by blanks, tabs or commas (a run of them is one separator) or line
// ends. An integer item takes an optional sign and digits only; a real item takes any decimal
// number (sign, point, exponent with E or D). A text item takes a word, or a text quoted with ' or ".
// Items are stored one by one as they are read: on a failure the items before it keep their new
// values. Returns the status.
int read_list(int unit, std::initializer_list<in_item> items);
// Reads one whole line (the "(a)" format): returns 0 and the line without its line end, or
// iostat_end at the end of the input.
int read_line(int unit, std::string& line);

// For readers that scan lines themselves with the same rules as read_list:
// the next line of an input unit, without its line end (and a carriage return before it); a last
// line without a line end counts as a line. Returns 0, iostat_end or iostat_io_error (errno then
// tells why). The view stays valid until the next read on the unit.
int next_line(int unit, std::string_view& line);
// Value separators of free-format input.
inline bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; }
// A whole token as an integer item (optional sign, digits, 32 bits) or a real item (optional sign,
// decimal number with E or D exponent; beyond the float range an infinity, zero or a subnormal).
// Return false, leaving `value` unchanged, when the token is not one.
bool parse_integer(std::string_view token, std::int32_t& value);
bool parse_real(std::string_view token, float& value);

}  // namespace rt
