// The direct decoder: every sample assembled from its bytes, one pass over
// the frames of a package.
#include "decoding.h"

namespace {

// Decodes one channel group into word and returns word read as a signed
// sample. word is the frame's assembly word: the caller clears it once per
// frame, so positions this group leaves unwritten keep what the u group of
// the same frame put there.
inline std::int32_t decode_group(const std::uint8_t *group, std::uint32_t &word) {
    // Header bits 4..0 move to bits 7..3; bit 4 is shifted out before the
    // first payload byte takes its bit, so header bits 7..4 never count.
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
    return static_cast<std::int32_t>(word);  // two's complement, modular
}

}  // namespace

void decode_direct(const package_buffer &package, sample_array &u, sample_array &i) {
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const std::uint8_t *frame = &package[frame_start(k)];
        std::uint32_t word = 0;
        u[k] = decode_group(frame, word);
        i[k] = decode_group(frame + GROUP_SIZE, word);
    }
}
