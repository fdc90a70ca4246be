// Fuzz target: the edit-descriptor formatter. The input is a format, a NUL byte, then items (a kind
// byte and its value: 4 bytes of an integer or of a float, or a length byte and up to 15 characters
// of text). rt::format_to_string must write the items or end with a run-time error (thrown here),
// never crash, hang, grow without bound or trigger a sanitizer report.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "runtime.h"

namespace {

std::string format_items(std::string_view format, const rt::out_item* a, std::size_t n) {
    switch (n) {
        case 0: return rt::format_to_string(format, {});
        case 1: return rt::format_to_string(format, {a[0]});
        case 2: return rt::format_to_string(format, {a[0], a[1]});
        case 3: return rt::format_to_string(format, {a[0], a[1], a[2]});
        case 4: return rt::format_to_string(format, {a[0], a[1], a[2], a[3]});
        case 5: return rt::format_to_string(format, {a[0], a[1], a[2], a[3], a[4]});
        case 6: return rt::format_to_string(format, {a[0], a[1], a[2], a[3], a[4], a[5]});
        case 7: return rt::format_to_string(format, {a[0], a[1], a[2], a[3], a[4], a[5], a[6]});
        default: return rt::format_to_string(format, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]});
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* const text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(text, '\0', size);
    const std::size_t flen = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
    const std::string_view format(text, flen);

    rt::out_item items[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t n = 0;
    std::size_t p = flen + 1;
    while (n < 8 && p < size) {
        const std::uint8_t kind = data[p++] % 3;
        if (kind == 2) {
            if (p >= size) break;
            const std::size_t want = data[p++] % 16;
            const std::size_t len = std::min<std::size_t>(want, size - p);
            items[n++] = rt::out_item(std::string_view(text + p, len));
            p += len;
            continue;
        }
        if (p + 4 > size) break;
        std::uint32_t bits;
        std::memcpy(&bits, data + p, 4);
        p += 4;
        if (kind == 0) {
            items[n++] = rt::out_item(static_cast<std::int32_t>(bits));
        } else {
            float f;
            std::memcpy(&f, &bits, 4);
            items[n++] = rt::out_item(f);
        }
    }
    try {
        const std::string out = format_items(format, items, n);
        (void)out;
    } catch (const rt::stopped&) {
    }
    return 0;
}
