#include "injections.h"

#include <cstring>
#include <utility>

#include "signal_generator.h"

namespace {

// Package index of payload byte n (0 .. PAYLOAD_BYTES_PER_PACKAGE - 1): four
// per group, two groups per frame.
int payload_index(int n) {
    const int group = n / (GROUP_SIZE - 1);
    const int j = 1 + n % (GROUP_SIZE - 1);
    return 1 + group * GROUP_SIZE + j;
}

void set_malformed(int count, std::uint64_t seed, std::uint64_t package_number, package_buffer &package) {
    // A partial shuffle of the payload positions: every position is drawn at
    // most once, in an order fixed by the seed and the package number.
    static int order[PAYLOAD_BYTES_PER_PACKAGE];
    for (int n = 0; n < PAYLOAD_BYTES_PER_PACKAGE; ++n) order[n] = n;
    std::uint64_t state = mix64(seed) ^ mix64(package_number + 0x5EED);
    int done = 0;
    for (int drawn = 0; drawn < PAYLOAD_BYTES_PER_PACKAGE && done < count; ++drawn) {
        state = mix64(state);
        const auto left = static_cast<std::uint64_t>(PAYLOAD_BYTES_PER_PACKAGE - drawn);
        const int pick = drawn + static_cast<int>(state % left);
        std::swap(order[drawn], order[pick]);
        std::uint8_t &byte = package[payload_index(order[drawn])];
        if (byte == 0x7F) continue;  // would become the stop byte
        byte |= 0x80;
        ++done;
    }
}

bool is_for(const fault_at &f, std::uint64_t package_number) {
    return f.package >= 0 && static_cast<std::uint64_t>(f.package) == package_number;
}

}  // namespace

int apply_injections(const injection_settings &s, std::uint64_t package_number, package_buffer &package) {
    if (s.malformed > 0) set_malformed(s.malformed, s.seed, package_number, package);
    for (const fault_at &f : s.stop_inside)
        if (is_for(f, package_number)) package[f.index] = STOP_BYTE;
    for (const fault_at &f : s.drop_byte) {
        if (!is_for(f, package_number)) continue;
        const int at = f.index;
        std::memmove(&package[at], &package[at + 1], static_cast<std::size_t>(PACKAGE_SIZE - 1 - at));
        return PACKAGE_SIZE - 1;
    }
    return PACKAGE_SIZE;
}
