// Fuzz target: the option values of norvane-trace. The first byte chooses what the rest is read as:
// an epoch, or a number of one of the options' ranges. Checked: no crash or sanitizer report; an
// accepted epoch is a real date and time within the library's years and reads back the same when
// written in the long form; an accepted number is finite, in its range, and an integer where one
// is asked for; a refusal names the option and the accepted range on one line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "option_checks.h"

namespace {

void check_epoch_text(const std::string& text) {
    norvane::instant t{};
    const std::string m = norvane::check_epoch(text, t);
    if (!m.empty()) {
        if (m.rfind("--epoch ", 0) != 0 || m.find('\n') != std::string::npos || m.find("accepted:") == std::string::npos) {
            fuzz_support::fail("epoch refusal without option or range: " + m);
        }
        return;
    }
    if (t.year < norvane::first_epoch_year || t.year > norvane::last_epoch_year || t.month < 1 || t.month > 12 ||
        t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
        t.second > 59) {
        fuzz_support::fail("accepted epoch out of range: " + text);
    }
    char longer[32];
    std::snprintf(longer, sizeof longer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    norvane::instant u{};
    if (!norvane::check_epoch(longer, u).empty() || u.year != t.year || u.month != t.month || u.day != t.day ||
        u.hour != t.hour || u.minute != t.minute || u.second != t.second) {
        fuzz_support::fail("epoch does not read back: " + text + " as " + longer);
    }
}

void check_number_text(const std::string& text, const norvane::number_range& r) {
    double v = 0.0;
    const std::string m = norvane::check_number("--opt", text, r, v);
    if (!m.empty()) {
        if (m.rfind("--opt ", 0) != 0 || m.find('\n') != std::string::npos ||
            m.find("(accepted: " + norvane::describe_range(r) + ")") == std::string::npos) {
            fuzz_support::fail("number refusal without option or range: " + m);
        }
        return;
    }
    if (!std::isfinite(v) || v > r.hi || v < r.lo || (r.lo_open && v == r.lo) || (r.integer && v != std::floor(v))) {
        fuzz_support::fail("accepted value out of range: " + text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    static const norvane::number_range ranges[] = {
        {0.0, 1000.0, true, false, "Earth radii"},  // --r0, --rint
        {1.0, 1024.0, false, true, ""},             // --threads
        {1.0, 100000000.0, false, true, ""},        // --max-points
    };
    switch (data[0] % 4) {
        case 0: check_epoch_text(text); break;
        default: check_number_text(text, ranges[data[0] % 4 - 1]); break;
    }
    return 0;
}
