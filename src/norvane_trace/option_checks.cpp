// Checks of norvane-trace's option values, epochs, seeds and outputs (see option_checks.h).
#include "option_checks.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace norvane {

namespace {

// A number for a message: up to 7 significant digits, no trailing zeros ("1000", "1e+08", "0.5").
std::string readable(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7g", v);
    return buf;
}

// The value as the user wrote it, quoted; long texts are cut (a message stays one short line).
std::string quoted(std::string_view text) {
    std::string q = "\"";
    // The cast keeps bytes of 0x80 and above, such as those of UTF-8 names, as they are. Where
    // char is signed they would compare as negative and turn into '?'. Control characters become
    // '?' so that a newline in the value can't break the one-line message.
    for (char c : text.substr(0, 40)) q += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (text.size() > 40) q += "...";
    return q + "\"";
}

// A byte count in words: "37.0 GB", "512.0 MB".
std::string bytes_in_words(std::uint64_t b) {
    char buf[32];
    const double v = static_cast<double>(b);
    // Units are decimal, so 37,000,000,000 bytes read "37.0 GB". Anything below 1e9 is given in
    // MB, however small.
    if (v >= 1e9) {
        std::snprintf(buf, sizeof buf, "%.1f GB", v / 1e9);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", v / 1e6);
    }
    return buf;
}

// Reads exactly `n` decimal digits at text[pos]; false otherwise.
bool digits(std::string_view text, std::size_t pos, std::size_t n, std::int32_t& value) {
    // The length is tested before any character is read, so callers may pass a position at or
    // beyond the end and simply get false.
    if (pos + n > text.size()) return false;
    // The target is overwritten even when a later character fails, which is why check_epoch reads
    // into a local instant and not into its caller's.
    value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string describe_range(const number_range& r) {
    std::string s;
    if (r.integer) {
        char lo[32], hi[32];
        // Integer bounds are printed in full: readable() would turn 100000000 into "1e+08".
        std::snprintf(lo, sizeof lo, "%.0f", r.lo);
        std::snprintf(hi, sizeof hi, "%.0f", r.hi);
        s = std::string(lo) + " to " + hi;
    } else {
        s = (r.lo_open ? "greater than " : "at least ") + readable(r.lo) + " and at most " + readable(r.hi);
    }
    if (!r.unit.empty()) s += " " + std::string(r.unit);
    return s;
}

std::string check_number(std::string_view option, std::string_view text, const number_range& r, double& value) {
    const std::string head = std::string(option) + " " + quoted(text) + ": ";
    const std::string tail = " (accepted: " + describe_range(r) + ")";
    std::string_view t = text;
    // std::from_chars accepts a minus sign but no plus, so the plus is dropped here. The message
    // built above still quotes the text as typed.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double v = 0.0;
    bool whole = false;
    if (r.integer) {
        // Integers are tried first as long long, then as a real. For "1e3" the first read stops at
        // the 'e', so whole stays false and the second read yields 1000. "2.5" gets as far as the
        // integer test and is refused there, while "abc" fails both reads and ends as "not a
        // number".
        long long i = 0;
        const auto res = std::from_chars(t.data(), t.data() + t.size(), i);
        whole = res.ec == std::errc() && res.ptr == t.data() + t.size() && !t.empty();
        if (res.ec == std::errc::result_out_of_range) return head + "out of range" + tail;
        v = static_cast<double>(i);
        if (!whole) {
            // A real number where an integer is wanted is named as such.
            double d = 0.0;
            const auto rd = std::from_chars(t.data(), t.data() + t.size(), d);
            if (rd.ec == std::errc() && rd.ptr == t.data() + t.size() && !t.empty()) {
                // An integer in a real's notation (1e8) is that integer.
                if (!std::isfinite(d)) return head + "not a finite number" + tail;
                if (d != std::floor(d)) return head + "not an integer" + tail;
                whole = true;
                v = d;
            }
            if (rd.ec == std::errc::result_out_of_range) return head + "out of range" + tail;
        }
    } else {
        const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
        // The end pointer separates a number that is too large from malformed text: "1e999" is out
        // of range, but "1e999x" falls through to "not a number".
        if (res.ec == std::errc::result_out_of_range && res.ptr == t.data() + t.size()) return head + "out of range" + tail;
        whole = res.ec == std::errc() && res.ptr == t.data() + t.size() && !t.empty();
    }
    if (!whole) return head + "not a number" + tail;
    // This must come before the range test. from_chars reads "nan" and "inf" as numbers, and a NaN
    // compares false with both bounds, so it would pass as in range.
    if (!std::isfinite(v)) return head + "not a finite number" + tail;
    if (v > r.hi || v < r.lo || (r.lo_open && v == r.lo)) return head + "out of range" + tail;
    // Written only on acceptance; after a refusal the caller's value is unchanged.
    value = v;
    return "";
}

std::string check_epoch(std::string_view text, instant& t) {
    const std::string head = "--epoch " + quoted(text) + ": ";
    const std::string form =
        " (accepted: YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS, UT, a trailing Z allowed, years " +
        std::to_string(first_epoch_year) + " to " + std::to_string(last_epoch_year) + ")";
    std::string_view s = text;
    if (s.empty()) return head + "empty" + form;
    instant r;
    // A date without a time means midnight, since the block that reads the time is skipped for ten
    // characters.
    r.hour = r.minute = r.second = 0;
    // The size test stands before s[4] and s[7] are read, and && stops at the first failure, so a
    // short text never leads to an access past its end.
    bool ok = digits(s, 0, 4, r.year) && s.size() >= 10 && s[4] == '-' && digits(s, 5, 2, r.month) && s[7] == '-' &&
              digits(s, 8, 2, r.day);
    if (ok && s.size() > 10) {
        std::size_t p = 10;
        ok = (s[p] == 'T' || s[p] == 't' || s[p] == ' ') && digits(s, p + 1, 2, r.hour) && p + 3 < s.size() &&
             s[p + 3] == ':' && digits(s, p + 4, 2, r.minute);
        // Moves past "THH:MM". For "2015-03-17T04:45:30Z" p goes from 10 to 16, then 19 after the
        // seconds and 20 after the Z, which equals the length. Any leftover character makes the
        // text no epoch.
        p += 6;
        if (ok && p < s.size() && s[p] == ':') {
            ok = digits(s, p + 1, 2, r.second);
            p += 3;
        }
        if (ok && p < s.size() && (s[p] == 'Z' || s[p] == 'z')) ++p;
        ok = ok && p == s.size();
    }
    if (!ok) return head + "not an epoch" + form;
    // February has 29 days here; the condition below takes the 29th away in common years. It also
    // tests the month before using it as an index into this table.
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (r.year % 4 == 0 && r.year % 100 != 0) || r.year % 400 == 0;
    if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > mdays[r.month - 1] || (r.month == 2 && r.day == 29 && !leap)) {
        return head + "no such date" + form;
    }
    // A second of 60 is refused, so a leap second can't be given.
    if (r.hour > 23 || r.minute > 59 || r.second > 59) return head + "no such time of day" + form;
    if (r.year < first_epoch_year || r.year > last_epoch_year) return head + "year out of range" + form;
    t = r;
    return "";
}

std::uint64_t line_memory_bytes(std::int32_t max_points, int threads) {
    // The factors are widened before they are multiplied, so the product is formed in 64 bits. One
    // thread at 1,025,000 points gives 2 * 1,025,000 * 40 = 82,000,000 bytes.
    return 2u * static_cast<std::uint64_t>(max_points) * bytes_per_limit_point * static_cast<std::uint64_t>(threads);
}

std::uint64_t available_memory_bytes() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr) return 0;
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    std::fclose(f);
    // The kB of /proc/meminfo are units of 1024 bytes. Zero tells check_max_points_memory to skip
    // its test.
    return found ? static_cast<std::uint64_t>(kb) * 1024u : 0;
}

