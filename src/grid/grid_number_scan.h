// Number scanning of the grid file reader: the real and integer tokens of a line converted by the
// free-format rules of rt::parse_real and rt::parse_integer, the common plain decimal token in one
// pass (scan_real, scan_integer). Internal to the reader (read_3d_grid.cpp and the loaders).
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime.h"

namespace norvane::grid_reading {

using rt::is_separator;
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The doubles nearest to 10^-0 .. 10^-22.
constexpr double pow10_nearest_negative[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                             1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                             1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
// Exact powers of ten in double: 10^0 .. 10^22.
constexpr double pow10_exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The leading decimal digits of the 8 bytes at p: their number n (0 to 8) and, for n > 0, their
// value. One 64-bit word instead of a loop over the digits.
inline int leading_digits8(const char* p, std::uint32_t& value) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    static_assert(std::endian::native == std::endian::little);
    const std::uint64_t t = v ^ 0x3030303030303030u;  // a digit byte becomes its value 0..9
    // A byte is not a digit when its high half is set or its low half is above 9 (adding 6
    // carries into the high half). Carries reach only later bytes, after the first non-digit.
    const std::uint64_t nondigit = (t | (t + 0x0606060606060606u)) & 0xF0F0F0F0F0F0F0F0u;
    const int n = nondigit == 0 ? 8 : std::countr_zero(nondigit) / 8;
    if (n == 0) return 0;
    // The n digits to the top bytes, zeros (leading zero digits) below; the first byte is the most
    // significant digit. Pairs, then fours, then all eight.
    std::uint64_t d = t << (8 * (8 - n));
    d = d * 10 + (d >> 8);
    d = (((d & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32))) +
         (((d >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >>
        32;
    value = static_cast<std::uint32_t>(d);
    return n;
}

constexpr std::uint64_t pow10_u64[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The digits at p (up to e) appended to w (modulo 2^64, as digit after digit would) and counted in
// ndig; p moves past them.
inline void add_digits(const char*& p, const char* e, std::uint64_t& w, int& ndig) {
    while (e - p >= 8) {
        std::uint32_t v = 0;
        const int n = leading_digits8(p, v);
        if (n == 0) return;
        w = w * pow10_u64[n] + v;
        ndig += n;
        p += n;
        if (n < 8) return;
    }
    while (p < e && is_digit(*p)) {
        w = w * 10 + static_cast<std::uint64_t>(*p - '0');
        ++ndig;
        ++p;
    }
}

// Quick conversion of a plain decimal number -?digits[.digits][(e|E)[+-]digits] (or with the point
// first) ending at a separator or at `e`. Returns false, having changed nothing, for any other
// token or whenever it cannot be sure of the correctly rounded float; then std::from_chars decides.
//
// With at most 19 digits, a mantissa w < 2^53 and a power 10^q with |q| <= 22, d = w * 10^q (10^q
// exact) or d = w * r with r the double nearest to 10^q (q < 0; a multiplication instead of a
// division) is within about 2 units of d's last place of the decimal value x: r is off by at most
// 2^-53 relative, the product rounds by at most as much, and |x| is about 2^(e+1) at most where
// 2^e <= |d|. Rounding d
// to float gives the float nearest to x unless a halfway point between two floats lies between x
// and d or on x; such a point is a double within about 2 units of d, and those cases (any d within 4
// units of a halfway point) are left to std::from_chars. d lies between 1e-22 and 1e38: a normal
// float, so halfway points are exactly the doubles whose 29 low significand bits are 1 followed by
// zeros, and none lies within 2^28 units of a power of two, where the unit changes.
inline bool quick_real(const char*& pp, const char* e, float& out) {
    const char* p = pp;
    const bool neg = *p == '-';
    if (neg) ++p;
    std::uint64_t w = 0;
    int ndig = 0;
    int frac = 0;
    const char* const digits_start = p;
    add_digits(p, e, w, ndig);
    const bool int_digits = p != digits_start;
    if (p < e && *p == '.') {
        ++p;
        const char* const frac_start = p;
        add_digits(p, e, w, ndig);
        frac = static_cast<int>(p - frac_start);
        if (!int_digits && frac == 0) return false;
    } else if (!int_digits) {
        return false;
    }
    int q = -frac;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        bool eneg = false;
        if (p < e && (*p == '+' || *p == '-')) {
            eneg = *p == '-';
            ++p;
        }
        const char* const exp_start = p;
        int ev = 0;
        while (p < e && is_digit(*p) && p - exp_start < 4) {
            ev = ev * 10 + (*p - '0');
            ++p;
        }
        if (p == exp_start) return false;
        q += eneg ? -ev : ev;
    }
    if (p < e && !is_separator(*p)) return false;
    if (ndig > 19) return false;
    float v;
    if (w == 0) {
        v = 0.0f;
    } else {
        if (w >= (std::uint64_t{1} << 53) || q < -22 || q > 22) return false;
        const double d = static_cast<double>(w) * (q < 0 ? pow10_nearest_negative[-q] : pow10_exact[q]);
        const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & 0x1FFFFFFFu;
        if (low - (0x10000000u - 4) <= 8) return false;
        v = static_cast<float>(d);
    }
    out = neg ? -v : v;
    pp = p;
    return true;
}

// The real token at p (p < e, *p not a separator) into out, p moved past it; false, with nothing
// changed, when the token is not a real.
//
// A token that starts like a plain decimal number ("-" or nothing, then a digit or a point) and
// that quick_real or std::from_chars reads up to a separator or the line end has the same value
// under the full rules (no '+', no D exponent, no other character in it), so it is taken at once;
// any other token is cut at the next separator and checked by the full rules.
inline bool scan_real(const char*& p, const char* e, float& out) {
    const char c0 = *p;
    const bool plain_start =
        is_digit(c0) || c0 == '.' || (c0 == '-' && p + 1 < e && (is_digit(p[1]) || p[1] == '.'));
    if (plain_start) {
        if (quick_real(p, e, out)) return true;
        float v;
        const auto res = std::from_chars(p, e, v, std::chars_format::general);
        if (res.ec == std::errc() && (res.ptr == e || is_separator(*res.ptr))) {
            out = v;
            p = res.ptr;
            return true;
        }
    }
    const char* t = p;
    while (t < e && !is_separator(*t)) ++t;
    if (!rt::parse_real(std::string_view(p, static_cast<std::size_t>(t - p)), out)) return false;
    p = t;
    return true;
}

// The integer token at p likewise.
inline bool scan_integer(const char*& p, const char* e, std::int32_t& out) {
    const char c0 = *p;
    if (is_digit(c0) || (c0 == '-' && p + 1 < e && is_digit(p[1]))) {
        std::int32_t v;
        const auto res = std::from_chars(p, e, v);
        if (res.ec == std::errc() && (res.ptr == e || is_separator(*res.ptr))) {
            out = v;
            p = res.ptr;
            return true;
        }
    }
    const char* t = p;
    while (t < e && !is_separator(*t)) ++t;
    if (!rt::parse_integer(std::string_view(p, static_cast<std::size_t>(t - p)), out)) return false;
    p = t;
    return true;
}

inline bool is_finite_bits(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) != 0x7F800000u; }

}  // namespace norvane::grid_reading
