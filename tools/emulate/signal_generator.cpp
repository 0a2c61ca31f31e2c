/*
 * Works out the two sample arrays of a package from its number and the settings alone, with
 * nothing kept between calls. The stream position of each frame's first byte gives a time, and the
 * time gives the sine of each channel. Noise hashed from seed, sample number and channel is added
 * last, and the sum is limited to what a sample can hold.
 */
#include "signal_generator.h"

#include <cmath>
#include <limits>

#include "pacing.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Triangular noise in [-peak, peak] from two uniform draws.
std::int64_t noise_value(std::uint64_t seed, std::uint64_t sample_index, int channel, std::int32_t peak) {
    if (peak <= 0) return 0;
    const std::uint64_t span = 2 * static_cast<std::uint64_t>(peak) + 1;
    // Doubling leaves room for the channel: sample 5 gives 10 for channel 0 and 11 for channel 1,
    // so the two get separate noise.
    const std::uint64_t key = mix64(seed) ^ (sample_index * 2 + static_cast<std::uint64_t>(channel));
    const std::uint64_t r1 = mix64(key);
    const std::uint64_t r2 = mix64(r1);
    const auto a = static_cast<std::int64_t>(r1 % span) - peak;
    const auto b = static_cast<std::int64_t>(r2 % span) - peak;
    return (a + b) / 2;
}

std::int32_t clamp_to_sample(double v) {
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // Negated because a comparison with NaN is false; llround has no defined result for NaN or
    // values out of range.
    if (!(v > lo)) return std::numeric_limits<std::int32_t>::min();  // NaN too
    if (v >= hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::llround(v));
}

std::int32_t sample_of(const wave_settings &w, double omega_t, std::int64_t noise) {
    const double clean = w.offset + w.amplitude * std::sin(omega_t + w.phase_deg * PI / 180.0);
    return clamp_to_sample(std::round(clean) + static_cast<double>(noise));
}

}  // namespace

void generate_samples(const signal_settings &s, std::uint64_t package_number, sample_array &u, sample_array &i) {
    const double seconds_per_byte = static_cast<double>(WIRE_BITS_PER_BYTE) / s.baud;
    const double omega = 2.0 * PI * s.frequency_hz;
    const std::uint64_t first_byte = package_number * PACKAGE_SIZE;
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const std::uint64_t byte_index = first_byte + static_cast<std::uint64_t>(frame_start(k));
        // Reduced to one period, so that the sine's argument stays small
        // after hours of streaming.
        double t = static_cast<double>(byte_index) * seconds_per_byte;
        // At 0 Hz there is no period to reduce to, and omega is 0 anyway.
        if (s.frequency_hz > 0) t = std::fmod(t, 1.0 / s.frequency_hz);
        const std::uint64_t sample_index = package_number * SAMPLE_COUNT + static_cast<std::uint64_t>(k);
        u[k] = sample_of(s.u, omega * t, noise_value(s.seed, sample_index, 0, s.noise));
        i[k] = sample_of(s.i, omega * t, noise_value(s.seed, sample_index, 1, s.noise));
    }
}