std::string check_max_points_memory(std::int32_t max_points, int threads, std::uint64_t available) {
    // Turning away thread counts below 1 also keeps the divisor further down from being zero.
    if (available == 0 || threads < 1) return "";
    const std::uint64_t need = line_memory_bytes(max_points, threads);
    if (need <= available) return "";
    // The cost is linear in the points, so dividing by the cost of one point gives the largest
    // limit, rounded down. With 8 threads a point costs 640 bytes, and 8,000,000,000 bytes allow
    // 12,500,000.
    const std::uint64_t fits = available / line_memory_bytes(1, threads);
    return "--max-points " + std::to_string(max_points) + ": " + std::to_string(threads) +
           (threads == 1 ? " line" : " lines") + " at this limit (one a thread, both halves, about " +
           std::to_string(bytes_per_limit_point) + " bytes a point) take up to " + bytes_in_words(need) +
           ", more than the " + bytes_in_words(available) + " of memory available (accepted here: 1 to " +
           std::to_string(fits) + ")";
}

seed_survey survey_seeds(std::span<const seed_point> seeds, float lo, float hi) {
    return survey_seeds(seeds, std::array<float, 6>{lo, hi, lo, hi, lo, hi});
}

seed_survey survey_seeds(std::span<const seed_point> seeds, const std::array<float, 6>& box) {
    seed_survey s;
    s.box = box;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const seed_point& p = seeds[i];
        // Tested first because a NaN fails every comparison of the box test and would count as
        // inside. The else keeps a seed from being counted twice, so untraceable() can add the two
        // counts.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            if (s.not_finite++ == 0) s.first_not_finite = i + 1;
        } else if (p.x < box[0] || p.x > box[1] || p.y < box[2] || p.y > box[3] || p.z < box[4] || p.z > box[5]) {
            if (s.outside++ == 0) s.first_outside = i + 1;
        }
    }
    return s;
}

