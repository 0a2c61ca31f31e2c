// The old decoder: every channel group spread into bit arrays and summed back
// through bits_to_int; each sample is written as soon as it is known.
#include "decoding.h"

namespace {

// Spreads byte value v (0..255) into 8 entries, bit k into entries[k].
void spread_byte(std::int32_t v, std::int32_t *entries) {
    for (int k = 0; k < BYTE_BITS; ++k) entries[k] = v > 0 ? bit_of(v, k) : neg_bit_of(v, k);
}

// The old sample of the channel group that starts at group. Payload byte j
// fills entries 8*(4-j) .. 8*(4-j)+7 of bits; the slice's top entry then
// takes header bit 4-j, whatever bit 7 of the payload byte was.
std::int32_t decode_group(const std::int32_t *group, byte_bits &header, sample_bits &bits) {
    spread_byte(group[0], header);
    for (int j = 1; j <= 4; ++j) {
        const int low = BYTE_BITS * (4 - j);
        spread_byte(group[j], &bits[low]);
        bits[low + BYTE_BITS - 1] = header[4 - j];
    }
    return bits_to_int(bits);
}

}  // namespace

void copy_package(const package_buffer &package, package_ints &ints) {
    for (int n = 0; n < PACKAGE_SIZE; ++n) ints[n] = static_cast<std::int32_t>(package[n]);
}

void decode_old(const package_ints &ints, std::FILE *old_u, std::FILE *old_i) {
    byte_bits header;  // one array for both channels, filled anew per group
    sample_bits u_bits;
    sample_bits i_bits;
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const std::int32_t *frame = &ints[frame_start(k)];
        std::fprintf(old_u, "%d\n", decode_group(frame, header, u_bits));
        std::fprintf(old_i, "%d\n", decode_group(frame + GROUP_SIZE, header, i_bits));
    }
}
