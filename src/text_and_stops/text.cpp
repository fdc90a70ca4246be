// Fixed-length text: blank-padded assignment, trimming and minimum-length checks.
#include <algorithm>
#include <string>

#include "runtime.h"

namespace rt {

// Longer text is cut without an error: into 5 characters, "abcdefg" gives "abcde" and "ab" gives
// "ab" and three blanks.
void assign(std::span<char> dst, std::string_view src) {
    const std::size_t n = std::min(dst.size(), src.size());
    std::copy_n(src.data(), n, dst.data());
    std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), ' ');
}

// Drops trailing blanks only, not tabs or leading blanks. The result is a view into the caller's
// storage and must not outlive it.
std::string_view trim(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    return text.substr(0, n);
}

// Measures the whole span, padding blanks included.
void require_length(std::span<const char> text, std::size_t min_length, std::string_view routine,
                    std::string_view name) {
    if (text.size() >= min_length) return;
    runtime_error(std::string(routine) + ": text argument " + std::string(name) + " has length " +
                  std::to_string(text.size()) + ", at least " + std::to_string(min_length) + " required");
}

}  // namespace rt
