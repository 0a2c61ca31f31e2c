// Every 32-bit word: the program's sum of bits equals the literal float steps.
// Opt in (ctest label "exhaustive", preset "exhaustive"): it takes minutes
// on every core. The literal steps take pow2(i) from a table that pow2 fills
// (old_literal::bits_to_int_tabled), checked here against the untabled form.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "decoding_fixture.h"

using namespace decoding_test;

// The fixed seed makes a failure repeatable with the same words.
TEST(old_decoder_exhaustive, tabled_literal_equals_literal) {
    std::mt19937 rng(42);
    sample_bits bits;
    for (int n = 0; n < 1000000; ++n) {
        // The first 32 words have one bit set each and the 33rd is zero, which needs its own
        // branch because shifting a 32-bit value by 32 is undefined.
        const std::uint32_t w = n < 33 ? (n == 32 ? 0u : 1u << n) : rng();
        word_bits(w, bits);
        ASSERT_EQ(old_literal::bits_to_int_tabled(bits), old_literal::bits_to_int(bits)) << std::hex << w;
    }
}

TEST(old_decoder_exhaustive, every_word) {
    constexpr std::uint64_t WORDS = std::uint64_t{1} << 32;
    constexpr std::uint64_t CHUNK = std::uint64_t{1} << 22;
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> mismatches{0};
    // WORDS is one past the last word, so it stands for no mismatch yet and the first real one is
    // below it.
    std::atomic<std::uint64_t> first_mismatch{WORDS};
    const auto start = std::chrono::steady_clock::now();
    auto work = [&] {
        sample_bits bits;
        for (;;) {
            // Each fetch_add hands out a separate range. 2^32 / 2^22 gives 1024 chunks with no
            // remainder, so the last one ends exactly at WORDS.
            const std::uint64_t first = next.fetch_add(CHUNK, std::memory_order_relaxed);
            if (first >= WORDS) return;
            // x has 64 bits because the last chunk's end, 2^32, would wrap to 0 in 32 bits.
            for (std::uint64_t x = first; x < first + CHUNK; ++x) {
                const auto w = static_cast<std::uint32_t>(x);
                word_bits(w, bits);
                if (bits_to_int_of_word(w) != old_literal::bits_to_int_tabled(bits)) {
                    mismatches.fetch_add(1, std::memory_order_relaxed);
                    std::uint64_t seen = first_mismatch.load(std::memory_order_relaxed);
                    // A failed exchange reloads seen, so the loop ends once x is stored or another
                    // thread has stored a smaller word.
                    while (x < seen && !first_mismatch.compare_exchange_weak(seen, x, std::memory_order_relaxed)) {
                    }
                }
            }
        }
    };
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread &t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("threads", static_cast<int>(threads));
    std::printf("all 2^32 words checked in %.0f s on %u threads\n", seconds, threads);
    EXPECT_EQ(mismatches.load(), 0u) << std::hex << "first at word 0x" << first_mismatch.load();
}
