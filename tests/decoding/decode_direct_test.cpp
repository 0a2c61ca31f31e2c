#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "decoding_fixture.h"
#include "direct_decoder_literal.h"
#include "frame_encoder.h"
#include "reference_packages.h"

using namespace decoding_test;
using reference_packages::REFERENCE_FRAMES;
using reference_packages::sample_of_word;

namespace {

struct frame_case {
    frame_bytes frame;
    std::int32_t u;
    std::int32_t i;
    const char *shows;
};

// What each of the reference frames shows, in their order.
const char *const REFERENCE_SHOWS[] = {
    "payload bytes are placed most significant first",
    "header bits 2 and 0 become bit 7 of sample bytes 2 and 4; header bits 7-4 change nothing",
    "header bit 3 is the sign bit",
    "header bit 0 is sample bit 7",
    "a skipped u byte leaves the lowest byte 0; a full i group overwrites all four bytes",
    "a skipped i byte leaves the lowest byte of the u sample in place",
    "header bits follow the accepted bytes; an all-skipped i group repeats the u sample",
    "an all-skipped u group gives 0; a single accepted byte becomes sample byte 1",
};
static_assert(std::size(REFERENCE_SHOWS) == std::size(REFERENCE_FRAMES));

std::vector<frame_case> frame_cases() {
    std::vector<frame_case> cases;
    for (std::size_t n = 0; n < std::size(REFERENCE_FRAMES); ++n) {
        const auto &r = REFERENCE_FRAMES[n];
        cases.push_back({r.bytes, r.u_direct, r.i_direct, REFERENCE_SHOWS[n]});
    }
    // Beyond the reference frames: header bit 4 is the one shifted out, and
    // the header bits go to the accepted bytes when the first payload byte is
    // skipped.
    cases.push_back({{0x10, 0x00, 0x00, 0x00, 0x00, 0x07, 0xFE, 0x01, 0x02, 0x03}, sample_of_word(0x00000000),
                     sample_of_word(0x01828300),
                     "header bit 4 never reaches a sample; a skipped first byte hands on header bit 3"});
    return cases;
}

const std::vector<frame_case> FRAME_CASES = frame_cases();

}  // namespace

// Every row at the first and the last frame, and all rows one after the other
// through the whole package: a frame decodes the same whatever came before.
TEST(decode_direct, frame_table) {
    for (const frame_case &c : FRAME_CASES) {
        SCOPED_TRACE(c.shows);
        for (int k : {0, SAMPLE_COUNT - 1}) {
            auto p = make_package();
            put_frame(p->bytes, k, c.frame);
            decode_direct(p->bytes, p->u, p->i);
            EXPECT_EQ(p->u[k], c.u) << "frame " << k;
            EXPECT_EQ(p->i[k], c.i) << "frame " << k;
        }
    }

    const int N = static_cast<int>(FRAME_CASES.size());
    auto p = make_package();
    for (int k = 0; k < SAMPLE_COUNT; ++k) put_frame(p->bytes, k, FRAME_CASES[k % N].frame);
    decode_direct(p->bytes, p->u, p->i);
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const frame_case &c = FRAME_CASES[k % N];
        ASSERT_EQ(p->u[k], c.u) << "frame " << k << ": " << c.shows;
        ASSERT_EQ(p->i[k], c.i) << "frame " << k << ": " << c.shows;
    }
}

// Well-formed groups come back exactly: the extremes, the values around the
// sign and byte boundaries, and random samples.
TEST(decode_direct, well_formed_samples_are_exact) {
    std::vector<std::int32_t> samples = {INT32_MIN, INT32_MAX, 0, 1, -1, 127, 128, -128, -129,
                                         0x7F7F7F7F, 0x00808080, static_cast<std::int32_t>(0x80808080u)};
    std::mt19937 rng(20240611);
    while (samples.size() < 2 * SAMPLE_COUNT) samples.push_back(static_cast<std::int32_t>(rng()));

    const std::vector<std::uint8_t> bytes =
        frame_encoder::encode_package(samples.data(), samples.data() + SAMPLE_COUNT);
    auto p = make_package();
    std::copy(bytes.begin(), bytes.end(), p->bytes);
    decode_direct(p->bytes, p->u, p->i);
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        ASSERT_EQ(p->u[k], samples[k]) << "frame " << k;
        ASSERT_EQ(p->i[k], samples[SAMPLE_COUNT + k]) << "frame " << k;
    }
}

