// A whole file's lines of samples, formatted in memory: 2400 lines of a
// decimal number and a line ending, so that the file can be written in one
// go once its last line is known. Fixed size, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoding/decimal_digits.h"
#include "decoding/frame_layout.h"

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
    constexpr std::size_t ENDING_SIZE = N - 1;
    const std::size_t room = sizeof lines.text - lines.size;
    char *const at = lines.text + lines.size;
    if (room < DECIMAL_SIZE_MAX + ENDING_SIZE) {  // near the end: the text first, where it can't overrun
        char text[DECIMAL_SIZE_MAX];
        const auto size = static_cast<std::size_t>(write_decimal(text, value) - text);
        if (room < size + ENDING_SIZE) return;
        std::memcpy(at, text, size);
        std::memcpy(at + size, ending, ENDING_SIZE);
        lines.size += size + ENDING_SIZE;
        return;
    }
    char *const end = write_decimal(at, value);
    std::memcpy(end, ending, ENDING_SIZE);
    lines.size = static_cast<std::size_t>(end + ENDING_SIZE - lines.text);
}
