// Device byte streams (for the fake and the simulated device, and for a
// pseudo-terminal), with the lines uiacq must write for
// them. The samples are chosen so that their results are known without
// decoding anything here: the frames and channel groups of the decoders'
// reference tables (malformed groups among them), and well-formed groups of
// samples whose old-decoder value is known, encoded with the frame encoder.
// So the values checked on Windows are the ones the decoders are held to on
// Linux.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_layout.h"

namespace reference_packages {

// What one package must leave in its four files.
struct expected_package {
    std::vector<std::int32_t> u_direct, i_direct, u_old, i_old;  // SAMPLE_COUNT each
};

// Package number p (0, 1, ...) of a run: PACKAGE_SIZE bytes, framing included.
// Different p give different packages. Its first frames are the reference
// frames, a 0xF0 among their bytes.
std::vector<std::uint8_t> package(int p, expected_package &expected);

// A whole device stream: a few bytes before the first start byte (0xFF
// among them), `count` packages with a few stray bytes between them, then
// the short package 0xF0 0xFF that ends uiacq's run.
std::vector<std::uint8_t> stream(int count, std::vector<expected_package> &expected);

// The lines of a file: "%d " (direct) or "%d" (old) and line_end for every
// sample ("\n" as written on Linux, "\r\n" as on Windows).
std::string direct_lines(const std::vector<std::int32_t> &samples, const char *line_end);
std::string old_lines(const std::vector<std::int32_t> &samples, const char *line_end);

}  // namespace reference_packages
