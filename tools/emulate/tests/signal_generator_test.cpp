// The packages the emulator makes carry exactly the samples it means, in
// the frame layout, and the waves behave like measured ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "decoding/decoding.h"
#include "frame_encoder.h"
#include "signal_generator.h"

namespace {

struct generated {
    sample_array u{}, i{};
    package_buffer package{};
};

void make(const signal_settings &s, std::uint64_t p, generated &g) {
    generate_samples(s, p, g.u, g.i);
    frame_encoder::encode_package(g.u, g.i, g.package);
}

signal_settings saturating() {
    signal_settings s;
    s.u = {3.0e9, 0.0, 0.0};  // beyond both ends of the 32-bit range
    s.i = {2.5e9, -1.0e9, 90.0};
    return s;
}

TEST(EmulateSignal, PackagesDecodeBackToTheIntendedSamples) {
    const signal_settings settings[] = {signal_settings{}, saturating()};
    for (const auto &s : settings) {
        for (std::uint64_t p : {0ull, 1ull, 123456ull}) {
            SCOPED_TRACE(::testing::Message() << "package " << p << ", u amplitude " << s.u.amplitude);
            static generated g;
            make(s, p, g);
            EXPECT_EQ(g.package[0], START_BYTE);
            EXPECT_EQ(g.package[PACKAGE_SIZE - 1], STOP_BYTE);
            // Nothing between the framing bytes may look like one.
            EXPECT_EQ(std::count(&g.package[1], &g.package[PACKAGE_SIZE - 1], START_BYTE), 0);
            EXPECT_EQ(std::count(&g.package[1], &g.package[PACKAGE_SIZE - 1], STOP_BYTE), 0);
            static sample_array du, di;
            decode_direct(g.package, du, di);
            EXPECT_TRUE(std::equal(std::begin(du), std::end(du), std::begin(g.u)));
            EXPECT_TRUE(std::equal(std::begin(di), std::end(di), std::begin(g.i)));
        }
    }
}

TEST(EmulateSignal, SaturatingWavesReachBothEndsOfTheSampleRange) {
    static generated g;
    make(saturating(), 0, g);
    EXPECT_EQ(*std::max_element(std::begin(g.u), std::end(g.u)), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(*std::min_element(std::begin(g.u), std::end(g.u)), std::numeric_limits<std::int32_t>::min());
}

TEST(EmulateSignal, DefaultWavesGoBelowZeroAndAboveTwoToThe24) {
    static generated g;
    make(signal_settings{}, 0, g);
    for (const auto *channel : {&g.u, &g.i}) {
        EXPECT_LT(*std::min_element(std::begin(*channel), std::end(*channel)), 0);
        EXPECT_GT(*std::max_element(std::begin(*channel), std::end(*channel)), 1 << 24);
    }
}

TEST(EmulateSignal, SameSeedSameSamplesOtherSeedOtherNoise) {
    signal_settings a, b;
    b.seed = a.seed + 1;
    static generated g1, g2, g3;
    make(a, 7, g1);
    make(a, 7, g2);
    make(b, 7, g3);
    EXPECT_TRUE(std::equal(std::begin(g1.package), std::end(g1.package), std::begin(g2.package)));
    int differing = 0;
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        differing += g1.u[k] != g3.u[k];
        // The seed moves only the noise: at most the two noise peaks apart.
        EXPECT_LE(std::llabs(static_cast<long long>(g1.u[k]) - g3.u[k]), 2 * a.noise);
    }
    EXPECT_GT(differing, SAMPLE_COUNT / 2);
}

TEST(EmulateSignal, WavesRunOnAcrossPackageBoundaries) {
    // Without noise, the step from the last sample of a package to the first
    // of the next is no bigger than a step inside a package (the time from
    // frame to frame is 12 bytes across the boundary, 10 inside): the time
    // base is the stream, not the package.
    signal_settings s;
    s.noise = 0;
    s.frequency_hz = 333.0;  // steep enough that a jump in time shows
    static generated first, second;
    for (std::uint64_t p : {0ull, 41ull}) {
        make(s, p, first);
        make(s, p + 1, second);
        long long largest_inside = 0;
        for (int k = 1; k < SAMPLE_COUNT; ++k)
            largest_inside = std::max(largest_inside, std::llabs(static_cast<long long>(first.u[k]) - first.u[k - 1]));
        const long long across = std::llabs(static_cast<long long>(second.u[0]) - first.u[SAMPLE_COUNT - 1]);
        EXPECT_LE(across, largest_inside * 12 / 10 + 1) << "package " << p;
    }
}

}  // namespace
