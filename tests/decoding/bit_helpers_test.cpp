#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "decoding_fixture.h"

using namespace decoding_test;

namespace {

std::uint32_t float_bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

}  // namespace

TEST(pow2, table) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::int32_t n;
        float expected;
    } cases[] = {
        {0, 1.0f},
        {1, 2.0f},
        {-1, 0.5f},
        {24, 16777216.0f},
        {31, 2147483648.0f},
        {127, std::ldexp(1.0f, 127)},
        {-127, std::ldexp(1.0f, -127)},  // 1 / 2^127, a subnormal float, exact
        {128, inf},
        {-128, 0.0f},  // 1 / infinity, not the subnormal 2^-128
        {INT32_MAX, inf},
        {INT32_MIN + 1, 0.0f},
        {INT32_MIN, 0.0f},
    };
    for (const auto &c : cases) {
        // Bit for bit: tells +0 from -0 and a subnormal from 0.
        EXPECT_EQ(float_bits(pow2(c.n)), float_bits(c.expected)) << "n = " << c.n;
    }
}

TEST(bit_of, table) {
    const struct {
        std::int32_t value;
        std::int32_t expected[BYTE_BITS];  // k = 0..7
    } cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {165, {1, 0, 1, 0, 0, 1, 0, 1}},
        {255, {1, 1, 1, 1, 1, 1, 1, 1}},
        {128, {0, 0, 0, 0, 0, 0, 0, 1}},
        {-6, {0, -1, -1, 0, 0, 0, 0, 0}},
        {-255, {-1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const auto &c : cases)
        for (int k = 0; k < BYTE_BITS; ++k)
            EXPECT_EQ(bit_of(c.value, k), c.expected[k]) << "value " << c.value << ", k " << k;
}

TEST(neg_bit_of, table) {
    const struct {
        std::int32_t value;
        std::int32_t expected[BYTE_BITS];  // k = 0..7
    } cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {-1, {1, 1, 1, 1, 1, 1, 1, 1}},
        {-6, {0, 1, 0, 1, 1, 1, 1, 1}},
        {-128, {0, 0, 0, 0, 0, 0, 0, 1}},
        {-255, {1, 0, 0, 0, 0, 0, 0, 0}},
        {5, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases)
        for (int k = 0; k < BYTE_BITS; ++k)
            EXPECT_EQ(neg_bit_of(c.value, k), c.expected[k]) << "value " << c.value << ", k " << k;
}

// The whole domain against plain bit arithmetic.
TEST(bit_helpers, whole_domain_matches_the_bits) {
    for (std::int32_t v = -255; v <= 255; ++v) {
        const std::int32_t magnitude = v < 0 ? -v : v;
        const std::int32_t sign = v < 0 ? -1 : 1;
        const std::int32_t low_byte = (v + 256) % 256;
        for (int k = 0; k < BYTE_BITS; ++k) {
            ASSERT_EQ(bit_of(v, k), sign * ((magnitude >> k) & 1)) << "value " << v << ", k " << k;
            ASSERT_EQ(neg_bit_of(v, k), v <= 0 ? (low_byte >> k) & 1 : 0)
                << "value " << v << ", k " << k;
        }
    }
}

// Outside the domain both return 0.
TEST(bit_helpers, outside_the_domain_yields_zero) {
    const struct {
        std::int32_t value;
        std::int32_t k;
    } cases[] = {
        {256, 0}, {-256, 0}, {1000, 3}, {INT32_MAX, 0}, {INT32_MIN, 7},
        {255, -1}, {255, 8}, {-1, 8}, {1, INT32_MIN}, {1, INT32_MAX},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bit_of(c.value, c.k), 0) << "value " << c.value << ", k " << c.k;
        EXPECT_EQ(neg_bit_of(c.value, c.k), 0) << "value " << c.value << ", k " << c.k;
    }
}

