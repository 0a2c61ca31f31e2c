// The direct decoder: one pass over the frames of a package. A well-formed
// group is read at once, its payload bytes as one word and its header bits
// spread by one multiplication (frame_layout.h); only a group with a
// malformed byte is assembled byte by byte, as its bytes take other
// positions and other header bits.
#include "decoding/decoding.h"

namespace {

// Puts the accepted bytes of a group with a malformed byte into word, the
// frame's assembly word: cleared once per frame, so positions this group
// leaves unwritten keep what the u group of the same frame put there.
// payload is the group's payload_word.
inline void decode_malformed_group(std::uint8_t header, std::uint32_t payload, std::uint32_t &word) {
    // Header bits 4..0 move to bits 7..3; bit 4 is shifted out before the
    // first payload byte takes its bit, so header bits 7..4 never count.
    std::uint8_t shifter = static_cast<std::uint8_t>(header << 3);
    int position = 3;  // byte of word written next, 3 = most significant
    for (int j = 1; j <= 4; ++j) {
        const auto p = static_cast<std::uint8_t>(payload >> (8 * (4 - j)));
        if (p & 0x80) continue;  // malformed: takes no header bit, no position
        shifter = static_cast<std::uint8_t>(shifter << 1);
        const std::uint32_t byte = static_cast<std::uint32_t>((shifter & 0x80) | p);
        const int shift = 8 * position;
        word = (word & ~(0xFFu << shift)) | (byte << shift);
        --position;
    }
}

// The frame's word after the group that starts at group: the whole word for
// a well-formed group, else word with the group's accepted bytes put in.
inline std::uint32_t decode_group(const std::uint8_t *group, std::uint32_t word) {
    const std::uint32_t payload = payload_word(group);
    if ((payload & PAYLOAD_TOP_BITS) == 0) return payload | header_top_bits(group[0]);
    decode_malformed_group(group[0], payload, word);
    return word;
}

}  // namespace

void decode_direct(const package_buffer &package, sample_array &u, sample_array &i) {
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const std::uint8_t *frame = &package[frame_start(k)];
        const std::uint32_t u_word = decode_group(frame, 0);
        const std::uint32_t i_word = decode_group(frame + GROUP_SIZE, u_word);
        u[k] = static_cast<std::int32_t>(u_word);  // two's complement, modular
        i[k] = static_cast<std::int32_t>(i_word);
    }
}

std::uint32_t count_malformed_groups(const package_buffer &package) {
    std::uint32_t malformed = 0;
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const std::uint8_t *frame = &package[frame_start(k)];
        malformed += (payload_word(frame) & PAYLOAD_TOP_BITS) != 0 ? 1u : 0u;
        malformed += (payload_word(frame + GROUP_SIZE) & PAYLOAD_TOP_BITS) != 0 ? 1u : 0u;
    }
    return malformed;
}
