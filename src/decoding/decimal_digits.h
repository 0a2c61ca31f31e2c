// A signed 32-bit value in decimal, as "%d" writes it: a minus sign when
// negative, then the digits, no leading zeros (0 is "0"). Two digits at a
// time from a table of the hundred pairs "00".."99".
#pragma once

#include <cstdint>
#include <cstring>

// The longest text: "-2147483648".
constexpr int DECIMAL_SIZE_MAX = 11;

namespace decimal_detail {

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of u (1..10).
inline int digit_count(std::uint32_t u) {
    if (u < 10u) return 1;
    if (u < 100u) return 2;
    if (u < 1000u) return 3;
    if (u < 10000u) return 4;
    if (u < 100000u) return 5;
    if (u < 1000000u) return 6;
    if (u < 10000000u) return 7;
    if (u < 100000000u) return 8;
    if (u < 1000000000u) return 9;
    return 10;
}

}  // namespace decimal_detail

// Writes value at out (room for DECIMAL_SIZE_MAX characters needed, no
// terminating zero) and returns the end of what it wrote.
inline char *write_decimal(char *out, std::int32_t value) {
    using namespace decimal_detail;
    std::uint32_t u = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        u = 0u - u;  // |value|, INT32_MIN included
    }
    char *const end = out + digit_count(u);
    char *p = end;
    if (u >= 100000000u) {  // the last eight digits as four independent pairs
        const std::uint32_t low = u % 100000000u;
        u /= 100000000u;
        const std::uint32_t a = low / 10000u, b = low % 10000u;
        p -= 8;
        std::memcpy(p, &DIGIT_PAIRS[2 * (a / 100u)], 2);
        std::memcpy(p + 2, &DIGIT_PAIRS[2 * (a % 100u)], 2);
        std::memcpy(p + 4, &DIGIT_PAIRS[2 * (b / 100u)], 2);
        std::memcpy(p + 6, &DIGIT_PAIRS[2 * (b % 100u)], 2);
    }
    while (u >= 100u) {
        const std::uint32_t pair = u % 100u;
        u /= 100u;
        p -= 2;
        std::memcpy(p, &DIGIT_PAIRS[2 * pair], 2);
    }
    if (u >= 10u) {
        std::memcpy(p - 2, &DIGIT_PAIRS[2 * u], 2);
    } else {
        p[-1] = static_cast<char>('0' + u);
    }
    return end;
}
