// How a package is laid out on the wire.
//
//   index 0            start_byte 0xF0
//   index 1 .. 24000   2400 frames of 10 bytes; frame k starts at 1 + 10*k
//   index 24001        stop_byte 0xFF
//
// A frame is two channel groups of 5 bytes, u first, then i. A channel group
// is a header byte and four payload bytes. Payload byte j (1..4) carries bits
// 6..0 of sample byte j (sample byte 1 is the most significant); header bits
// 3, 2, 1, 0 carry bit 7 of sample bytes 1, 2, 3, 4. Header bits 7..4 carry
// nothing. A payload byte with bit 7 set is malformed.
#pragma once

#include <cstdint>

constexpr int PACKAGE_SIZE = 24002;
constexpr int SAMPLE_COUNT = 2400;
constexpr int FRAME_SIZE = 10;
constexpr int GROUP_SIZE = 5;
constexpr int SAMPLE_BITS = 32;
constexpr int BYTE_BITS = 8;

constexpr std::uint8_t START_BYTE = 0xF0;
constexpr std::uint8_t STOP_BYTE = 0xFF;

// Index of the first byte of frame k in the package buffer.
constexpr int frame_start(int k) { return 1 + FRAME_SIZE * k; }

typedef std::uint8_t package_buffer[PACKAGE_SIZE];
typedef std::int32_t sample_array[SAMPLE_COUNT];
typedef std::int32_t package_ints[PACKAGE_SIZE];
typedef std::int32_t byte_bits[BYTE_BITS];
typedef std::int32_t sample_bits[SAMPLE_BITS];
