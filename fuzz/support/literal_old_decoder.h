// The old decoder written out literally, step by step, as its arithmetic is
// defined: the bit helpers build their 8-entry arrays on every call, and each
// sample is summed through single- and double-precision steps. Slow on
// purpose; the program's own decoder must give exactly the same samples.
#pragma once

#include <cstdint>

namespace literal_old_decoder {

float pow2(std::int32_t n);
std::int32_t bit_of(std::int32_t value, std::int32_t k);      // value -255..255, k 0..7
std::int32_t neg_bit_of(std::int32_t value, std::int32_t k);  // value -255..255, k 0..7
std::int32_t bits_to_int(const std::int32_t (&bits)[32]);

// The old sample of one channel group: header byte, then payload bytes 1..4.
std::int32_t old_sample(const std::uint8_t *group);

}  // namespace literal_old_decoder
