// Faults put into a well-formed package on purpose, as a misbehaving device
// or a noisy line would produce them. Packages are numbered from 0, like the
// receiver's file names.
//
//   malformed: that many payload bytes of every package get bit 7 set; a
//              payload byte 0x7F is never chosen (it would become 0xFF and
//              end the package), so a package with fewer eligible payload
//              bytes gets fewer. Header and framing bytes are never touched.
//   stop inside: in the packages named, the byte at an index inside the
//              frames is replaced by 0xFF, so the receiver's package ends
//              there; a package may be named more than once.
//   drop byte: in the packages named, the byte at an index is left out; the
//              bytes after it move down by one and the package is one byte
//              short. A package is named once at most.
// Every index counts in the package as it was generated.
#pragma once

#include <cstdint>
#include <vector>

#include "decoding/frame_layout.h"

constexpr std::int64_t NO_PACKAGE = -1;
// Payload bytes of a package: four per channel group, two groups per frame.
constexpr int PAYLOAD_BYTES_PER_PACKAGE = SAMPLE_COUNT * 2 * (GROUP_SIZE - 1);
constexpr int MIDDLE_INDEX = PACKAGE_SIZE / 2;  // a frame byte (u header of frame 1200)

// One fault: the package it goes into and the index it is put at.
struct fault_at {
    std::int64_t package = NO_PACKAGE;
    int index = MIDDLE_INDEX;
    bool operator==(const fault_at &) const = default;
};

struct injection_settings {
    int malformed = 0;                 // payload bytes per package
    std::vector<fault_at> stop_inside; // index 1 .. PACKAGE_SIZE - 2
    std::vector<fault_at> drop_byte;   // index 0 .. PACKAGE_SIZE - 1; each package once at most
    std::uint64_t seed = 1;            // picks the malformed bytes
};

// Applies the faults meant for package_number to package, in this order:
// malformed bytes, the 0xFFs, the dropped byte. Returns how many bytes of
// package are to be sent: PACKAGE_SIZE, or one less after a dropped byte.
int apply_injections(const injection_settings &settings, std::uint64_t package_number, package_buffer &package);
