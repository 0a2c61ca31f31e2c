// Fuzz target: the two decoders on one package made from the input.
//
// Input: the first byte chooses how the rest fills the frames of a package
// (every frame not filled stays 0):
//   even: the bytes are the frames themselves, malformed groups included;
//   odd:  every 4 bytes are a word (little-endian), taken modulo 2^24 + 1,
//         and encoded as the next sample, u and i in turn.
// Checks, for every channel group of the package:
//   - the old decoder's line equals the literal form of the old decoder;
//   - the direct sample equals the byte-by-byte form of the direct decoder;
//   - a well-formed group whose direct sample lies in 0..2^24 gives the same
//     sample in both decoders;
//   - an encoded word comes back from both decoders unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoding/decoding.h"
#include "direct_decoder_literal.h"
#include "frame_encoder.h"
#include "fuzz_check.h"
#include "old_lines.h"

namespace {

constexpr std::int64_t EXACT_LIMIT = std::int64_t{1} << 24;

struct decoding_state {
    package_buffer package;
    package_ints ints;
    sample_array direct_u, direct_i;
    sample_array old_u, old_i;
    sample_array word_u, word_i;  // the encoded words (odd mode)
};

bool well_formed(const std::uint8_t *group) {
    for (int j = 1; j <= 4; ++j)
        if (group[j] & 0x80) return false;
    return true;
}

// The literal form is slow: it is computed for the frames the input filled,
// and once for the frames left 0.
void check_group(const std::uint8_t *group, std::int32_t direct, std::int32_t old, int k, char channel,
                 bool filled) {
    static const std::uint8_t ZERO_GROUP[GROUP_SIZE] = {};
    static const std::int32_t literal_of_zero = old_lines::literal_sample(ZERO_GROUP);
    const std::int32_t literal = filled ? old_lines::literal_sample(group) : literal_of_zero;
    FUZZ_CHECK(old == literal, "frame %d %c: old decoder %d, literal form %d", k, channel, old, literal);
    if (well_formed(group) && direct >= 0 && direct <= EXACT_LIMIT)
        FUZZ_CHECK(old == direct, "frame %d %c: direct %d, old %d", k, channel, direct, old);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static decoding_state s;
    if (size == 0) return 0;
    const bool words = (data[0] & 1) != 0;
    ++data;
    --size;

    std::memset(s.package, 0, sizeof s.package);
    s.package[0] = START_BYTE;
    s.package[PACKAGE_SIZE - 1] = STOP_BYTE;
    int encoded = 0;  // samples taken from words, u and i in turn
    int filled = 0;   // frames taken from the input
    if (words) {
        std::memset(s.word_u, 0, sizeof s.word_u);
        std::memset(s.word_i, 0, sizeof s.word_i);
        for (; encoded < 2 * SAMPLE_COUNT && size >= 4; ++encoded, data += 4, size -= 4) {
            const std::uint32_t raw = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                      static_cast<std::uint32_t>(data[2]) << 16 |
                                      static_cast<std::uint32_t>(data[3]) << 24;
            const auto word = static_cast<std::int32_t>(raw % static_cast<std::uint32_t>(EXACT_LIMIT + 1));
            (encoded % 2 == 0 ? s.word_u : s.word_i)[encoded / 2] = word;
        }
        for (int k = 0; k < (encoded + 1) / 2; ++k)
            frame_encoder::encode_frame(s.word_u[k], s.word_i[k], &s.package[frame_start(k)]);
        filled = (encoded + 1) / 2;
    } else {
        const std::size_t n = size < std::size_t{SAMPLE_COUNT * FRAME_SIZE} ? size : SAMPLE_COUNT * FRAME_SIZE;
        std::memcpy(&s.package[1], data, n);
        filled = static_cast<int>((n + FRAME_SIZE - 1) / FRAME_SIZE);
    }

    decode_direct(s.package, s.direct_u, s.direct_i);
    copy_package(s.package, s.ints);
    old_lines::decode(s.ints, s.old_u, s.old_i);

    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const std::uint8_t *frame = &s.package[frame_start(k)];
        std::int32_t literal_u, literal_i;
        direct_literal::decode_frame(s.package, k, literal_u, literal_i);
        FUZZ_CHECK(s.direct_u[k] == literal_u && s.direct_i[k] == literal_i,
                   "frame %d: direct %d %d, byte-by-byte form %d %d", k, s.direct_u[k], s.direct_i[k], literal_u,
                   literal_i);
        check_group(frame, s.direct_u[k], s.old_u[k], k, 'u', k < filled);
        check_group(frame + GROUP_SIZE, s.direct_i[k], s.old_i[k], k, 'i', k < filled);
    }
    for (int n = 0; n < encoded; ++n) {
        const int k = n / 2;
        const bool is_u = n % 2 == 0;
        const std::int32_t word = is_u ? s.word_u[k] : s.word_i[k];
        const std::int32_t direct = is_u ? s.direct_u[k] : s.direct_i[k];
        const std::int32_t old = is_u ? s.old_u[k] : s.old_i[k];
        FUZZ_CHECK(direct == word && old == word, "frame %d %c: word %d, direct %d, old %d", k, is_u ? 'u' : 'i',
                   word, direct, old);
    }
    return 0;
}
