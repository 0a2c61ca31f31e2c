// bits_to_int, literal and in the program's form, against its net
// arithmetic, computed here in integers only: T = 0; for each bit i:
// T = single(T) + bit_i * 2^i, where single() rounds to 24 significant bits,
// ties to even. The result is T read as a 32-bit word (T = 2^32 reads as 0).
// The ranges and the random words are also the proof that the program's form
// equals the literal one there.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <ostream>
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

// Ranges around the places where the rounding starts or wraps, one test
// each, so that a test runner can check them side by side.
struct word_range {
    const char *name;
    std::uint32_t first;
    std::uint32_t last;  // inclusive
};
constexpr std::uint32_t SPAN = 1u << 20;
constexpr std::uint32_t EDGE = 1u << 18;
constexpr word_range ROUNDING_RANGES[] = {
    {"exact_below_2_24_rounded_above", (1u << 24) - EDGE, (1u << 24) + SPAN},
    {"around_2_25", (1u << 25) - EDGE, (1u << 25) + EDGE},
    {"top_of_the_positive_range", 0x7FFFFFFFu - EDGE + 1, 0x7FFFFFFFu},
    {"bottom_of_the_negative_range", 0x80000000u, 0x80000000u + EDGE - 1},
    {"minus_2_18_to_minus_1", 0xFFFFFFFFu - EDGE + 1, 0xFFFFFFFFu},
};

// Test names say which range; the printer keeps gtest from dumping its bytes.
void PrintTo(const word_range &range, std::ostream *out) { *out << range.name; }

class rounding_ranges : public ::testing::TestWithParam<word_range> {};

TEST_P(rounding_ranges, every_word_gives_the_net_arithmetic) { check_range(GetParam().first, GetParam().last); }

INSTANTIATE_TEST_SUITE_P(bits_to_int_property, rounding_ranges, ::testing::ValuesIn(ROUNDING_RANGES),
                         [](const auto &info) { return std::string(info.param.name); });

// Ten million random words: the program's form gives what the literal float
// steps give, and on the first million what the net arithmetic gives. (Every
// word is checked by the exhaustive test.) The words are one sequence taken
// in shards, so that a test runner can check them side by side. Under an
// emulator or a sanitizer the literal float steps are slow: there
// UIACQ_RANDOM_WORDS takes the first so many words of the same sequence.
constexpr int RANDOM_WORDS = 10000000;
constexpr int RANDOM_WORD_SHARDS = 4;

int random_words_to_check() {
    const char *const given = std::getenv("UIACQ_RANDOM_WORDS");
    if (given == nullptr || *given == '\0') return RANDOM_WORDS;
    const long words = std::strtol(given, nullptr, 10);
    return words >= RANDOM_WORD_SHARDS && words <= RANDOM_WORDS ? static_cast<int>(words) : RANDOM_WORDS;
}

class random_words : public ::testing::TestWithParam<int> {};

TEST_P(random_words, program_form_equals_literal) {
    const int words = random_words_to_check();
    const int first = GetParam() * (words / RANDOM_WORD_SHARDS);
    const int last = first + words / RANDOM_WORD_SHARDS;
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
