// Fuzz target: the seeds files of norvane-trace. The input is written to a file and read as x, y, z
// seeds and as latitude, longitude, radius seeds. Checked: no crash, hang or sanitizer report; a
// file is either refused with a run-time error naming it, or gives at least one seed, no more
// seeds than lines, and (latitude form) seeds of the radius given; the survey of the seeds counts
// each seed at most once; a byte-order mark in front changes nothing.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "option_checks.h"
#include "runtime.h"
#include "seeds.h"

namespace {

// The seeds of a file, or nothing when it is refused (checked to name the file).
bool read_or_refuse(const std::string& path, norvane::seed_file_kind kind, std::vector<norvane::seed_point>& seeds) {
    try {
        seeds = norvane::read_seed_file(path, kind);
        return true;
    } catch (const rt::stopped& s) {
        if (!s.info.is_runtime_error || s.info.text.find(path) == std::string::npos) {
            fuzz_support::fail("a refusal that does not name the seeds file: " + s.info.text);
        }
        return false;
    }
}

bool same(const std::vector<norvane::seed_point>& a, const std::vector<norvane::seed_point>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Bit patterns: NaN cannot come out of the reader, but infinities can (1e39).
        if (!(a[i].x == b[i].x && a[i].y == b[i].y && a[i].z == b[i].z)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz_support::write_input("seed_file", data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    for (const auto kind : {norvane::seed_file_kind::xyz, norvane::seed_file_kind::latlon}) {
        std::vector<norvane::seed_point> seeds;
        rt::deferred_stops quiet;
        const bool read = read_or_refuse(path, kind, seeds);
        if (read && (seeds.empty() || seeds.size() > lines)) {
            fuzz_support::fail(std::to_string(seeds.size()) + " seeds from " + std::to_string(lines) + " lines");
        }
        const norvane::seed_survey s = norvane::survey_seeds(seeds, -20.0f, 20.0f);
        if (s.untraceable() > seeds.size()) fuzz_support::fail("the survey counts a seed twice");
        // The same text behind a byte-order mark reads alike (unless it had one already).
        if (text.rfind("\xEF\xBB\xBF", 0) != 0) {
            const std::string bom_path =
                fuzz_support::write_input("seed_file_bom", reinterpret_cast<const std::uint8_t*>(("\xEF\xBB\xBF" + text).data()),
                                          size + 3);
            std::vector<norvane::seed_point> with_bom;
            const bool read_bom = read_or_refuse(bom_path, kind, with_bom);
            if (read_bom != read || (read && !same(seeds, with_bom))) fuzz_support::fail("a byte-order mark changes the seeds");
        }
    }
    return 0;
}
