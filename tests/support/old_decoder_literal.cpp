#include "old_decoder_literal.h"

#include <cfloat>

namespace old_literal {

namespace {

// Where float and double expressions may be evaluated wider than their type
// (FLT_EVAL_METHOD != 0, as on x87), a store through volatile forces the
// rounding that every step below relies on. Elsewhere these change nothing.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
inline float as_single(float x) { return x; }
inline double as_double(double x) { return x; }
#else
inline float as_single(float x) {
    volatile float f = x;
    return f;
}
inline double as_double(double x) {
    volatile double d = x;
    return d;
}
#endif

// x rounded to the nearest single-precision value, ties to even.
inline float to_single(std::int32_t x) { return as_single(static_cast<float>(x)); }

// One step: the running sum and entry in single precision, product and sum
// in double. power * b is exact, so the sum rounds at most once, fused or
// not; for entries 0 and 1 it is exact too. Truncated through 64 bits
// (|t| < 2^63 always), the low 32 kept.
inline std::int32_t step(std::int32_t sum, std::int32_t entry, float power) {
    const float s = to_single(sum);
    const float b = to_single(entry);
    const double product = static_cast<double>(power) * static_cast<double>(b);
    const double t = as_double(product + static_cast<double>(s));
    return static_cast<std::int32_t>(static_cast<std::int64_t>(t));
}

struct power_table {
    float power[SAMPLE_BITS];
    power_table() {
        for (int i = 0; i < SAMPLE_BITS; ++i) power[i] = pow2(i);
    }
};

}  // namespace

std::int32_t bits_to_int(const sample_bits &bits) {
    std::int32_t sum = 0;
    for (int i = 0; i < SAMPLE_BITS; ++i) sum = step(sum, bits[i], pow2(i));
    return sum;
}

std::int32_t bits_to_int_tabled(const sample_bits &bits) {
    static const power_table table;
    std::int32_t sum = 0;
    for (int i = 0; i < SAMPLE_BITS; ++i) sum = step(sum, bits[i], table.power[i]);
    return sum;
}

std::int32_t spread_entry(std::int32_t v, int k) { return v > 0 ? bit_of(v, k) : neg_bit_of(v, k); }

namespace {

// Spreads byte value v (0..255) into 8 entries, bit k into entries[k].
void spread_byte(std::int32_t v, std::int32_t *entries) {
    for (int k = 0; k < BYTE_BITS; ++k) entries[k] = spread_entry(v, k);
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

}  // namespace old_literal
