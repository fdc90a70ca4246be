// Free-format (list-directed) input and whole-line reads.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channels.h"
#include "runtime.h"

namespace rt {

// Reads typed values from the lines of an input unit. Both whole-line readers and the list reader
// resolve the unit through input_channel and pull lines from detail::next_line, so they share the
// channel's position and can be mixed on one unit. read_list cuts each line into tokens and hands
// numeric ones to parse_integer or parse_real, which can also be called on their own. End of
// input, read errors and bad numbers come back as a status, whereas an unusable unit is a run-time
// error.
std::string_view iostat_message(int status) {
    switch (status) {
        case iostat_ok: return "no error";
        case iostat_end: return "end of file";
        case iostat_bad_integer: return "bad integer";
        case iostat_bad_real: return "bad real";
        case iostat_io_error: return "read error";
        default: return "unknown status";
    }
}

namespace {

// The reference is valid to form because runtime_error does not return.
detail::channel& input_channel(int unit) {
    detail::channel* ch = detail::find_channel(unit);
    if (ch == nullptr || !ch->input) runtime_error("unit " + std::to_string(unit) + " is not open for reading");
    return *ch;
}

}  // namespace

bool parse_integer(std::string_view tok, std::int32_t& out) {
    const char* b = tok.data();
    const char* e = b + tok.size();
    // from_chars takes a minus sign but no plus, so the plus is skipped here. The second sign is
    // tested because "+-5" would otherwise pass as -5.
    if (b != e && *b == '+') {
        ++b;
        if (b != e && (*b == '-' || *b == '+')) return false;
    }
    if (b == e || (*b == '-' && b + 1 == e)) return false;
    std::int32_t v = 0;
    const auto res = std::from_chars(b, e, v);
    // Requiring the whole token to be consumed rejects "12.5", where parsing stops at the point;
    // 2147483648 fails through ec. Parsing into v keeps out untouched in both cases.
    if (res.ec != std::errc() || res.ptr != e) return false;
    out = v;
    return true;
}

bool parse_real(std::string_view tok, float& out) {
    const char* b = tok.data();
    const char* e = b + tok.size();
    if (b != e && *b == '+') {
        ++b;
        if (b != e && (*b == '-' || *b == '+')) return false;
    }
    if (b == e) return false;
    char tmp[128];
    std::string long_tmp;  // for a token of 128 characters or more (allocated only then)
    // A D exponent (double precision notation) reads like an E exponent.
    const void* dpos = std::memchr(b, 'd', static_cast<std::size_t>(e - b));
    if (dpos == nullptr) dpos = std::memchr(b, 'D', static_cast<std::size_t>(e - b));
    if (dpos != nullptr) {
        const std::size_t n = static_cast<std::size_t>(e - b);
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(dpos) - b);
        char* copy = tmp;
        // A token of exactly 128 characters still fits tmp, since from_chars works on a range and
        // needs no terminator.
        if (n > sizeof tmp) {
            long_tmp.assign(b, n);
            copy = long_tmp.data();
        } else {
            std::memcpy(tmp, b, n);
        }
        // Only the first D is replaced: "1d5" becomes "1e5", while "1d2d3" becomes "1e2d3", which
        // stops at the second d and is refused below.
        copy[at] = 'e';
        b = copy;
        e = copy + n;
    }
    float v = 0;
    const auto res = std::from_chars(b, e, v, std::chars_format::general);
    if (res.ptr != e) return false;
    // from_chars leaves v unset here, so strtof supplies the value: "1e40" gives infinity.
    if (res.ec == std::errc::result_out_of_range) {
        // Beyond the float range: overflow gives an infinity, underflow zero or a subnormal.
        std::string s(b, e);
        v = std::strtof(s.c_str(), nullptr);
    } else if (res.ec != std::errc()) {
        return false;
    }
    out = v;
    return true;
}

int read_list(int unit, std::initializer_list<in_item> items) {
    detail::channel& ch = input_channel(unit);
    std::string_view line;
    std::size_t pos = 0;
    // Position and line are local, so nothing of a partly used line carries over to the next call.
    bool have_line = false;
    for (const in_item& item : items) {
        // Find the start of the next value, going on to later lines as needed.
        for (;;) {
            if (have_line) {
                while (pos < line.size() && is_separator(line[pos])) ++pos;
                if (pos < line.size()) break;
            }
            const int st = detail::next_line(ch, line);
            if (st != iostat_ok) return st;
            have_line = true;
            pos = 0;
        }
        const char c = line[pos];
        // Only a quote that starts a text item is special; one inside a word is an ordinary
        // character, and a numeric item starting with one fails to parse.
        if (item.k == in_item::kind::text && (c == '\'' || c == '"')) {
            std::string value;
            std::size_t p = pos + 1;
            for (;;) {
                if (p >= line.size()) break;  // an unterminated quote ends with the line
                if (line[p] == c) {
                    // A doubled quote stands for one: 'it''s' yields it's. This is why the value
                    // is built in a string instead of viewed in the line.
                    if (p + 1 < line.size() && line[p + 1] == c) {
                        value.push_back(c);
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                value.push_back(line[p++]);
            }
            pos = p;
            assign(std::span<char>(static_cast<char*>(item.p), item.len), value);
            continue;
        }
        std::size_t endpos = pos;
        while (endpos < line.size() && !is_separator(line[endpos])) ++endpos;
        // The token is never empty, as pos stands on a non-separator. It views the channel's line,
        // so it must be used before the next line is fetched.
        const std::string_view tok = line.substr(pos, endpos - pos);
        pos = endpos;
        switch (item.k) {
            case in_item::kind::integer:
                if (!parse_integer(tok, *static_cast<std::int32_t*>(item.p))) return iostat_bad_integer;
                break;
            case in_item::kind::real:
                if (!parse_real(tok, *static_cast<float*>(item.p))) return iostat_bad_real;
                break;
            case in_item::kind::text:
                assign(std::span<char>(static_cast<char*>(item.p), item.len), tok);
                break;
        }
    }
    if (!have_line) {
        // An empty list still consumes one record.
        const int st = detail::next_line(ch, line);
        if (st != iostat_ok) return st;
    }
    return iostat_ok;
}

int next_line(int unit, std::string_view& line) { return detail::next_line(input_channel(unit), line); }

int read_line(int unit, std::string& out) {
    detail::channel& ch = input_channel(unit);
    std::string_view line;
    const int st = detail::next_line(ch, line);
    if (st != iostat_ok) return st;
    // The text is copied because the view lasts only until the next read; on failure out keeps its
    // old content.
    out.assign(line);
    return iostat_ok;
}

}  // namespace rt
