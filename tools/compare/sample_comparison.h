// Comparing the direct and the old decoding of one channel of one package,
// sample by sample.
#pragma once

#include <cstdint>

#include "decoding/frame_layout.h"

constexpr int NO_DIFFERING_LINE = -1;

struct channel_comparison {
    int lines = 0;                           // samples compared
    int differing = 0;                       // samples where the decodings differ
    int first_differing_line = NO_DIFFERING_LINE;  // counted from 0, as the frames
    std::int64_t max_abs_difference = 0;     // largest |direct - old|, in 64 bits
};

// Compares all SAMPLE_COUNT samples. The difference is taken in 64 bits, so
// that 2147483647 against -2147483648 gives 4294967295.
channel_comparison compare_samples(const sample_array &direct, const sample_array &old);
