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
//
// So a well-formed group (no payload byte with bit 7 set) reads as its four
// payload bytes taken most significant first, with bit 7 of each sample byte
// set from the header: payload_word(group) | header_top_bits(group[0]).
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

// Bit 7 of every byte of a 32-bit word: a payload word with any of them set
// has a malformed byte.
constexpr std::uint32_t PAYLOAD_TOP_BITS = 0x80808080u;

// Payload bytes 1..4 of the channel group that starts at group, as a word
// whose most significant byte is payload byte 1.
inline std::uint32_t payload_word(const std::uint8_t *group) {
    return static_cast<std::uint32_t>(group[1]) << 24 | static_cast<std::uint32_t>(group[2]) << 16 |
           static_cast<std::uint32_t>(group[3]) << 8 | static_cast<std::uint32_t>(group[4]);
}

// The sample bits that header bits 3..0 carry: bit 7 of sample bytes 1..4,
// that is bits 31, 23, 15 and 7. Header bit b moves up by 7 * (b + 1); the
// four shifted copies of the header's low nibble do not overlap, so the
// product has no carries, and no other bit of any copy lands on the mask.
constexpr std::uint32_t header_top_bits(std::uint8_t header) {
    return ((header & 0x0Fu) * 0x10204080u) & PAYLOAD_TOP_BITS;
}
static_assert(header_top_bits(0x01) == 0x00000080u && header_top_bits(0x02) == 0x00008000u &&
              header_top_bits(0x04) == 0x00800000u && header_top_bits(0x08) == 0x80000000u &&
              header_top_bits(0xF0) == 0 && header_top_bits(0xFF) == PAYLOAD_TOP_BITS);
