// Encoding samples the way the device sends them: the inverse of the frame
// layout in src/decoding/frame_layout.h. Used by the device emulator, the
// tests and the benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "decoding/frame_layout.h"

namespace frame_encoder {

typedef std::array<std::uint8_t, GROUP_SIZE> group_bytes;

// The well-formed channel group that carries sample: payload byte j holds
// bits 6..0 of sample byte j, header bit 4-j holds its bit 7.
constexpr group_bytes encode_group(std::int32_t sample) {
    const auto word = static_cast<std::uint32_t>(sample);
    group_bytes g{};
    for (int j = 1; j <= 4; ++j) {
        const auto byte = static_cast<std::uint8_t>(word >> (8 * (4 - j)));
        g[j] = byte & 0x7F;
        g[0] = static_cast<std::uint8_t>(g[0] | ((byte >> 7) << (4 - j)));
    }
    return g;
}

// Writes the frame of samples u and i at frame (10 bytes).
inline void encode_frame(std::int32_t u, std::int32_t i, std::uint8_t *frame) {
    const group_bytes gu = encode_group(u);
    const group_bytes gi = encode_group(i);
    for (int n = 0; n < GROUP_SIZE; ++n) {
        frame[n] = gu[n];
        frame[GROUP_SIZE + n] = gi[n];
    }
}

// Writes a whole package carrying the given samples into package
// (PACKAGE_SIZE bytes, framing included); u and i must hold SAMPLE_COUNT
// entries each. No byte between the framing bytes is 0xF0 or 0xFF: headers
// stay below 0x10 and payload bytes below 0x80.
inline void encode_package(const std::int32_t *u, const std::int32_t *i, std::uint8_t *package) {
    package[0] = START_BYTE;
    for (int k = 0; k < SAMPLE_COUNT; ++k) encode_frame(u[k], i[k], &package[frame_start(k)]);
    package[PACKAGE_SIZE - 1] = STOP_BYTE;
}

// The same package in a vector of its own.
inline std::vector<std::uint8_t> encode_package(const std::int32_t *u, const std::int32_t *i) {
    std::vector<std::uint8_t> package(PACKAGE_SIZE);
    encode_package(u, i, package.data());
    return package;
}

}  // namespace frame_encoder
