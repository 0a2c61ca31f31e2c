// The old decoder in its literal form: every byte spread through bit_of and
// neg_bit_of, every sample summed by bits_to_int's float steps one entry at a
// time, every line printed with fprintf. The program runs a faster form of
// the same arithmetic; the tests hold it to this one, and the benchmarks set
// the two side by side.
#pragma once

#include <cstdint>
#include <cstdio>

#include "decoding/decoding.h"

namespace old_literal {

// Sum of bits[m] * 2^m, m = 0..31: for each m in turn the running sum
// (a signed 32-bit integer) is converted to single precision, entry m to
// single precision, pow2(m) * entry + sum is taken in double precision and
// truncated through a signed 64-bit integer to its low 32 bits. Defined for
// any entries.
std::int32_t bits_to_int(const sample_bits &bits);

// The same steps with pow2(m) taken from a table that pow2 fills, so that
// a check of every word runs in minutes; the table is compared with pow2.
std::int32_t bits_to_int_tabled(const sample_bits &bits);

// Entry k of the spread of byte value v: bit_of(v, k) for v > 0, else
// neg_bit_of(v, k).
std::int32_t spread_entry(std::int32_t v, int k);

// The literal decode_old: writes each old sample at once as a line "%d\n"
// of old_u or old_i, u first in every frame.
void decode_old(const package_ints &ints, std::FILE *old_u, std::FILE *old_i);

}  // namespace old_literal
