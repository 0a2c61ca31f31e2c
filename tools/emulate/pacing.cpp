#include "pacing.h"

namespace {
constexpr std::uint64_t NS_PER_BYTE_TIMES_BAUD = WIRE_BITS_PER_BYTE * NS_PER_SECOND;  // 10^10
}

std::int64_t byte_deadline_ns(std::uint64_t n, std::uint32_t baud) {
    // n * 10^10 overflows 64 bits after about 1.8e9 bytes (5 hours at
    // 950000 baud), so whole multiples of baud are taken apart first: the
    // remainder is below baud, and remainder * 10^10 stays below 2^64.
    const std::uint64_t whole = n / baud;
    const std::uint64_t rest = n % baud;
    return static_cast<std::int64_t>(whole * NS_PER_BYTE_TIMES_BAUD + rest * NS_PER_BYTE_TIMES_BAUD / baud);
}

std::int64_t send_deadline_ns(std::uint64_t n, std::uint32_t baud, std::uint64_t pauses, std::int64_t pause_ns) {
    return byte_deadline_ns(n, baud) + static_cast<std::int64_t>(pauses) * pause_ns;
}

int chunk_bytes(std::uint32_t baud) {
    const std::uint32_t per_ms = baud / WIRE_BITS_PER_BYTE / 1000;
    if (per_ms < 1) return 1;
    if (per_ms > static_cast<std::uint32_t>(MAX_CHUNK_BYTES)) return MAX_CHUNK_BYTES;
    return static_cast<int>(per_ms);
}
