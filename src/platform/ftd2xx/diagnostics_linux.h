// Diagnostics of the driver layer: one line each on standard error, starting
// with "uiacq: ". Standard output is never touched (its format is exact).
#pragma once

// Formats like printf, prefixes "uiacq: ", appends a newline and writes the
// line with a single write(2) so that lines of different threads don't mix.
// Lines longer than 1000 characters are cut.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
