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
//     whose bit k is entry k.
//   - bits_to_int adds entry i times pow2(i) to the running sum, rounded to
//     single precision before every step. While the sum is below 2^24 the
//     rounding changes nothing, so bits 0..23 of the word are their sum. A
//     step whose entry is 0 only rounds again what the next step rounds
//     anyway (rounding is idempotent), so only set bits from 24 up take a
//     step, plus one rounding at the end when bit 31 is clear. The rounding
//     of a non-negative integer below 2^33 to single precision is round to
//     nearest, ties to even, at 24 significant bits, done here in integers:
//     the same on every processor, x87 included.
// The tests hold this form to the literal one on every word.
#include <bit>

#include "decoding.h"

namespace {

// Row v + 255 spreads byte value v (-255..255); values outside give row
// zero, as bit_of and neg_bit_of give 0 there.
constexpr int SPREAD_ROWS = 2 * 255 + 1;

struct old_tables {
    std::uint8_t spread[SPREAD_ROWS];     // bit k: entry k of the spread value
    std::uint64_t power[SAMPLE_BITS];     // pow2(i), exact as an integer
};

old_tables fill_tables() {
    old_tables t{};
    for (int row = 0; row < SPREAD_ROWS; ++row) t.spread[row] = spread_byte_bits(row - 255);
    for (int i = 0; i < SAMPLE_BITS; ++i) t.power[i] = static_cast<std::uint64_t>(pow2(i));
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

// x rounded to 24 significant bits, ties to even (x < 2^33): what converting
// it to single precision gives.
inline std::uint64_t round_to_single(std::uint64_t x) {
    const int width = static_cast<int>(std::bit_width(x));  // at most 64
    if (width <= 24) return x;
    const int drop = width - 24;
    const std::uint64_t unit = std::uint64_t{1} << drop;
    const std::uint64_t rest = x & (unit - 1);
    const std::uint64_t half = unit >> 1;
    x -= rest;
    if (rest > half || (rest == half && (x & unit) != 0)) x += unit;
    return x;
}

inline std::int32_t sum_of_word(const old_tables &t, std::uint32_t word) {
    std::uint64_t sum = word & 0x00FFFFFFu;  // exact: below 2^24
    std::uint32_t high = word >> 24;
    if (high == 0) return static_cast<std::int32_t>(sum);
    for (int i = 24; high != 0; ++i, high >>= 1) {
        if ((high & 1u) != 0) sum = round_to_single(sum) + t.power[i];
    }
    if ((word >> 31) == 0) sum = round_to_single(sum);  // the zero steps after the last set bit
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));  // 2^32 reads as 0
}

// The sample word of the channel group that starts at group: payload byte j
// at byte 4 - j of the word, its bit 7 replaced by header bit 4 - j.
inline std::uint32_t group_word(const old_tables &t, const std::int32_t *group) {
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
        take(k, sum_of_word(t, group_word(t, frame)), sum_of_word(t, group_word(t, frame + GROUP_SIZE)));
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

std::int32_t bits_to_int_of_word(std::uint32_t word) { return sum_of_word(tables(), word); }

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