// The byte the old decoder keeps for a value's spread: bit k is entry k
// (bit_of for values above 0, the two's complement's bits from neg_bit_of
// for the others, nothing outside -255..255).
TEST(spread_byte_bits, table) {
    const struct {
        std::int32_t value;
        std::uint8_t expected;
    } cases[] = {
        {0, 0x00},    {1, 0x01},    {165, 0xA5},  {255, 0xFF},       {-1, 0xFF},        {-6, 0xFA},
        {-128, 0x80}, {-255, 0x01}, {256, 0x00},  {-256, 0x00},      {INT32_MAX, 0x00}, {INT32_MIN, 0x00},
    };
    for (const auto &c : cases) EXPECT_EQ(spread_byte_bits(c.value), c.expected) << "value " << c.value;
}

// The literal float steps and the program's form of them. The results rest
// on the running sum being a real single-precision value on every step, and
// on the last sum reaching the integer conversion unrounded; a target that
// evaluates float expressions wider (FLT_EVAL_METHOD != 0) is handled in the
// literal form. The rows with a note fail if either property is lost.
TEST(bits_to_int, table) {
    RecordProperty("FLT_EVAL_METHOD", FLT_EVAL_METHOD);
    const struct {
        std::uint32_t word;
        std::int32_t expected;
        const char *note = "";
    } cases[] = {
        {0x00000000, 0},
        {0x00000001, 1},
        {0x00FFFFFF, 16777215},
        {0x01000000, 16777216},
        {0x01000001, 16777216, "running sum not rounded to single precision"},
        {0x01000003, 16777220},
        {0x01FFFFFF, 33554432},
        {0x02000003, 33554436},
        {0x40000001, 1073741824},
        {0x7FFFFF80, 2147483520},
        // Whole-word rounding would give 2147483520.
        {0x7FFFFFBF, INT32_MIN, "rounded once at the end instead of on every step"},
        {0x7FFFFFFF, INT32_MIN},
        {0x80000000, INT32_MIN},
        // Single-precision summing would give INT32_MIN.
        {0x80000001, -2147483647, "last sum rounded to single precision, or converted to 32 bits directly"},
        {0x81000001, -2130706432},
        {0xBFFFFFFF, -1073741824},
        {0xFFFFFF7F, -128},
        {0xFFFFFF80, -128},
        {0xFFFFFFAA, -128},
        {0xFFFFFFAB, 0},
        {0xFFFFFFFB, 0},
        {0xFFFFFFFF, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(literal_of_word(c.word), c.expected) << std::hex << "literal, word 0x" << c.word << ": " << c.note;
        EXPECT_EQ(bits_to_int_of_word(c.word), c.expected) << std::hex << "word 0x" << c.word << ": " << c.note;
    }
}

// Entries other than 0 and 1 are outside what the old decoder passes, but the
// result is still defined: a single entry e at 0 is e itself when e is a
// float, and every sum, however large, comes back as its low 32 bits.
TEST(bits_to_int, any_entries_give_a_defined_result) {
    sample_bits bits = {};
    bits[0] = -5;
    EXPECT_EQ(old_literal::bits_to_int(bits), -5);
    bits[0] = 0;
    bits[31] = INT32_MIN;  // 2^31 * -2^31 = -2^62: low 32 bits 0
    EXPECT_EQ(old_literal::bits_to_int(bits), 0);

    // Every entry the same e.
    const struct {
        std::int32_t e;
        std::int32_t expected;
    } cases[] = {
        // -2^31 * 2^i is a multiple of 2^32 from i = 1 on: the sum stays -2^31.
        {INT32_MIN, INT32_MIN},
        // 2^31 - 1 becomes 2^31 in single precision: the same steps, with
        // 2^31 read back as -2^31.
        {INT32_MAX, INT32_MIN},
        // The word 0xFFFFFFFF with its sign turned: the sum reaches -2^31
        // after entry 30 and -2^32 after entry 31, whose low 32 bits are 0.
        {-1, 0},
    };
    for (const auto &c : cases) {
        for (auto &b : bits) b = c.e;
        EXPECT_EQ(old_literal::bits_to_int(bits), c.expected) << "every entry " << c.e;
    }
}
