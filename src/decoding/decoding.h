// Sample decoding: the frame layout, the direct decoder, the bit helpers and
// the old decoder. Plain functions over fixed-size arrays; nothing here
// allocates, and nothing keeps state between calls (the old decoder's tables
// are filled once, on first use, and never change).
#pragma once

#include <cstdint>

#include "decoding/frame_layout.h"
#include "decoding/sample_lines.h"

// Direct decoder. Fills entries 0..2399 of u and i from the frames at indices
// 1..24000 of package (read only). Per frame a 32-bit assembly word is
// cleared once; each group places its accepted payload bytes into it from the
// most significant byte down, each taking the next header bit (3, 2, 1, 0) as
// its bit 7. A payload byte with bit 7 set is skipped and takes neither a
// header bit nor a byte position, so in the i group the positions it leaves
// keep the bytes of the u sample of the same frame.
void decode_direct(const package_buffer &package, sample_array &u, sample_array &i);

// The channel groups of the package's 2400 frames (4800 in all) that are
// malformed: at least one payload byte with bit 7 set. Such a group's
// samples are not what the device meant, and the two decoders read it
// differently.
std::uint32_t count_malformed_groups(const package_buffer &package);

// Bit helpers (the old decoder's arithmetic; see bit_helpers.cpp).
//
// 2^n in single precision by repeated doubling: exact for -127 <= n <= 127,
// +infinity for n >= 128, 0 for n <= -128.
float pow2(std::int32_t n);
// Entry k of the bit array that repeated halving gives for value (-255..255):
// bit k of value for value >= 0; minus bit k of |value| for value < 0.
// Outside its domain (value beyond -255..255, or k beyond 0..7) it returns 0
// and touches nothing beyond its 8 entries.
std::int32_t bit_of(std::int32_t value, std::int32_t k);
// Bit k of the 8-bit two's complement of a value from -255 to 0 (invert and
// add one); 0 for values from 1 to 255. Outside the domain of bit_of it
// returns 0 as well.
std::int32_t neg_bit_of(std::int32_t value, std::int32_t k);
// The old decoder's sum of bits, for the bit array whose entry m is bit m of
// word: the sum of entry m * 2^m, m = 0..31, with the running sum rounded to
// single precision before each step, product and sum in double precision,
// and the result truncated through a signed 64-bit integer to its low 32
// bits. Exact below 2^24; above, the repeated rounding keeps at most 24
// significant bits (0x01000001 gives 16777216, 0x7FFFFFBF gives -2147483648,
// 0x80000001 gives -2147483647, 0xFFFFFFFF gives 0).
std::int32_t bits_to_int_of_word(std::uint32_t word);

// The eight entries the old decoder spreads byte value v into (bit_of(v, k)
// for v > 0, neg_bit_of(v, k) otherwise), as the byte whose bit k is set
// where entry k is 1. For every v those entries are 0 or 1 (0 outside the
// helpers' domain), so the byte says them all.
std::uint8_t spread_byte_bits(std::int32_t v);

// Old decoder, step one: every byte of package widened to a signed 32-bit
// integer (no sign extension) into ints.
void copy_package(const package_buffer &package, package_ints &ints);

// Old decoder, step two: decodes the 2400 frames of ints through the spread
// of every byte and the sum of bits, and appends each sample at once as the
// next line ("%d\n") of old_u or old_i, u first in every frame. Entries of
// ints outside 0..255 spread as bit_of/neg_bit_of give them (0 beyond
// -255..255).
void decode_old(const package_ints &ints, sample_lines &old_u, sample_lines &old_i);

// The same decoding as values: entry k of old_u and old_i is the sample that
// decode_old writes as line k of old_u and old_i (one loop serves both).
void decode_old_samples(const package_ints &ints, sample_array &old_u, sample_array &old_i);
