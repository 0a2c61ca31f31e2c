// A whole file's lines of samples, formatted in memory: 2400 lines of a
// decimal number and a line ending, so that the file can be written in one
// go once its last line is known. Fixed size, no allocation.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame_layout.h"

// The longest line: "-2147483648 \n".
constexpr int SAMPLE_LINE_SIZE_MAX = 13;

struct sample_lines {
    std::size_t size = 0;  // characters used
    char text[SAMPLE_COUNT * SAMPLE_LINE_SIZE_MAX];
};

// Appends value in decimal ("%d": a minus sign when negative, no leading
// zeros or blanks), then ending ("\n" or " \n"). The newline is written as a
// newline: a text stream turns it into the platform's line end. A line that
// would not fit is dropped whole (a buffer sized for SAMPLE_COUNT lines never
// drops one).
template <std::size_t N>
inline void append_sample_line(sample_lines &lines, std::int32_t value, const char (&ending)[N]) {
    char *const end = lines.text + sizeof lines.text;
    char *const at = lines.text + lines.size;
    const std::to_chars_result r = std::to_chars(at, end, value);
    if (r.ec != std::errc{} || static_cast<std::size_t>(end - r.ptr) < N - 1) return;
    std::memcpy(r.ptr, ending, N - 1);
    lines.size = static_cast<std::size_t>(r.ptr + (N - 1) - lines.text);
}
