#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoding_fixture.h"
#include "frame_encoder.h"
#include "reference_packages.h"

using namespace decoding_test;
using reference_packages::old_lines;  // the lines decode_old writes for samples, one per frame

namespace {

std::vector<std::int32_t> split_samples(const std::string &text) {
    std::vector<std::int32_t> samples;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        samples.push_back(std::stoi(text.substr(at, end - at)));
        at = end + 1;
    }
    return samples;
}

struct group_case {
    group_bytes group;
    std::int32_t direct;  // decode_direct's sample of the group as the u group
    std::int32_t old;
};

const group_case GROUP_CASES[] = {
    {{0x00, 0x00, 0x00, 0x00, 0x00}, 0, 0},
    {{0x00, 0x00, 0x00, 0x00, 0x05}, 5, 5},
    {{0xF5, 0x00, 0x00, 0x00, 0x00}, 8388736, 8388736},
    {{0x00, 0x01, 0x00, 0x00, 0x00}, 16777216, 16777216},
    {{0x00, 0x01, 0x00, 0x00, 0x01}, 16777217, 16777216},
    {{0x00, 0x01, 0x00, 0x00, 0x03}, 16777219, 16777220},
    {{0x02, 0x07, 0x5B, 0x4D, 0x15}, 123456789, 123456784},
    {{0x07, 0x7F, 0x7F, 0x7F, 0x7F}, 2147483647, INT32_MIN},
    {{0x0F, 0x7F, 0x7F, 0x7F, 0x7F}, -1, 0},
    {{0x0F, 0x7F, 0x7F, 0x7F, 0x7B}, -5, 0},
    {{0x0F, 0x7F, 0x7F, 0x7F, 0x2B}, -85, 0},
    {{0x0F, 0x7F, 0x7F, 0x7F, 0x2A}, -86, -128},
    {{0x0F, 0x7F, 0x7F, 0x7F, 0x00}, -128, -128},
    {{0x0E, 0x7F, 0x7F, 0x7F, 0x7F}, -129, -128},
    {{0x0E, 0x7F, 0x7F, 0x7F, 0x40}, -192, -256},
    {{0x0F, 0x7F, 0x70, 0x3D, 0x40}, -1000000, -999936},
    {{0x08, 0x7F, 0x00, 0x00, 0x00}, -16777216, -16777216},
    {{0x08, 0x00, 0x00, 0x00, 0x01}, -2147483647, -2147483647},
    {{0x08, 0x00, 0x00, 0x00, 0x00}, INT32_MIN, INT32_MIN},
    {{0x00, 0x00, 0x00, 0x00, 0x85}, 0, 5},
    {{0x01, 0x00, 0x00, 0x00, 0x85}, 0, 133},
    // Every payload byte malformed: the old sample is their low seven bits
    // with the header bits, 00 01 02 83, wherever the group stands.
    {{0x01, 0x80, 0x81, 0x82, 0x83}, 0, 0x00010283},
};
constexpr int GROUP_COUNT = sizeof GROUP_CASES / sizeof GROUP_CASES[0];

}  // namespace

// Row r stands as the u group of frame r and as the i group of frame
// GROUP_COUNT + r, behind a different u group: the old sample is the same in
// both places, and the direct one matches as the u group.
TEST(decode_old, group_table) {
    auto p = make_package();
    for (int r = 0; r < GROUP_COUNT; ++r) {
        const group_bytes &other = GROUP_CASES[(r + 7) % GROUP_COUNT].group;
        put_frame(p->bytes, r, join(GROUP_CASES[r].group, other));
        put_frame(p->bytes, GROUP_COUNT + r, join(other, GROUP_CASES[r].group));
    }
    decode_direct(p->bytes, p->u, p->i);
    copy_package(p->bytes, p->ints);
    const old_files out = run_decode_old(p->ints);
    const std::vector<std::int32_t> old_u = split_samples(out.u);
    const std::vector<std::int32_t> old_i = split_samples(out.i);
    ASSERT_EQ(old_u.size(), std::size_t(SAMPLE_COUNT));
    ASSERT_EQ(old_i.size(), std::size_t(SAMPLE_COUNT));

    for (int r = 0; r < GROUP_COUNT; ++r) {
        const group_case &c = GROUP_CASES[r];
        SCOPED_TRACE("row " + std::to_string(r));
        EXPECT_EQ(p->u[r], c.direct);
        EXPECT_EQ(old_u[r], c.old);
        EXPECT_EQ(old_i[GROUP_COUNT + r], c.old);
    }
}

