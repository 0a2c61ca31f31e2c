/*
 * Gives the fuzz targets old-decoder samples as numbers to compare. decode runs decode_old into
 * two text buffers and has parse turn each back into samples, aborting on the first line that
 * doesn't fit; literal_sample takes the other route, from the raw group through the bit helpers.
 */
#include "old_lines.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "fuzz_check.h"
#include "old_decoder_literal.h"
#include "decoding/sample_lines.h"

namespace old_lines {

void parse(const char *text, std::size_t size, sample_array &samples, const char *what) {
    const char *p = text;
    const char *const end = text + size;
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const auto *newline = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        FUZZ_CHECK(newline != nullptr, "%s: line %d missing", what, k);
        const auto [stop, ec] = std::from_chars(p, newline, samples[k]);
        // from_chars accepts no leading blank or plus sign, and stopping short of the newline
        // catches a trailing one, as in "12 \n". A number too large for the sample type sets ec.
        FUZZ_CHECK(ec == std::errc() && stop == newline, "%s: line %d is not \"%%d\\n\"", what, k);
        p = newline + 1;
    }
    FUZZ_CHECK(p == end, "%s: more than %d lines", what, SAMPLE_COUNT);
}

void decode(const package_ints &ints, sample_array &u, sample_array &i) {
    // Static, so the buffers outlive the call: both sizes go back to zero first, and two threads
    // must not decode at once.
    static sample_lines u_lines;
    static sample_lines i_lines;
    u_lines.size = 0;
    i_lines.size = 0;
    decode_old(ints, u_lines, i_lines);
    parse(u_lines.text, u_lines.size, u, "old u lines");
    parse(i_lines.text, i_lines.size, i, "old i lines");
}

std::int32_t literal_sample(const std::uint8_t *group) {
    sample_bits bits{};
    for (int j = 1; j <= 4; ++j) {
        const int low = 8 * (4 - j);
        for (int k = 0; k < 8; ++k) bits[low + k] = old_literal::spread_entry(group[j], k);
        // Overwrites the entry the inner loop has just set for the payload byte's own bit 7, so it
        // has to come after that loop.
        bits[low + 7] = old_literal::spread_entry(group[0], 4 - j);
    }
    return old_literal::bits_to_int(bits);
}

}  // namespace old_lines
