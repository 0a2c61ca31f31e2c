// The old decoder's output read back as samples, every line checked to be
// "%d\n", and the literal form's sample of one channel group.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoding/decoding.h"

namespace old_lines {

// Decodes ints with decode_old; u and i get the samples of its two files.
void decode(const package_ints &ints, sample_array &u, sample_array &i);

// Reads SAMPLE_COUNT lines "%d\n" from text (size bytes) into samples;
// aborts, naming what, when text is anything else.
void parse(const char *text, std::size_t size, sample_array &samples, const char *what);

// The old sample of one channel group (header byte, then payload bytes 1 to
// 4) by the literal form: each byte spread entry by entry through bit_of and
// neg_bit_of, the header bits put in place, the sum taken by the literal
// bits_to_int.
std::int32_t literal_sample(const std::uint8_t *group);

}  // namespace old_lines
