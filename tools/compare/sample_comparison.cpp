/*
 * Compares the arrays in one pass, skipping equal samples and folding each difference into the
 * result; the first index is taken while the count is still zero, before it is raised.
 */
#include "sample_comparison.h"

channel_comparison compare_samples(const sample_array &direct, const sample_array &old) {
    channel_comparison result;
    result.lines = SAMPLE_COUNT;
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        if (direct[k] == old[k]) continue;
        std::int64_t difference = std::int64_t{direct[k]} - std::int64_t{old[k]};
        if (difference < 0) difference = -difference;
        if (result.differing == 0) result.first_differing_line = k;
        ++result.differing;
        if (difference > result.max_abs_difference) result.max_abs_difference = difference;
    }
    return result;
}
