// The direct decoder in its literal form: every group assembled byte by
// byte, each accepted payload byte taking the next header bit and the next
// byte position of the frame's word. The program takes a shorter path for a
// well-formed group; the tests hold it to this one on every kind of group.
#pragma once

#include <cstdint>

#include "decoding/frame_layout.h"

namespace direct_literal {

// Decodes the group into word (the frame's assembly word, cleared by the
// caller once per frame) and returns word read as a signed sample.
inline std::int32_t decode_group(const std::uint8_t *group, std::uint32_t &word) {
    std::uint8_t shifter = static_cast<std::uint8_t>(group[0] << 3);
    int position = 3;  // byte of word written next, 3 = most significant
    for (int j = 1; j <= 4; ++j) {
        const std::uint8_t p = group[j];
        if (p & 0x80) continue;  // malformed: takes no header bit, no position
        shifter = static_cast<std::uint8_t>(shifter << 1);
        const std::uint32_t byte = static_cast<std::uint32_t>((shifter & 0x80) | p);
        const int shift = 8 * position;
        word = (word & ~(0xFFu << shift)) | (byte << shift);
        --position;
    }
    return static_cast<std::int32_t>(word);
}

// The samples of frame k of package.
inline void decode_frame(const package_buffer &package, int k, std::int32_t &u, std::int32_t &i) {
    const std::uint8_t *frame = &package[frame_start(k)];
    std::uint32_t word = 0;
    u = decode_group(frame, word);
    i = decode_group(frame + GROUP_SIZE, word);
}

}  // namespace direct_literal
