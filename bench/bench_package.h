// A package of typical samples (sine waves over most of the 32-bit range),
// shared by the benchmarks.
#pragma once

#include <cmath>
#include <vector>

#include "frame_encoder.h"

inline std::vector<std::uint8_t> bench_package() {
    std::int32_t u[SAMPLE_COUNT], i[SAMPLE_COUNT];
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const double phase = 2.0 * 3.141592653589793 * k / 240.0;
        u[k] = static_cast<std::int32_t>(2.0e9 * std::sin(phase));
        i[k] = static_cast<std::int32_t>(3.0e7 * std::cos(phase)) + (k % 7);
    }
    return frame_encoder::encode_package(u, i);
}
