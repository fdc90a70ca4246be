// Formatted output: edit descriptors, the format interpreter and free-format (list) output.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime.h"

namespace rt {

namespace {

void overflow_error() { runtime_error("output record longer than " + std::to_string(line_buffer::capacity) + " characters"); }

// Returns n uninitialised bytes at the end of the record and counts them in line.size at once, so
// the caller must fill every one. The test subtracts from the capacity because line.size + n could
// wrap for a huge n, such as a negative width cast to size_t.
char* reserve(line_buffer& line, std::size_t n) {
    if (n > line_buffer::capacity - line.size) overflow_error();
    char* p = line.data + line.size;
    line.size += n;
    return p;
}

void put_stars(line_buffer& line, int w) { std::memset(reserve(line, static_cast<std::size_t>(w)), '*', static_cast<std::size_t>(w)); }

// Right-aligns `text` in a field of w characters (w = 0: the text as is); asterisks when too wide.
void put_field(line_buffer& line, std::string_view text, int w) {
    if (w == 0) {
        std::memcpy(reserve(line, text.size()), text.data(), text.size());
        return;
    }
    if (text.size() > static_cast<std::size_t>(w)) {
        put_stars(line, w);
        return;
    }
    char* p = reserve(line, static_cast<std::size_t>(w));
    const std::size_t pad = static_cast<std::size_t>(w) - text.size();
    std::memset(p, ' ', pad);
    std::memcpy(p + pad, text.data(), text.size());
}

// Not-a-number and infinities, as the edit descriptors write them.
bool put_special(line_buffer& line, double value, int w) {
    if (std::isfinite(value)) return false;
    if (std::isnan(value)) {
        if (w > 0 && w < 3) put_stars(line, w);
        else put_field(line, "NaN", w);
        return true;
    }
    const bool neg = std::signbit(value);
    std::string s = neg ? "-" : "";
    // The long form needs room for eight letters besides the sign: w = 8 gives "Infinity" for a
    // positive value but "-Inf" for a negative one, which needs w = 9. When even the short form is
    // too wide, put_field writes asterisks.
    s += (w == 0 || w >= static_cast<int>(s.size()) + 8) ? "Infinity" : "Inf";
    put_field(line, s, w);
    return true;
}

// Both tables are indexed by d in the fast path of put_f, so its limit d <= 9 and their ten
// entries must change together.
constexpr double pow10_table[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr std::uint64_t ipow10_table[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                          10000000ull, 100000000ull, 1000000000ull};

// Digits of a non-negative integer, written backwards from `end`; returns the start.
char* digits_backwards(char* end, std::uint64_t v) {
    // The test comes after the first digit so that 0 yields "0" and not an empty string. The
    // caller must leave up to 20 characters free before `end`, the longest 64-bit value.
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

}  // namespace

// Writes the sign, zeros up to m digits, then the digits, right-aligned in w: value -7 with w = 5
// and m = 3 gives " -007". A width of 0 means just the characters needed, and a value that does
// not fit becomes asterisks.
void put_i(line_buffer& line, std::int64_t value, int w, int m) {
    char buf[24];
    char* const end = buf + sizeof buf;
    char* p = end;
    const bool neg = value < 0;
    // The magnitude is formed in unsigned arithmetic because negating the smallest int64 as a
    // signed value would overflow; here it comes out as 2^63.
    const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // A value of 0 with m = 0 has no digits at all, so the field is left entirely blank.
    if (!(mag == 0 && m == 0)) p = digits_backwards(end, mag);
    const std::size_t ndig = static_cast<std::size_t>(end - p);
    // Leading zeros up to m digits, however many.
    const std::size_t zeros = m > 0 && static_cast<std::size_t>(m) > ndig ? static_cast<std::size_t>(m) - ndig : 0;
    const std::size_t len = (neg ? 1 : 0) + zeros + ndig;
    if (w > 0 && len > static_cast<std::size_t>(w)) {
        put_stars(line, w);
        return;
    }
    const std::size_t pad = w > 0 ? static_cast<std::size_t>(w) - len : 0;
    char* out = reserve(line, pad + len);
    std::memset(out, ' ', pad);
    out += pad;
    if (neg) *out++ = '-';
    std::memset(out, '0', zeros);
    std::memcpy(out + zeros, p, ndig);
}

// Two ways build the digits in buf, the scaled integer for float-valued input and std::to_chars
// for the rest. Both leave a decimal point even when d = 0 ("3."), and the shared end fits the
// text to the field.
void put_f(line_buffer& line, double value, int w, int d) {
    if (put_special(line, value, w)) return;
    const bool neg = std::signbit(value);
    char buf[400];
    std::size_t n = 0;
    const double mag = std::fabs(value);
    // Fast path: a float scaled by 10^d (d <= 9) is exact in double, so rounding it to the nearest
    // integer (ties to even) is the correctly rounded decimal.
    if (d >= 0 && d <= 9 && mag < 1e9 && static_cast<double>(static_cast<float>(mag)) == mag) {
        // A float has 24 significant bits and 5^9 needs 21, so the product fits the 53 bits of a
        // double. The result stays below about 1e18 and so fits 64 bits. For 1.25 and d = 1, 12.5
        // rounds to 12, then splits into 1 and 2, giving "1.2".
        const std::uint64_t scaled = static_cast<std::uint64_t>(std::nearbyint(mag * pow10_table[d]));
        const std::uint64_t ip = scaled / ipow10_table[d];
        const std::uint64_t fp = scaled % ipow10_table[d];
        char tmp[48];
        char* end = tmp + sizeof tmp;
        char* p = end;
        if (d > 0) {
            // Exactly d digits are written, rather than stopping when f reaches 0, to keep the
            // zeros after the point: 3.0625 with d = 3 scales to 3062, and the remainder 62 must
            // appear as "062".
            std::uint64_t f = fp;
            for (int k = 0; k < d; ++k) {
                *--p = static_cast<char>('0' + f % 10);
                f /= 10;
            }
        }
        *--p = '.';
        p = digits_backwards(p, ip);
        // The sign comes from the sign bit, not from the rounded digits, so a small negative value
        // that rounds to zero still shows as "-0.0".
        if (neg) *--p = '-';
        n = static_cast<std::size_t>(end - p);
        std::memcpy(buf, p, n);
    } else {
        // Two bytes of buf are held back because the fixed form with d = 0 has no point and one is
        // appended below. A double can have 309 digits before the point, so a large value with
        // many decimals may run out of room and ends as a run-time error.
        const auto res = std::to_chars(buf, buf + sizeof buf - 2, value, std::chars_format::fixed, d);
        if (res.ec != std::errc()) runtime_error("F" + std::to_string(w) + "." + std::to_string(d) + ": too many digits");
        n = static_cast<std::size_t>(res.ptr - buf);
        if (d == 0) buf[n++] = '.';
    }
    std::string_view text(buf, n);
    // The zero before the decimal point is optional when decimals follow: drop it when the field
    // is too narrow.
    if (w > 0 && d > 0 && n > static_cast<std::size_t>(w)) {
        const std::size_t zero_at = neg ? 1 : 0;
        if (n >= zero_at + 2 && buf[zero_at] == '0' && buf[zero_at + 1] == '.') {
            // Closes the gap left by the zero while keeping any sign: 0.125 in F4.3 becomes
            // ".125", and -0.5 in F3.1 becomes "-.5". If the text is still too wide, put_field
            // writes asterisks.
            std::memmove(buf + zero_at, buf + zero_at + 1, n - zero_at - 1);
            text = std::string_view(buf, n - 1);
        }
    }
    put_field(line, text, w);
}

// Gets correctly rounded digits from std::to_chars, then places the point according to the scale
// factor and corrects the exponent to match. With d = 3, the value 1250 gives "0.125E+04" at scale
// 0, "1.250E+03" at scale 1 and "12.50E+02" at scale 2.
void put_e(line_buffer& line, double value, int w, int d, int scale) {
    if (put_special(line, value, w)) return;
    // At most d + 1 digits are produced, and `scale` of them go before the point. A larger scale
    // would read past them and make the count nd - scale wrap.
    if (scale < 0 || scale > d + 1) runtime_error("scale factor " + std::to_string(scale) + " not supported with E" +
                                                  std::to_string(w) + "." + std::to_string(d));
    const bool neg = std::signbit(value);
    const double mag = std::fabs(value);
    // Significant digits: d + 1 with a scale factor of 1 or more, d with none.
    const int sig = scale > 0 ? d + 1 : d;
    char digits[64];
    int exp10 = 0;
    std::size_t nd = 0;
    // The upper limit keeps the digits inside the 64-character array. The lower one refuses a
    // descriptor such as E10.0 at scale 0, which would have no digit to show.
    if (sig <= 0 || sig > 60) {
        runtime_error("E" + std::to_string(w) + "." + std::to_string(d) + ": unsupported number of digits");
    }
    {
        char tmp[400];
        // Scientific form always has one digit before the point, so sig - 1 decimals give sig
        // digits in total. The magnitude is converted, not the value, because the sign is added
        // separately.
        const auto res = std::to_chars(tmp, tmp + sizeof tmp, mag, std::chars_format::scientific, sig - 1);
        // tmp holds d[.ddd]e±xx
        const char* p = tmp;
        const char* e = static_cast<const char*>(std::memchr(tmp, 'e', static_cast<std::size_t>(res.ptr - tmp)));
        for (; p < e; ++p) {
            if (*p != '.') digits[nd++] = *p;
        }
        // std::from_chars accepts a minus sign but not a plus sign, so a '+' is stepped over along
        // with the 'e'.
        std::from_chars(e + (e[1] == '+' ? 2 : 1), res.ptr, exp10);
    }
    // Value = 0.d1d2... x 10^(exp10 + 1); with scale k the mantissa shows k digits before the point.
    int shown_exp = 0;
    std::string out;
    if (neg) out.push_back('-');
    if (scale == 0) {
        out += "0.";
        out.append(digits, nd);
        // Zero has no leading significant digit to normalise, so its exponent is forced to 0;
        // otherwise it would be shown as 0.000E+01.
        shown_exp = mag == 0.0 ? 0 : exp10 + 1;
    } else {
        out.append(digits, static_cast<std::size_t>(scale));
        out.push_back('.');
        out.append(digits + scale, nd - static_cast<std::size_t>(scale));
        shown_exp = mag == 0.0 ? 0 : exp10 + 1 - scale;
    }
    const int aexp = shown_exp < 0 ? -shown_exp : shown_exp;
    char ebuf[8];
    if (aexp <= 99) {
        ebuf[0] = 'E';
        ebuf[1] = shown_exp < 0 ? '-' : '+';
        ebuf[2] = static_cast<char>('0' + aexp / 10);
        ebuf[3] = static_cast<char>('0' + aexp % 10);
        out.append(ebuf, 4);
    } else {
        // A three-digit exponent drops the letter E so that the exponent part keeps its four
        // characters: 1e-120 with d = 3 at scale 0 is written 0.100-119. The range of a double and
        // the limit on sig keep the exponent below 1000.
        ebuf[0] = shown_exp < 0 ? '-' : '+';
        ebuf[1] = static_cast<char>('0' + aexp / 100);
        ebuf[2] = static_cast<char>('0' + aexp / 10 % 10);
        ebuf[3] = static_cast<char>('0' + aexp % 10);
        out.append(ebuf, 4);
    }
    // Only scale 0 has a zero that can go; with a scale of 1 or more the first character after the
    // sign is a significant digit.
    if (w > 0 && out.size() > static_cast<std::size_t>(w) && scale == 0) {
        out.erase(neg ? 1 : 0, 1);  // the optional zero before the point
    }
    put_field(line, out, w);
}

void put_a(line_buffer& line, std::string_view text) {
    std::memcpy(reserve(line, text.size()), text.data(), text.size());
}

// Text longer than the field is cut to its first w characters, not replaced by asterisks: "abcdef"
// with w = 3 gives "abc". Shorter text is right-aligned. A width of 0 writes nothing, so
// put_field's meaning of w = 0 is not reached from here.
void put_a(line_buffer& line, std::string_view text, int w) {
    if (text.size() >= static_cast<std::size_t>(w)) {
        std::memcpy(reserve(line, static_cast<std::size_t>(w)), text.data(), static_cast<std::size_t>(w));
        return;
    }
    put_field(line, text, w);
}

void put_x(line_buffer& line, int n) { std::memset(reserve(line, static_cast<std::size_t>(n)), ' ', static_cast<std::size_t>(n)); }

// ---------------------------------------------------------------------------------------------
// Format interpreter
// ---------------------------------------------------------------------------------------------

namespace {

// One item of a parsed format. The type decides what w holds: the field width of a data
// descriptor, the number of blanks of X, or the scale factor of P. Groups, slashes and data
// descriptors use repeat, and only groups have children.
struct fmt_node {
    enum class type { i, f, e, a, x, text, slash, group, scale };
    type t = type::a;
    int repeat = 1;
    int w = 0, d = 0, m = 1;
    // Tells A, which takes the item's own length, from A0, which writes nothing.
    bool has_w = false;
    std::string text;
    std::vector<fmt_node> children;
};

fmt_node node_of(fmt_node::type t) {
    fmt_node n;
    n.t = t;
    return n;
}

// Recursive-descent parser over a view of the format, whose characters must outlive it. An error
// does not return, so no method restores pos_ or depth_ after one.
class fmt_parser {
public:
    explicit fmt_parser(std::string_view f) : f_(f) {}

    // Groups nested deeper than this are refused (the parser and the interpreter recurse).
    static constexpr int max_depth = 64;

    std::vector<fmt_node> parse() {
        skip_blanks();
        expect('(');
        std::vector<fmt_node> nodes = parse_list();
        expect(')');
        skip_blanks();
        if (pos_ != f_.size()) fail("text after the closing parenthesis");
        return nodes;
    }

private:
    std::string_view f_;
    std::size_t pos_ = 0;
    int depth_ = 0;

public:
    [[noreturn]] void fail(std::string_view why) {
        runtime_error("bad format \"" + std::string(f_) + "\" at column " + std::to_string(pos_ + 1) + ": " +
                      std::string(why));
    }
private:
    void skip_blanks() {
        while (pos_ < f_.size() && (f_[pos_] == ' ' || f_[pos_] == '\t')) ++pos_;
    }
    // Looks at the next character that is not blank, and moves pos_ past the blanks on the way.
    // The end of the format reads as '\0', which matches no descriptor.
    char peek() {
        skip_blanks();
        return pos_ < f_.size() ? f_[pos_] : '\0';
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    // Reads an unsigned number, leaving v untouched and returning false when no digit is next.
    // Callers rely on that to keep their defaults, such as a count of 1. No sign is accepted, so a
    // scale factor cannot be negative.
    bool number(int& v) {
        skip_blanks();
        if (pos_ >= f_.size() || f_[pos_] < '0' || f_[pos_] > '9') return false;
        v = 0;
        while (pos_ < f_.size() && f_[pos_] >= '0' && f_[pos_] <= '9') {
            v = v * 10 + (f_[pos_] - '0');
            // Tested after every digit, so v never grows past about a million and the
            // multiplication cannot overflow an int.
            if (v > 100000) fail("number too large");
            ++pos_;
        }
        return true;
    }

    // Stops at a closing parenthesis or at the end without consuming it; the caller's expect(')')
    // tells the two apart. Commas are merely skipped, so they may be absent or repeated between
    // items.
    std::vector<fmt_node> parse_list() {
        std::vector<fmt_node> nodes;
        for (;;) {
            char c = peek();
            if (c == ')' || c == '\0') return nodes;
            if (c == ',') {
                ++pos_;
                continue;
            }
            parse_item(nodes);
        }
    }

    void parse_item(std::vector<fmt_node>& nodes) {
        char c = peek();
        if (c == '/') {
            ++pos_;
            nodes.push_back(node_of(fmt_node::type::slash));
            return;
        }
        if (c == '\'' || c == '"') {
            fmt_node n = node_of(fmt_node::type::text);
            const char q = c;
            ++pos_;
            for (;;) {
                if (pos_ >= f_.size()) fail("unterminated quoted text");
                // Quoted text is read straight from f_, not through peek, so its blanks survive. A
                // doubled quote stands for one: 'it''s' gives it's.
                if (f_[pos_] == q) {
                    if (pos_ + 1 < f_.size() && f_[pos_ + 1] == q) {
                        n.text.push_back(q);
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                n.text.push_back(f_[pos_++]);
            }
            nodes.push_back(std::move(n));
            return;
        }
        int count = 1;
        const bool has_count = number(count);
        // Setting bit 0x20 turns capital letters into small ones and leaves '/' as it is. At the
        // end of the format '\0' becomes a blank, which reaches the default case below and is
        // reported.
        c = static_cast<char>(peek() | 0x20);
        if (peek() == '(') {
            if (++depth_ > max_depth) fail("groups nested more than " + std::to_string(max_depth) + " deep");
            ++pos_;
            fmt_node n = node_of(fmt_node::type::group);
            n.repeat = count;
            n.children = parse_list();
            expect(')');
            --depth_;
            nodes.push_back(std::move(n));
            return;
        }
        if (c == 'p') {
            if (!has_count) fail("P needs a scale factor");
            ++pos_;
            // The scale is a node of its own, so in 1P2E12.4 the count 2 is read afresh by the
            // next parse_item and belongs to the E descriptor.
            fmt_node n = node_of(fmt_node::type::scale);
            n.w = count;
            nodes.push_back(std::move(n));
            return;
        }
        if (c == 'x') {
            ++pos_;
            fmt_node n = node_of(fmt_node::type::x);
            n.w = count;
            nodes.push_back(std::move(n));
            return;
        }
        if (c == '/') {
            ++pos_;
            fmt_node n = node_of(fmt_node::type::slash);
            n.repeat = count;
            nodes.push_back(std::move(n));
            return;
        }
        fmt_node n = node_of(fmt_node::type::a);
        n.repeat = count;
        ++pos_;
        switch (c) {
            case 'i':
                n.t = fmt_node::type::i;
                if (!number(n.w)) fail("I needs a width");
                if (peek() == '.') {
                    ++pos_;
                    if (!number(n.m)) fail("I.m needs m");
                }
                break;
            case 'f':
            case 'e':
                n.t = c == 'f' ? fmt_node::type::f : fmt_node::type::e;
                if (!number(n.w)) fail("F or E needs a width");
                expect('.');
                if (!number(n.d)) fail("F or E needs a number of decimals");
                if (c == 'e' && (peek() | 0x20) == 'e') {  // Ew.dEe: exponent digits are not used here
                    ++pos_;
                    int e = 0;
                    if (!number(e)) fail("Ee needs a digit count");
                }
                break;
            case 'a':
                n.t = fmt_node::type::a;
                n.has_w = number(n.w);
                break;
            default:
                // Steps back over the character consumed before the switch, so that the message
                // gives the column of the unknown descriptor itself.
                --pos_;
                fail("unknown edit descriptor");
        }
        nodes.push_back(std::move(n));
    }
};

// Runs a parsed format over the items, calling `emit` for each finished record.
template <class Emit>
void run_format(std::string_view format, const std::vector<fmt_node>& nodes, std::initializer_list<out_item> items,
                Emit&& emit) {
    // Walks the nodes once whole, then again from the reversion point while items remain, building
    // one record at a time in `line`. Records already emitted stay written if a later item turns
    // out not to match.
    line_buffer line;
    // Blanks from X are only counted until something is written after them. A record therefore
    // does not end in blanks from X: (I3,2X) with one item writes three characters.
    std::size_t pending_x = 0;
    // Stays in force until the next P, across slashes and further passes through the format.
    int scale = 0;
    const out_item* it = items.begin();
    const out_item* const end = items.end();
    bool consumed_any = false;

    auto materialize = [&] {
        if (pending_x > 0) {
            put_x(line, static_cast<int>(pending_x));
            pending_x = 0;
        }
    };
    auto finish_record = [&] {
        emit(line.view());
        line.clear();
        pending_x = 0;
    };
    auto mismatch = [&](char want) {
        runtime_error("format \"" + std::string(format) + "\": item " + std::to_string(it - items.begin() + 1) +
                      " does not match edit descriptor " + std::string(1, want));
    };

    // Returns false when output must stop (a data descriptor with no item left).
    auto data = [&](const fmt_node& n) -> bool {
        // Tested before the pending blanks are written, so blanks ahead of a missing item do not
        // appear. Quoted text ahead of it does, since the walk has already written it.
        if (it == end) return false;
        materialize();
        const out_item& item = *it;
        switch (n.t) {
            case fmt_node::type::i:
                if (item.k != out_item::kind::integer) mismatch('I');
                put_i(line, item.i, n.w, n.m);
                break;
            case fmt_node::type::f:
                if (item.k != out_item::kind::real) mismatch('F');
                put_f(line, item.r, n.w, n.d);
                break;
            case fmt_node::type::e:
                if (item.k != out_item::kind::real) mismatch('E');
                put_e(line, item.r, n.w, n.d, scale);
                break;
            default:
                if (item.k != out_item::kind::text) mismatch('A');
                if (n.has_w) put_a(line, item.t, n.w);
                else put_a(line, item.t);
                break;
        }
        ++it;
        consumed_any = true;
        return true;
    };

    // A std::function because the lambda must call itself for groups. A false result passes up
    // through every level, so output stops at the first data descriptor without an item, however
    // deeply nested.
    std::function<bool(const std::vector<fmt_node>&)> walk;  // false: stop output
    walk = [&](const std::vector<fmt_node>& list) -> bool {
        for (const fmt_node& n : list) {
            switch (n.t) {
                case fmt_node::type::group:
                    for (int r = 0; r < n.repeat; ++r)
                        if (!walk(n.children)) return false;
                    break;
                case fmt_node::type::slash:
                    for (int r = 0; r < n.repeat; ++r) finish_record();
                    break;
                case fmt_node::type::x:
                    pending_x += static_cast<std::size_t>(n.w);
                    break;
                case fmt_node::type::text:
                    materialize();
                    put_a(line, n.text);
                    break;
                case fmt_node::type::scale:
                    scale = n.w;
                    break;
                default:
                    for (int r = 0; r < n.repeat; ++r)
                        if (!data(n)) return false;
                    break;
            }
        }
        return true;
    };

    // Reversion point: the last group at the outer level, or the whole format.
    std::vector<fmt_node> revert;
    for (std::size_t k = nodes.size(); k-- > 0;) {
        if (nodes[k].t == fmt_node::type::group) {
            // The reversion part runs from the last outer group to the end of the format,
            // including whatever follows the group. With (I4,3(F6.2)) and seven items, the first
            // record takes four items and the second takes the three left.
            revert.assign(nodes.begin() + static_cast<std::ptrdiff_t>(k), nodes.end());
            break;
        }
    }
    const std::vector<fmt_node>& again = revert.empty() ? nodes : revert;

    // This first pass runs even without items, so leading quoted text is still written.
    bool more = walk(nodes);
    while (more && it != end) {
        const bool has_data = consumed_any;
        finish_record();
        consumed_any = false;
        more = walk(again);
        // Ends a loop that would otherwise never finish: two passes in a row that take no item
        // prove that none will. A single empty pass is not enough, because the check compares the
        // pass before with the one just made.
        if (!has_data && !consumed_any) runtime_error("format \"" + std::string(format) + "\" has no data edit descriptor");
    }
    // The last record is emitted even when empty, so () writes one empty line and a trailing slash
    // adds an empty line after the data.
    finish_record();
}

// The work of a format, in steps (a visit of a descriptor, a record ended by a slash, a pass
// through a group), as the interpreter does it: the longest stretch of steps before the first
// item, between two items, after the last one, or in all when there is no data descriptor.
// Saturates at step_cap.
constexpr std::uint64_t step_cap = std::uint64_t{1} << 62;
// Neither operand exceeds step_cap, 2^62, so the sum is at most 2^63 and cannot wrap before it is
// compared.
std::uint64_t add_steps(std::uint64_t a, std::uint64_t b) { return a + b > step_cap ? step_cap : a + b; }
// Dividing the cap first avoids forming a product that could wrap.
std::uint64_t mul_steps(std::uint64_t a, std::uint64_t r) { return r != 0 && a > step_cap / r ? step_cap : a * r; }

struct work {
    bool has_data = false;
    std::uint64_t head = 0;  // steps before the first item (all steps when there is none)
    std::uint64_t tail = 0;  // steps after the last item (all steps when there is none)
    std::uint64_t gap = 0;   // the longest stretch between two items
};

work steps_only(std::uint64_t n) { return work{false, n, n, 0}; }

// a, then b.
work then(const work& a, const work& b) {
    // Joining two stretches creates a new one, the tail of a plus the head of b. It lies between
    // two items only when both sides have data; otherwise it lengthens the head or tail of the
    // result.
    if (!a.has_data && !b.has_data) return steps_only(add_steps(a.head, b.head));
    if (!a.has_data) return work{true, add_steps(a.head, b.head), b.tail, b.gap};
    if (!b.has_data) return work{true, a.head, add_steps(a.tail, b.head), a.gap};
    return work{true, a.head, b.tail, std::max({a.gap, b.gap, add_steps(a.tail, b.head)})};
}

// Adds up steps the way `walk` in run_format spends them, without running anything, so a change to
// one must be matched in the other. Its recursion is bounded by the parser's nesting limit.
work work_of(const std::vector<fmt_node>& list) {
    work w = steps_only(0);
    for (const fmt_node& n : list) {
        const std::uint64_t r = static_cast<std::uint64_t>(n.repeat);
        switch (n.t) {
            case fmt_node::type::group: {
                if (r == 0) break;
                // The extra step charges each pass through a group, even an empty one. Without it
                // 100000(100000()) would count as no work, although it makes some ten thousand
                // million passes.
                const work once = then(steps_only(1), work_of(n.children));
                work all = once;
                if (!once.has_data) {
                    all = steps_only(mul_steps(once.head, r));
                } else if (r > 1) {
                    // Repeating a group with data adds only the seam where one pass ends and the
                    // next begins; its head and tail remain those of a single pass.
                    all.gap = std::max(once.gap, add_steps(once.tail, once.head));
                }
                w = then(w, all);
                break;
            }
            case fmt_node::type::slash:
                w = then(w, steps_only(r));
                break;
            case fmt_node::type::i:
            case fmt_node::type::f:
            case fmt_node::type::e:
            case fmt_node::type::a:
                // Repeats of a data descriptor each take an item, so they add no stretch without
                // one. With a repeat of 0 it takes none and counts as a plain visit.
                w = then(w, r == 0 ? steps_only(1) : work{true, 1, 0, 0});
                break;
            default:
                w = then(w, steps_only(1));
                break;
        }
    }
    return w;
}

// Steps allowed between two items (or in all, without data descriptors): far beyond any format
// written for a record, far below one that would run for hours or fill the memory.
constexpr std::uint64_t max_steps = 1000000;

// Parses the format and refuses it before any output if it could run too long without taking an
// item. In (I3,1000(1000('a'))) the inner group costs 2000 steps and the outer 2001000, which is
// over the limit.
std::vector<fmt_node> parse_format(std::string_view format) {
    fmt_parser parser(format);
    std::vector<fmt_node> nodes = parser.parse();
    // The format is run once whole, then again from its reversion point (the last outer group)
    // while items remain.
    std::vector<fmt_node> revert;
    for (std::size_t k = nodes.size(); k-- > 0;) {
        if (nodes[k].t == fmt_node::type::group) {
            revert.assign(nodes.begin() + static_cast<std::ptrdiff_t>(k), nodes.end());
            break;
        }
    }
    const work whole = work_of(nodes);
    const work again = revert.empty() ? whole : work_of(revert);
    // Besides the stretches inside each pass, this covers the seams: from the whole format into
    // the first reversion, and from one reversion into the next.
    const std::uint64_t longest =
        whole.has_data ? std::max({whole.head, whole.gap, add_steps(whole.tail, again.head), again.gap,
                                   add_steps(again.tail, again.head)})
                       : add_steps(whole.head, again.head);
    if (longest > max_steps) {
        parser.fail("its repeat counts ask for more than " + std::to_string(max_steps) +
                    " steps without an item; such a format has no sensible bound");
    }
    return nodes;
}

}  // namespace

// The format is parsed in full on every call, so a malformed one is reported before any record is
// written.
void write_formatted(int unit, std::string_view format, std::initializer_list<out_item> items) {
    const std::vector<fmt_node> nodes = parse_format(format);
    run_format(format, nodes, items, [unit](std::string_view rec) { write_record(unit, rec); });
}

// Every record, the last included, ends with a newline, so the result is never empty.
std::string format_to_string(std::string_view format, std::initializer_list<out_item> items) {
    const std::vector<fmt_node> nodes = parse_format(format);
    std::string out;
    run_format(format, nodes, items, [&out](std::string_view rec) {
        out.append(rec);
        out.push_back('\n');
    });
    return out;
}

// ---------------------------------------------------------------------------------------------
// Free-format output
// ---------------------------------------------------------------------------------------------

namespace {
void put_list_item(line_buffer& line, const out_item& item) {
    switch (item.k) {
        case out_item::kind::integer:
            put_i(line, item.i, 0);
            break;
        case out_item::kind::text:
            put_a(line, item.t);
            break;
        case out_item::kind::real: {
            char buf[64];
            // Narrowing to float gives the shortest digits that identify the float: 0.1f held in a
            // double prints as 0.1 and not with the further digits of its double value.
            const float v = static_cast<float>(item.r);
            const auto res = std::to_chars(buf, buf + sizeof buf, v);
            std::size_t n = static_cast<std::size_t>(res.ptr - buf);
            // Marks a whole number as real: 3 becomes "3.0". Text with an exponent, such as 1e+20,
            // already shows it, and infinities and NaN are left alone.
            if (std::isfinite(v) && std::memchr(buf, '.', n) == nullptr && std::memchr(buf, 'e', n) == nullptr) {
                buf[n++] = '.';
                buf[n++] = '0';
            }
            put_a(line, std::string_view(buf, n));
            break;
        }
    }
}

// Each item is preceded by one blank, so a line with items starts with one, and text ending in a
// blank is followed by two. Nothing is wrapped: a line beyond the buffer's capacity is a run-time
// error.
line_buffer list_line(std::initializer_list<out_item> items) {
    line_buffer line;
    for (const out_item& item : items) {
        put_x(line, 1);
        put_list_item(line, item);
    }
    return line;
}
}  // namespace

void write_list(int unit, std::initializer_list<out_item> items) {
    const line_buffer line = list_line(items);
    write_record(unit, line.view());
}

std::string list_to_string(std::initializer_list<out_item> items) {
    const line_buffer line = list_line(items);
    std::string out(line.view());
    out.push_back('\n');
    return out;
}

}  // namespace rt
