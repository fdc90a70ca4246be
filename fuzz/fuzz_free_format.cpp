// Fuzz target: the free-format input layer. The input is read as a file through rt::read_list,
// with a list of items chosen by its first byte, until it ends or fails; each line is also taken as
// one token by rt::parse_integer and rt::parse_real. Checked: no crash, hang or sanitizer report;
// an integer token reads as a real of the same value; a D exponent reads exactly as an E exponent.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "runtime.h"

namespace {

constexpr int unit = 11;

void check_token(std::string_view tok) {
    std::int32_t i = 0;
    float f = 0.0f;
    const bool is_int = rt::parse_integer(tok, i);
    const bool is_real = rt::parse_real(tok, f);
    if (is_int && (!is_real || f != static_cast<float>(i))) {
        fuzz_support::fail("integer token \"" + std::string(tok) + "\" does not read as the same real");
    }
    // The same token with its exponent letter written D instead of E (or e) reads alike.
    const std::size_t epos = tok.find_first_of("eE");
    if (epos != std::string_view::npos && tok.find_first_of("dD") == std::string_view::npos) {
        std::string with_d(tok);
        with_d[epos] = 'D';
        float g = 0.0f;
        const bool d_real = rt::parse_real(with_d, g);
        if (d_real != is_real || (is_real && std::bit_cast<std::uint32_t>(g) != std::bit_cast<std::uint32_t>(f))) {
            fuzz_support::fail("\"" + with_d + "\" does not read as \"" + std::string(tok) + "\"");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Item kinds from the first byte: two bits per item (integer, real, text), four items.
    const std::uint8_t kinds = data[0];
    const std::string path = fuzz_support::write_input("free_format", data + 1, size - 1);
    if (rt::open_in(unit, path) != 0) fuzz_support::fail("cannot open " + path);
    try {
        std::int32_t i[4] = {};
        float r[4] = {};
        char t[4][8] = {};
        for (int reads = 0; reads < 10000; ++reads) {
            auto item = [&](int k) -> rt::in_item {
                switch ((kinds >> (2 * k)) & 3) {
                    case 0: return rt::in_item(i[k]);
                    case 1: return rt::in_item(r[k]);
                    default: return rt::in_item(std::span<char>(t[k], sizeof t[k]));
                }
            };
            const int st = rt::read_list(unit, {item(0), item(1), item(2), item(3)});
            if (st == rt::iostat_end) break;
        }
    } catch (const rt::stopped&) {
    }
    rt::close(unit);

    // Every line of the input as one token.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        check_token(text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