std::string describe_survey(const seed_survey& s, std::size_t total, std::span<const seed_point> seeds) {
    // k is the 1-based index kept by the survey, so it must not be 0: the calls below are made
    // only where the matching count is positive. The seeds must be the ones surveyed, in the same
    // order.
    auto seed_text = [&](std::size_t k) {
        const seed_point& p = seeds[k - 1];
        return "seed " + std::to_string(k) + " (" + readable(static_cast<double>(p.x)) + ", " +
               readable(static_cast<double>(p.y)) + ", " + readable(static_cast<double>(p.z)) + ")";
    };
    std::string m = std::to_string(s.untraceable()) + " of " + std::to_string(total) + " seeds cannot be traced:";
    if (s.not_finite > 0) m += " " + std::to_string(s.not_finite) + " not finite in 32-bit floats (the first " + seed_text(s.first_not_finite) + ")";
    if (s.not_finite > 0 && s.outside > 0) m += ";";
    const std::array<float, 6>& b = s.box;
    auto r = [](float v) { return readable(static_cast<double>(v)); };
    // The shorter cube wording is used only when all three axes share the same bounds.
    const std::string where = b[0] == b[2] && b[0] == b[4] && b[1] == b[3] && b[1] == b[5]
                                  ? "the grid cube " + r(b[0]) + " to " + r(b[1])
                                  : "the grid's box x " + r(b[0]) + " to " + r(b[1]) + ", y " + r(b[2]) + " to " +
                                        r(b[3]) + ", z " + r(b[4]) + " to " + r(b[5]);
    if (s.outside > 0) m += " " + std::to_string(s.outside) + " outside " + where + " (the first " + seed_text(s.first_outside) + ")";
    return m;
}

std::string check_output_paths(const std::vector<std::vector<std::string>>& outputs,
                               const std::vector<std::string>& sources, const std::vector<std::string>& inputs) {
    namespace fs = std::filesystem;
    auto normal = [](const std::string& p) {
        std::error_code ec;
        // weakly_canonical resolves links in the part of the path that exists and tidies the rest,
        // so it also works for outputs not yet created. On an error the comparison falls back to
        // the path's text alone.
        fs::path n = fs::weakly_canonical(fs::absolute(p, ec), ec);
        return ec ? fs::path(p).lexically_normal() : n;
    };
    auto same = [&](const std::string& a, const std::string& b) {
        if (normal(a) == normal(b)) return true;
        std::error_code ec;
        // Catches one existing file under two names, such as hard links, whose normalised paths
        // differ. An error, as when neither file exists, counts as not the same.
        return fs::equivalent(a, b, ec) && !ec;
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // The source of an output, or the output itself where none is given.
        if (outputs[i].empty()) continue;
        const std::string& source = i < sources.size() ? sources[i] : outputs[i].front();
        for (const std::string& out : outputs[i]) {
            for (const std::string& in : inputs) {
                if (same(out, in)) {
                    return "the output \"" + out + "\" of " + source + " would replace the input \"" + in +
                           "\": choose another -o";
                }
            }
            // Looking only at earlier outputs examines each pair of outputs once.
            for (std::size_t j = 0; j < i; ++j) {
                for (const std::string& other : outputs[j]) {
                    if (same(out, other)) {
                        return "the grids \"" + (j < sources.size() ? sources[j] : other) + "\" and \"" + source + "\" would both write \"" + out +
                               "\": give grids of distinct names, or run them in separate calls";
                    }
                }
            }
        }
    }
    return "";
}

}  // namespace norvane
