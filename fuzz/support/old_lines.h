// The old decoder run into memory: decode_old writes its lines into memory
// streams, which are read back as samples, every line checked to be "%d\n".
#pragma once

#include "decoding.h"

namespace old_lines {

// Decodes ints with decode_old; u and i get the samples of its two files.
void decode(const package_ints &ints, sample_array &u, sample_array &i);

// Reads SAMPLE_COUNT lines "%d\n" from text (size bytes) into samples;
// aborts, naming what, when text is anything else.
void parse(const char *text, std::size_t size, sample_array &samples, const char *what);

}  // namespace old_lines
