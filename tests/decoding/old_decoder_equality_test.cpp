// The program's old decoder against the literal form (old_decoder_literal.h):
// whole packages, line for line (both the lines of decode_old and the values
// of decode_old_samples). The sums of
// bits are compared word by word in bits_to_int_property_test.cpp, and over
// all 2^32 words by the exhaustive test.
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "decoding_fixture.h"

using namespace decoding_test;

namespace {

// Both forms' lines for the same package, and the values of
// decode_old_samples (which the HDF5 output stores) line for line.
void check_package_against_literal(const package_ints &ints, const std::string &what) {
    const old_files fast = run_decode_old(ints);
    const old_files literal = run_literal_decode_old(ints);
    EXPECT_EQ(fast.u, literal.u) << what;
    EXPECT_EQ(fast.i, literal.i) << what;
    const old_files values = run_decode_old_samples(ints);
    EXPECT_EQ(values.u, literal.u) << what << " (decode_old_samples)";
    EXPECT_EQ(values.i, literal.i) << what << " (decode_old_samples)";
}

}  // namespace

// Every byte value in every place of a frame (the header and payload bytes of
// both groups), frame after frame, the frame's other bytes random; twice,
// with other random bytes.
TEST(old_decoder_equality, every_byte_value_in_every_place) {
    auto p = make_package();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int pass = 0; pass < 2; ++pass) {
        int k = 0;
        for (int place = 0; place < FRAME_SIZE; ++place) {
            for (int v = 0; v < 256; ++v, ++k) {
                const int frame = k % SAMPLE_COUNT;
                for (int n = 0; n < FRAME_SIZE; ++n) p->ints[frame_start(frame) + n] = byte(rng);
                p->ints[frame_start(frame) + place] = v;
                if (frame == SAMPLE_COUNT - 1 || (place == FRAME_SIZE - 1 && v == 255)) {
                    check_package_against_literal(p->ints, "pass " + std::to_string(pass));
                }
            }
        }
    }
}

// Random packages: bytes of every value, well-formed groups of samples over
// the whole 32-bit range, and entries far outside 0..255 (which copy_package
// never writes, but decode_old takes any int).
TEST(old_decoder_equality, random_packages) {
    auto p = make_package();
    std::mt19937 rng(0xDEC0DE);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < PACKAGE_SIZE; ++n) p->ints[n] = byte(rng);
    check_package_against_literal(p->ints, "random bytes");

    std::uniform_int_distribution<int> seven_bits(0, 127);
    for (int n = 0; n < PACKAGE_SIZE; ++n) p->ints[n] = seven_bits(rng);
    check_package_against_literal(p->ints, "well-formed groups");

    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<std::int32_t> near(-600, 600);
    for (int n = 0; n < PACKAGE_SIZE; ++n) p->ints[n] = n % 3 == 0 ? any(rng) : near(rng);
    check_package_against_literal(p->ints, "entries outside 0..255");

    // Groups of byte values but for one entry just outside 0..255, in any
    // place: the edges of where a group counts as bytes.
    constexpr std::int32_t JUST_OUTSIDE[] = {-256, -255, -2, -1, 256, 257, 383, 511, 512};
    std::uniform_int_distribution<int> outside(0, std::size(JUST_OUTSIDE) - 1);
    std::uniform_int_distribution<int> place(0, GROUP_SIZE - 1);
    for (int n = 0; n < PACKAGE_SIZE; ++n) p->ints[n] = byte(rng);
    for (int g = 0; g < 2 * SAMPLE_COUNT; ++g) p->ints[1 + GROUP_SIZE * g + place(rng)] = JUST_OUTSIDE[outside(rng)];
    check_package_against_literal(p->ints, "one entry per group just outside 0..255");
}
