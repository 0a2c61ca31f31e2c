// The samples the emulated device measures: u and i as sine waves with
// noise (frame_encoder::encode_package puts them into packages).
//
// Sample k of package p is taken at the moment its frame starts on the wire
// at the nominal baud rate, so the waves keep their frequency in real time
// whatever the pace of sending. The noise of a sample depends only on the
// seed, the package number, the frame and the channel: package p is the same
// whether or not the packages before it were made, and the same seed gives
// the same stream on every run.
#pragma once

#include <cstdint>

#include "decoding/frame_layout.h"

struct wave_settings {
    double amplitude = 0;   // peak, in sample units
    double offset = 0;      // added to the sine
    double phase_deg = 0;   // phase at time 0, degrees
};

struct signal_settings {
    // Defaults span both sides of 0 and reach well past 2^24, where the old
    // decoder's single-precision sums start to round.
    wave_settings u{100000000.0, 20000000.0, 0.0};
    wave_settings i{30000000.0, 0.0, -30.0};
    double frequency_hz = 50.0;
    std::int32_t noise = 1000;    // peak of the triangular noise, 0 for none
    std::uint64_t seed = 1;
    std::uint32_t baud = 950000;  // time base of the samples
};

// The samples of package number package_number.
void generate_samples(const signal_settings &settings, std::uint64_t package_number, sample_array &u,
                      sample_array &i);

// 64-bit mixing function (splitmix64 finalizer): the emulator's only source
// of pseudo-random numbers, so that a seed means the same on every platform.
constexpr std::uint64_t mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