// All frame bytes 0: every entry of both arrays is written, and written 0.
TEST(decode_direct, zero_package_overwrites_every_entry_with_zero) {
    auto p = make_package();
    std::fill(std::begin(p->u), std::end(p->u), 12345);
    std::fill(std::begin(p->i), std::end(p->i), -12345);
    decode_direct(p->bytes, p->u, p->i);
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        ASSERT_EQ(p->u[k], 0) << "frame " << k;
        ASSERT_EQ(p->i[k], 0) << "frame " << k;
    }
}

// A random package (any byte but 0xFF, malformed payload bytes included):
// the framing bytes change nothing, decoding twice gives the same arrays, and
// rewriting the first half of the frames leaves the second half's samples.
TEST(decode_direct, package_level_facts) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 0xFE);
    auto p = make_package();
    for (int n = 1; n < PACKAGE_SIZE - 1; ++n) p->bytes[n] = static_cast<std::uint8_t>(byte(rng));
    decode_direct(p->bytes, p->u, p->i);

    auto q = make_package();
    std::copy(std::begin(p->bytes), std::end(p->bytes), q->bytes);
    for (std::uint8_t framing : {0x00, 0x7F, 0x80, 0xFF}) {
        q->bytes[0] = framing;
        q->bytes[PACKAGE_SIZE - 1] = framing;
        decode_direct(q->bytes, q->u, q->i);
        ASSERT_TRUE(std::equal(std::begin(p->u), std::end(p->u), q->u)) << "framing " << int(framing);
        ASSERT_TRUE(std::equal(std::begin(p->i), std::end(p->i), q->i)) << "framing " << int(framing);
    }

    constexpr int HALF = SAMPLE_COUNT / 2;
    for (int n = 1; n < frame_start(HALF); ++n) q->bytes[n] = static_cast<std::uint8_t>(byte(rng));
    decode_direct(q->bytes, q->u, q->i);
    for (int k = HALF; k < SAMPLE_COUNT; ++k) {
        ASSERT_EQ(q->u[k], p->u[k]) << "frame " << k;
        ASSERT_EQ(q->i[k], p->i[k]) << "frame " << k;
    }
}

// Random packages against the byte-by-byte form: each group is well-formed
// or has from one to four malformed payload bytes in random places, any
// header byte, so that every pairing of a u and an i group occurs (a
// malformed i group after a well-formed or a malformed u group above all).
TEST(decode_direct, equals_the_byte_by_byte_form) {
    std::mt19937 rng(0x5EED);
    std::uniform_int_distribution<int> byte(0, 255);
    std::bernoulli_distribution coin(0.5);
    auto p = make_package();
    for (int pass = 0; pass < 40; ++pass) {
        for (int k = 0; k < SAMPLE_COUNT; ++k) {
            for (int g = 0; g < 2; ++g) {
                std::uint8_t *group = &p->bytes[frame_start(k) + g * GROUP_SIZE];
                group[0] = static_cast<std::uint8_t>(byte(rng));
                const bool malformed = coin(rng);
                bool any = false;
                for (int j = 1; j <= 4; ++j) {
                    const bool bad = malformed && (coin(rng) || (j == 4 && !any));
                    any = any || bad;
                    group[j] = static_cast<std::uint8_t>((byte(rng) & 0x7F) | (bad ? 0x80 : 0));
                }
            }
        }
        decode_direct(p->bytes, p->u, p->i);
        for (int k = 0; k < SAMPLE_COUNT; ++k) {
            std::int32_t u, i;
            direct_literal::decode_frame(p->bytes, k, u, i);
            ASSERT_EQ(p->u[k], u) << "pass " << pass << ", frame " << k;
            ASSERT_EQ(p->i[k], i) << "pass " << pass << ", frame " << k;
        }
    }
}
