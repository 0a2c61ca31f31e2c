/*
 * Builds device bytes together with the samples both decoders must give for them, taken from
 * tables instead of from decoding. package() fills the bytes and the expected samples in one loop,
 * so index k means the same sample in both. stream() joins such packages with stray bytes, and the
 * line functions turn expected samples into file text. A package depends only on p, so a test can
 * build it again.
 */
#include "reference_packages.h"

#include <cstdio>

#include "frame_encoder.h"

namespace reference_packages {

namespace {

// Written as a difference because 2147483648 does not fit a 32-bit int.
constexpr std::int32_t MOST_NEGATIVE = -2147483647 - 1;

// Samples with their old-decoder value, for well-formed groups.
struct sample_pair {
    std::int32_t direct, old;
};

// The old value is rounded at each step, not once at the end: 123456789 goes to 123456788 and then
// to 123456784, though 123456792 is nearer. For -1 the sum reaches 2^31, wraps to MOST_NEGATIVE,
// and the last entry adds 2^31, which gives 0.
const sample_pair WELL_FORMED[] = {
    {0, 0},
    {5, 5},
    {8388736, 8388736},
    {16777215, 16777215},
    {16777216, 16777216},
    {16777217, 16777216},
    {16777219, 16777220},
    {33554431, 33554432},
    {123456789, 123456784},
    {1073741825, 1073741824},
    {2147483520, 2147483520},
    {2147483583, MOST_NEGATIVE},
    {2147483647, MOST_NEGATIVE},
    {-1, 0},
    {-5, 0},
    {-85, 0},
    {-86, -128},
    {-128, -128},
    {-129, -128},
    {-192, -256},
    {-1000000, -999936},
    {-16777216, -16777216},
    {-1073741825, -1073741824},
    {-2130706431, -2130706432},
    {-2147483647, -2147483647},
    {MOST_NEGATIVE, MOST_NEGATIVE},
};

constexpr int WELL_FORMED_COUNT = sizeof WELL_FORMED / sizeof WELL_FORMED[0];

std::string lines(const std::vector<std::int32_t> &samples, const char *format, const char *line_end) {
    std::string text;
    char line[32];
    for (const std::int32_t s : samples) {
        std::snprintf(line, sizeof line, format, static_cast<int>(s));
        text += line;
        text += line_end;
    }
    return text;
}

}  // namespace

std::vector<std::uint8_t> package(int p, expected_package &expected) {
    std::vector<std::uint8_t> bytes(PACKAGE_SIZE);
    bytes[0] = START_BYTE;
    bytes[PACKAGE_SIZE - 1] = STOP_BYTE;
    expected.u_direct.assign(SAMPLE_COUNT, 0);
    expected.i_direct.assign(SAMPLE_COUNT, 0);
    expected.u_old.assign(SAMPLE_COUNT, 0);
    expected.i_old.assign(SAMPLE_COUNT, 0);
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        std::uint8_t *frame = &bytes[frame_start(k)];
        if (k < REFERENCE_FRAME_COUNT) {
            const reference_frame &r = REFERENCE_FRAMES[(k + p) % REFERENCE_FRAME_COUNT];
            for (int n = 0; n < FRAME_SIZE; ++n) frame[n] = r.bytes[n];
            expected.u_direct[k] = r.u_direct;
            expected.u_old[k] = r.u_old;
            expected.i_direct[k] = r.i_direct;
            expected.i_old[k] = r.i_old;
        } else {
            const sample_pair &u = WELL_FORMED[(k + p) % WELL_FORMED_COUNT];
            // 7 shares no factor with the 26 pairs, so i passes through each of them before
            // repeating, in another order than u: with p = 0, k = 8 takes u from pair 8 and i from
            // pair 7.
            const sample_pair &i = WELL_FORMED[(7 * k + 3 + 5 * p) % WELL_FORMED_COUNT];
            frame_encoder::encode_frame(u.direct, i.direct, frame);
            expected.u_direct[k] = u.direct;
            expected.u_old[k] = u.old;
            expected.i_direct[k] = i.direct;
            expected.i_old[k] = i.old;
        }
    }
    return bytes;
}

std::vector<std::uint8_t> stream(int count, std::vector<expected_package> &expected) {
    std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x7F, 0xF1, 0x0F};
    expected.assign(count, expected_package{});
    for (int p = 0; p < count; ++p) {
        const std::vector<std::uint8_t> one = package(p, expected[p]);
        bytes.insert(bytes.end(), one.begin(), one.end());
        // This follows the last package too, so stray bytes also come before the short closing
        // one.
        bytes.push_back(0x55);
        bytes.push_back(0xFF);
    }
    bytes.push_back(START_BYTE);
    bytes.push_back(STOP_BYTE);
    return bytes;
}

std::string direct_lines(const std::vector<std::int32_t> &samples, const char *line_end) {
    return lines(samples, "%d ", line_end);
}

std::string old_lines(const std::vector<std::int32_t> &samples, const char *line_end) {
    return lines(samples, "%d", line_end);
}

}  // namespace reference_packages