// The reference frames, with both decoders' samples; frame k of the package
// is row k, so line k of each file belongs to it.
TEST(decode_old, frame_table) {
    const auto &cases = reference_packages::REFERENCE_FRAMES;
    constexpr int N = reference_packages::REFERENCE_FRAME_COUNT;

    auto p = make_package();
    for (int k = 0; k < N; ++k) put_frame(p->bytes, k, cases[k].bytes);
    decode_direct(p->bytes, p->u, p->i);
    copy_package(p->bytes, p->ints);
    const old_files out = run_decode_old(p->ints);

    std::vector<std::int32_t> want_u(SAMPLE_COUNT, 0), want_i(SAMPLE_COUNT, 0);
    for (int k = 0; k < N; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(p->u[k], cases[k].u_direct);
        EXPECT_EQ(p->i[k], cases[k].i_direct);
        want_u[k] = cases[k].u_old;
        want_i[k] = cases[k].i_old;
    }
    // Whole files: "%d\n" lines, 2400 of them, the rest of the frames 0.
    EXPECT_EQ(out.u, old_lines(want_u, "\n"));
    EXPECT_EQ(out.i, old_lines(want_i, "\n"));
}

TEST(decode_old, zero_package_gives_zero_lines) {
    auto p = make_package();
    copy_package(p->bytes, p->ints);
    const old_files out = run_decode_old(p->ints);
    const std::string zeros = old_lines(std::vector<std::int32_t>(SAMPLE_COUNT, 0), "\n");
    EXPECT_EQ(out.u, zeros);
    EXPECT_EQ(out.i, zeros);
}

// Every byte widened without sign extension, framing bytes included, and
// every entry written.
TEST(copy_package, widens_every_byte) {
    auto p = make_package();
    for (int n = 0; n < PACKAGE_SIZE; ++n) p->bytes[n] = static_cast<std::uint8_t>(n * 7 + 3);
    std::fill(std::begin(p->ints), std::end(p->ints), -1);
    copy_package(p->bytes, p->ints);
    for (int n = 0; n < PACKAGE_SIZE; ++n) ASSERT_EQ(p->ints[n], (n * 7 + 3) % 256) << "index " << n;
}

// A random package (malformed bytes included): the framing entries change no
// line, and rewriting the u groups of every frame changes no i line.
TEST(decode_old, package_level_facts) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 0xFE);
    auto p = make_package();
    for (int n = 1; n < PACKAGE_SIZE - 1; ++n) p->bytes[n] = static_cast<std::uint8_t>(byte(rng));
    copy_package(p->bytes, p->ints);
    const old_files first = run_decode_old(p->ints);
    EXPECT_EQ(split_samples(first.u).size(), std::size_t(SAMPLE_COUNT));

    p->ints[0] = 255;
    p->ints[PACKAGE_SIZE - 1] = 0;
    const old_files framed = run_decode_old(p->ints);
    EXPECT_EQ(framed.u, first.u);
    EXPECT_EQ(framed.i, first.i);

    for (int k = 0; k < SAMPLE_COUNT; ++k)
        for (int n = 0; n < GROUP_SIZE; ++n) p->ints[frame_start(k) + n] = byte(rng);
    const old_files new_u = run_decode_old(p->ints);
    EXPECT_NE(new_u.u, first.u);
    EXPECT_EQ(new_u.i, first.i);
}

// Well-formed groups of samples from 0 to 2^24 come out of both decoders
// alike: every power of two up to 2^24, the ends, and random samples.
TEST(decode_old, agrees_with_direct_from_0_to_2_pow_24) {
    std::vector<std::int32_t> samples = {0, 1, (1 << 24) - 1, 1 << 24, 0x00808080, 0x00FF7F7F};
    for (int e = 0; e <= 24; ++e) samples.push_back(1 << e);
    std::mt19937 rng(24);
    std::uniform_int_distribution<std::int32_t> in_range(0, 1 << 24);
    while (samples.size() < 3 * 2 * SAMPLE_COUNT) samples.push_back(in_range(rng));

    auto p = make_package();
    for (std::size_t first = 0; first < samples.size(); first += 2 * SAMPLE_COUNT) {
        const std::vector<std::uint8_t> bytes = frame_encoder::encode_package(
            &samples[first], &samples[first + SAMPLE_COUNT]);
        std::copy(bytes.begin(), bytes.end(), p->bytes);
        decode_direct(p->bytes, p->u, p->i);
        copy_package(p->bytes, p->ints);
        const old_files out = run_decode_old(p->ints);
        ASSERT_EQ(out.u, old_lines(std::vector<std::int32_t>(p->u, p->u + SAMPLE_COUNT), "\n"));
        ASSERT_EQ(out.i, old_lines(std::vector<std::int32_t>(p->i, p->i + SAMPLE_COUNT), "\n"));
        ASSERT_EQ(p->u[0], samples[first]);  // and the direct decoder saw the samples
    }
}
