// bits_to_int, literal and in the program's form, against its net
// arithmetic, computed here in integers only: T = 0; for each bit i:
// T = single(T) + bit_i * 2^i, where single() rounds to 24 significant bits,
// ties to even. The result is T read as a 32-bit word (T = 2^32 reads as 0).
// The ranges and the random words are also the proof that the program's form
// equals the literal one there.
#include <bit>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "decoding_fixture.h"

using namespace decoding_test;

namespace {

// x rounded to 24 significant bits, ties to even (x < 2^33).
std::uint64_t round_to_24_bits(std::uint64_t x) {
    const int width = static_cast<int>(std::bit_width(x));
    if (width <= 24) return x;
    const int drop = width - 24;
    const std::uint64_t kept = x >> drop;
    const std::uint64_t rest = x & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    const bool up = rest > half || (rest == half && (kept & 1));
    return (kept + (up ? 1 : 0)) << drop;
}

std::int32_t net_arithmetic(std::uint32_t word) {
    std::uint64_t t = 0;
    for (int i = 0; i < 32; ++i) t = round_to_24_bits(t) + (std::uint64_t{(word >> i) & 1u} << i);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(t));  // 2^32 -> 0
}

// Checks every word from first to last (inclusive); stops at the first
// mismatch so that a fault gives one message, not a million.
void check_range(std::uint32_t first, std::uint32_t last) {
    sample_bits bits;
    std::uint32_t w = first;
    for (;;) {
        word_bits(w, bits);
        const std::int32_t literal = old_literal::bits_to_int(bits);
        const std::int32_t fast = bits_to_int_of_word(w);
        const std::int32_t want = net_arithmetic(w);
        if (literal != want || fast != literal) {
            ADD_FAILURE() << std::hex << "word 0x" << w << std::dec << ": literal " << literal
                          << ", program's form " << fast << ", net arithmetic " << want;
            return;
        }
        if (w == last) return;
        ++w;
    }
}

}  // namespace

// Ranges around the places where the rounding starts or wraps.
TEST(bits_to_int_property, ranges_around_rounding_boundaries) {
    constexpr std::uint32_t SPAN = 1u << 20;
    constexpr std::uint32_t EDGE = 1u << 18;
    check_range((1u << 24) - EDGE, (1u << 24) + SPAN);  // exact below 2^24, rounded above
    check_range((1u << 25) - EDGE, (1u << 25) + EDGE);
    check_range(0x7FFFFFFFu - EDGE + 1, 0x7FFFFFFFu);   // top of the positive range
    check_range(0x80000000u, 0x80000000u + EDGE - 1);   // bottom of the negative range
    check_range(0xFFFFFFFFu - EDGE + 1, 0xFFFFFFFFu);   // -2^18 .. -1
}

// Ten million random words: the program's form gives what the literal float
// steps give, and on the first million what the net arithmetic gives. (Every
// word is checked by the exhaustive test.) The words are one sequence taken
// in shards, so that a test runner can check them side by side (under an
// emulator the literal float steps are slow).
constexpr int RANDOM_WORDS = 10000000;
constexpr int RANDOM_WORD_SHARDS = 4;

class random_words : public ::testing::TestWithParam<int> {};

TEST_P(random_words, program_form_equals_literal) {
    const int first = GetParam() * (RANDOM_WORDS / RANDOM_WORD_SHARDS);
    const int last = first + RANDOM_WORDS / RANDOM_WORD_SHARDS;
    std::mt19937 rng(0xF00D);
    rng.discard(static_cast<unsigned long long>(first));
    sample_bits bits;
    for (int n = first; n < last; ++n) {
        const std::uint32_t w = rng();
        word_bits(w, bits);
        const std::int32_t fast = bits_to_int_of_word(w);
        ASSERT_EQ(fast, old_literal::bits_to_int(bits)) << std::hex << "word 0x" << w;
        if (n < 1000000) {
            ASSERT_EQ(fast, net_arithmetic(w)) << std::hex << "word 0x" << w;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(bits_to_int_property, random_words, ::testing::Range(0, RANDOM_WORD_SHARDS),
                         [](const auto &info) { return "shard_" + std::to_string(info.param); });
