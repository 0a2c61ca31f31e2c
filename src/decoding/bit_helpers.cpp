// The bit helpers of the old decoder, which fills its tables from them. Their
// results are part of what the program writes, so every rounding below is
// deliberate and must not change with the processor or the compiler: the
// build turns off fast-math and contraction.
#include <cmath>

#include "decoding/decoding.h"
#include "decoding/single_precision.h"

namespace {

constexpr std::int32_t BYTE_VALUE_MAX = 255;

bool in_domain(std::int32_t value, std::int32_t k) {
    return value >= -BYTE_VALUE_MAX && value <= BYTE_VALUE_MAX && k >= 0 && k < BYTE_BITS;
}

}  // namespace

float pow2(std::int32_t n) {
    float r = 1.0f;
    if (n == 0) return 1.0f;
    // |n| without overflow, even for the most negative n.
    const std::uint32_t count = n > 0 ? static_cast<std::uint32_t>(n)
                                      : 0u - static_cast<std::uint32_t>(n);
    for (std::uint32_t c = 0; c < count; ++c) {
        r = as_single(r + r);  // overflows to infinity at the 128th doubling
        if (std::isinf(r)) break;  // doubling infinity changes nothing more
    }
    return n > 0 ? r : as_single(1.0f / r);
}

std::int32_t bit_of(std::int32_t value, std::int32_t k) {
    if (!in_domain(value, k)) return 0;
    byte_bits bits = {};
    std::int32_t x = value;
    int i = 0;
    do {
        bits[i] = x % 2;  // sign of x: 1, -1 or 0
        x /= 2;           // toward zero
        ++i;
    } while (x != 0);  // |value| <= 255 needs at most 8 entries
    return bits[k];
}

std::int32_t neg_bit_of(std::int32_t value, std::int32_t k) {
    if (!in_domain(value, k)) return 0;
    byte_bits bits;
    for (int i = 0; i < BYTE_BITS; ++i) bits[i] = bit_of(-value, i);
    for (int i = 0; i < BYTE_BITS; ++i) bits[i] = bits[i] == 1 ? 0 : 1;
    for (int i = 0; i < BYTE_BITS; ++i) {  // add one; the carry out of bit 7 is lost
        if (bits[i] == 0) {
            bits[i] = 1;
            break;
        }
        bits[i] = 0;
    }
    return bits[k];
}
