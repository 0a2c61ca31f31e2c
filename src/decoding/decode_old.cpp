// The old decoder: every channel group spread into bit arrays and summed back
// through the float arithmetic of bits_to_int; each sample goes into its old
// file's lines as soon as it is known.
//
// The arithmetic is done in the form that gives the same result for every
// input with far less work:
//   - Spreading a byte value asks bit_of/neg_bit_of for eight entries. Those
//     are pure functions of the value, so their entries come from a table
//     that the functions themselves fill, once. Every entry they give for a
//     value the old decoder can meet is 0 or 1, so a row is kept as the byte
//     whose bit k is entry k. A byte value 0..255 spreads as itself, so
//     the table is only for the other values that decode_old takes.
//   - bits_to_int adds entry i times pow2(i) to the running sum, rounded to
//     single precision before every step. While the sum is below 2^24 the
//     rounding changes nothing, and the step of bit 24 still gives an
//     integer below 2^25, so the sum of bits 0..24 of the word is exact and
//     rounded once before the step of bit 25: one conversion to float. Each
//     of the steps of bits 25..30 adds 0 or 2^i to a float and rounds the
//     exact sum once: one float addition (adding 0 changes nothing). The
//     step of bit 31 is the last, with no rounding after it: an integer
//     addition, modulo 2^32 as the truncation to the low 32 bits. pow2(i)
//     is exactly 2^i for every i here, so the powers are bits of the word.
// The tests hold this form to the literal one on every word.

#include "decoding/decoding.h"
#include "decoding/single_precision.h"

namespace {

// Row v + 255 spreads byte value v (-255..255); values outside give row
// zero, as bit_of and neg_bit_of give 0 there.
constexpr int SPREAD_ROWS = 2 * 255 + 1;

struct old_tables {
    std::uint8_t spread[SPREAD_ROWS];     // bit k: entry k of the spread value
};

old_tables fill_tables() {
    old_tables t{};
    for (int row = 0; row < SPREAD_ROWS; ++row) t.spread[row] = spread_byte_bits(row - 255);
    return t;
}

const old_tables &tables() {
    static const old_tables t = fill_tables();
    return t;
}

inline std::uint8_t spread_of(const old_tables &t, std::int32_t v) {
    const std::uint32_t row = static_cast<std::uint32_t>(v) + 255u;  // modular: no overflow
    return row < static_cast<std::uint32_t>(SPREAD_ROWS) ? t.spread[row] : 0;
}

inline std::int32_t sum_of_word(std::uint32_t word) {
    constexpr std::uint32_t LOW_BITS = 0x01FFFFFFu;  // bits 0..24
    constexpr std::uint32_t SIGN_BIT = 0x80000000u;
    float sum = as_single(static_cast<float>(word & LOW_BITS));
    for (int i = 25; i < 31; ++i) sum = as_single(sum + static_cast<float>(word & (1u << i)));
    // sum <= 2^31: its conversion to 32 bits is exact, and the sign bit's
    // step wraps 2^32 to 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) + (word & SIGN_BIT));
}

// The sample word of the channel group that starts at group: payload byte j
// at byte 4 - j of the word, its bit 7 replaced by header bit 4 - j.
inline std::uint32_t group_word(const old_tables &t, const std::int32_t *group) {
    // A byte value 0..255, all that copy_package writes, spreads as itself
    // (bit_of gives the bits of a positive value, neg_bit_of gives 0 for 0),
    // so a group of them is laid out as the direct decoder reads a
    // well-formed group, with bit 7 of each payload byte cleared. The OR of
    // the five is at most 255 just when each of them is 0..255.
    const auto any = static_cast<std::uint32_t>(group[0] | group[1] | group[2] | group[3] | group[4]);
    if (any <= 0xFFu) {
        const std::uint32_t payload =
            static_cast<std::uint32_t>(group[1]) << 24 | static_cast<std::uint32_t>(group[2]) << 16 |
            static_cast<std::uint32_t>(group[3]) << 8 | static_cast<std::uint32_t>(group[4]);
        return (payload & ~PAYLOAD_TOP_BITS) | header_top_bits(static_cast<std::uint8_t>(group[0]));
    }
    const std::uint32_t header = spread_of(t, group[0]);
    std::uint32_t word = 0;
    for (int j = 1; j <= 4; ++j) {
        const std::uint32_t top = (header >> (4 - j)) & 1u;
        const std::uint32_t byte = (spread_of(t, group[j]) & 0x7Fu) | (top << 7);
        word |= byte << (BYTE_BITS * (4 - j));
    }
    return word;
}

// The old decoder's frame loop, the one form of its arithmetic: hands
// take(k, u, i) the samples of frame k, frame after frame.
template <typename Take>
inline void each_old_sample(const package_ints &ints, Take take) {
    const old_tables &t = tables();
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const std::int32_t *frame = &ints[frame_start(k)];
        take(k, sum_of_word(group_word(t, frame)), sum_of_word(group_word(t, frame + GROUP_SIZE)));
    }
}

}  // namespace

std::uint8_t spread_byte_bits(std::int32_t v) {
    std::uint32_t bits = 0;
    for (int k = 0; k < BYTE_BITS; ++k) {
        const std::int32_t entry = v > 0 ? bit_of(v, k) : neg_bit_of(v, k);
        if (entry == 1) bits |= 1u << k;
    }
    return static_cast<std::uint8_t>(bits);
}

std::int32_t bits_to_int_of_word(std::uint32_t word) { return sum_of_word(word); }

void copy_package(const package_buffer &package, package_ints &ints) {
    for (int n = 0; n < PACKAGE_SIZE; ++n) ints[n] = static_cast<std::int32_t>(package[n]);
}

void decode_old(const package_ints &ints, sample_lines &old_u, sample_lines &old_i) {
    each_old_sample(ints, [&](int, std::int32_t u, std::int32_t i) {
        append_sample_line(old_u, u, "\n");
        append_sample_line(old_i, i, "\n");
    });
}

void decode_old_samples(const package_ints &ints, sample_array &old_u, sample_array &old_i) {
    each_old_sample(ints, [&](int k, std::int32_t u, std::int32_t i) {
        old_u[k] = u;
        old_i[k] = i;
    });
}
