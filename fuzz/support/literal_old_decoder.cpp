/*
 * Rebuilds one 32-bit sample from a five-byte group the slow way. old_sample spreads each byte
 * into bit entries, puts four header bits in place and hands the array to bits_to_int, which adds
 * up the powers of two. No state is kept between calls.
 */
#include "literal_old_decoder.h"

namespace literal_old_decoder {
namespace {

// Every single- and double-precision result is stored through volatile, so
// that it is rounded to its type even where the processor computes wider
// (x87). The literal form may be slow.
float single(float x) {
    volatile float f = x;
    return f;
}
double dbl(double x) {
    volatile double d = x;
    return d;
}

}  // namespace

float pow2(std::int32_t n) {
    float r = 1.0f;
    if (n == 0) return 1.0f;
    // Counted in 64 bits, so that negating the smallest int32 can't overflow.
    const std::int64_t count = n > 0 ? std::int64_t{n} : -std::int64_t{n};
    for (std::int64_t c = 0; c < count; ++c) r = single(r + r);
    return n > 0 ? r : single(1.0f / r);
}

std::int32_t bit_of(std::int32_t value, std::int32_t k) {
    std::int32_t bits[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::int32_t x = value;
    std::int32_t i = 0;
    do {
        bits[i] = x % 2;  // C++ remainder: the sign of x
        x = x / 2;        // toward zero
        i = i + 1;
    } while (x != 0);
    return bits[k];
}

// Two's complement by hand: the bits of -value are inverted, then one is added from bit 0 up. For
// -5, 00000101 becomes 11111010, then 11111011; for 0 the carry clears all eight entries.
std::int32_t neg_bit_of(std::int32_t value, std::int32_t k) {
    std::int32_t bits[8];
    for (std::int32_t i = 0; i < 8; ++i) bits[i] = bit_of(-value, i);
    for (std::int32_t i = 0; i < 8; ++i) bits[i] = bits[i] == 1 ? 0 : 1;
    for (std::int32_t i = 0; i < 8; ++i) {
        if (bits[i] == 0) {
            bits[i] = 1;
            break;
        }
        bits[i] = 0;
    }
    return bits[k];
}

std::int32_t bits_to_int(const std::int32_t (&bits)[32]) {
    std::int32_t sum = 0;
    for (std::int32_t i = 0; i < 32; ++i) {
        // Rounding the running sum to float loses low bits above 2^24, and the result depends on
        // it: with only bits 0 and 24 set, 16777217 becomes 16777216 at step 25.
        const float s = single(static_cast<float>(sum));
        const float b = single(static_cast<float>(bits[i]));
        const double product = dbl(static_cast<double>(pow2(i)) * static_cast<double>(b));
        const double t = dbl(product + static_cast<double>(s));
        const auto wide = static_cast<std::int64_t>(t);
        // Keeps the low 32 bits, so bit 31 acts as the sign: 2^31 alone becomes -2147483648.
        sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
    }
    return sum;
}

std::int32_t old_sample(const std::uint8_t *group) {
    std::int32_t header[8];
    std::int32_t bits[32];
    auto spread = [](std::int32_t v, std::int32_t *entries) {
        for (std::int32_t k = 0; k < 8; ++k) entries[k] = v > 0 ? bit_of(v, k) : neg_bit_of(v, k);
    };
    spread(group[0], header);
    for (std::int32_t j = 1; j <= 4; ++j) {
        const std::int32_t low = 8 * (4 - j);
        spread(group[j], &bits[low]);
        // Must follow the spread, which fills this entry too. Header bit 3 replaces bit 31, header
        // bit 0 replaces bit 7.
        bits[low + 7] = header[4 - j];
    }
    return bits_to_int(bits);
}

}  // namespace literal_old_decoder
