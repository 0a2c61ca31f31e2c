// Faults put into a well-formed package on purpose, as a misbehaving device
// or a noisy line would produce them. Packages are numbered from 0, like the
// receiver's file names.
//
//   malformed: that many payload bytes of every package get bit 7 set; a
//              payload byte 0x7F is never chosen (it would become 0xFF and
//              end the package), so a package with fewer eligible payload
//              bytes gets fewer. Header and framing bytes are never touched.
//   stop inside: in one package, the byte at an index inside the frames is
//              replaced by 0xFF, so the receiver's package ends there.
//   drop byte: in one package, the byte at an index is left out; the bytes
//              after it move down by one and the package is one byte short.
#pragma once

#include <cstdint>

#include "frame_layout.h"

constexpr std::int64_t NO_PACKAGE = -1;
// Payload bytes of a package: four per channel group, two groups per frame.
constexpr int PAYLOAD_BYTES_PER_PACKAGE = SAMPLE_COUNT * 2 * (GROUP_SIZE - 1);
constexpr int MIDDLE_INDEX = PACKAGE_SIZE / 2;  // a frame byte (u header of frame 1200)

struct injection_settings {
    int malformed = 0;  // payload bytes per package
    std::int64_t stop_inside_package = NO_PACKAGE;
    int stop_inside_index = MIDDLE_INDEX;  // 1 .. PACKAGE_SIZE - 2
    std::int64_t drop_byte_package = NO_PACKAGE;
    int drop_byte_index = MIDDLE_INDEX;  // 0 .. PACKAGE_SIZE - 1
    std::uint64_t seed = 1;              // picks the malformed bytes
};

// Applies the faults meant for package_number to package, in this order:
// malformed bytes, the 0xFF, the dropped byte. Returns how many bytes of
// package are to be sent: PACKAGE_SIZE, or one less after a dropped byte.
int apply_injections(const injection_settings &settings, std::uint64_t package_number, package_buffer &package);
