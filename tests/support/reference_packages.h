// Device byte streams (for the fake and the simulated device, and for a
// pseudo-terminal), with the lines uiacq must write for
// them. The samples are chosen so that their results are known without
// decoding anything here: the reference frames below, which the decoders'
// own tests use too (malformed groups among them), and well-formed groups of
// samples whose old-decoder value is known, encoded with the frame encoder.
// So the values checked on Windows are the ones the decoders are held to on
// Linux.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decoding/frame_layout.h"

namespace reference_packages {

// A frame with the samples both decoders must give for it.
struct reference_frame {
    std::array<std::uint8_t, FRAME_SIZE> bytes;
    std::int32_t u_direct, u_old, i_direct, i_old;
};

// A sample given by its bytes, most significant first.
constexpr std::int32_t sample_of_word(std::uint32_t word) { return static_cast<std::int32_t>(word); }

// The frames of the decoders' reference tables: malformed payload bytes (bit
// 7 set), a header 0xF0, and samples where the old decoder's rounding shows.
inline constexpr reference_frame REFERENCE_FRAMES[] = {
    {{0x00, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0x01},
     sample_of_word(0x12345678), sample_of_word(0x12345680), sample_of_word(0x00000001), sample_of_word(0x00000001)},
    {{0x05, 0x01, 0x02, 0x03, 0x04, 0xF0, 0x01, 0x02, 0x03, 0x04},
     sample_of_word(0x01820384), sample_of_word(0x01820384), sample_of_word(0x01020304), sample_of_word(0x01020304)},
    {{0x0F, 0x7F, 0x7F, 0x7F, 0x7F, 0x08, 0x00, 0x00, 0x00, 0x00},
     sample_of_word(0xFFFFFFFF), sample_of_word(0x00000000), sample_of_word(0x80000000), sample_of_word(0x80000000)},
    {{0x0F, 0x7F, 0x7F, 0x7F, 0x7E, 0x01, 0x00, 0x00, 0x00, 0x00},
     sample_of_word(0xFFFFFFFE), sample_of_word(0x00000000), sample_of_word(0x00000080), sample_of_word(0x00000080)},
    {{0x00, 0x11, 0x80, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x77},
     sample_of_word(0x11223300), sample_of_word(0x11002240), sample_of_word(0x44556677), sample_of_word(0x44556680)},
    {{0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x55, 0x66, 0xA0, 0x77},
     sample_of_word(0x11223344), sample_of_word(0x11223340), sample_of_word(0x55667744), sample_of_word(0x55662080)},
    {{0x0A, 0x10, 0xC0, 0x20, 0x30, 0x00, 0x80, 0x81, 0x82, 0x83},
     sample_of_word(0x9020B000), sample_of_word(0x9040A040), sample_of_word(0x9020B000), sample_of_word(0x00010203)},
    {{0x00, 0x80, 0x90, 0xA0, 0xB0, 0x0F, 0xC0, 0xC0, 0xC0, 0x7F},
     sample_of_word(0x00000000), sample_of_word(0x00102030), sample_of_word(0xFF000000), sample_of_word(0xC0C0C100)},
};
inline constexpr int REFERENCE_FRAME_COUNT = sizeof REFERENCE_FRAMES / sizeof REFERENCE_FRAMES[0];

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
