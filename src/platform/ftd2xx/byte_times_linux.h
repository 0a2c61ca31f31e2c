// A byte's time from its read's. The reader notes when each read of the port
// returned and how many bytes it brought; the last of them came off the
// line just before, and each one before it one character's wire time
// earlier (start bit, data bits, parity, stop bits at the line's rate). So a
// byte's time is its read's time less the wire time of the bytes after it
// in that read. Yet no byte came before the read that came before its own
// returned, nor before the port was last purged: a read that brought more
// than the line carries since (a burst faster than the wire, bytes that
// waited in the adapter) is taken back no further. So a time is late, never
// early. What this can't see: how long the bytes waited in the adapter and
// the kernel before the read returned (the adapter's latency timer, the USB
// transfer, the reader's wake-up), and a line that paused within one read's
// bytes.
#pragma once

#include <cstdint>

#include "platform/ftd2xx/serial_port_linux.h"

// A character's time on the wire in picoseconds at settings' framing and
// the given rate (the rate the port runs at); 0 for a rate of 0.
inline std::int64_t wire_ps_per_byte(const serial_settings &settings, std::uint32_t baud_rate) {
    if (baud_rate == 0) return 0;
    const std::int64_t bits = 1 + settings.word_length + (settings.parity == 'N' ? 0 : 1) + settings.stop_bits;
    return bits * 1000000000000 / baud_rate;
}

// The time of a byte that came bytes_after bytes before the last byte of a
// read that returned at read_ns, and not before floor_ns (the read before's
// return, or the purge).
inline std::int64_t back_dated_ns(std::int64_t read_ns, std::uint64_t bytes_after, std::int64_t ps_per_byte,
                                  std::int64_t floor_ns) {
    const std::int64_t ns = read_ns - static_cast<std::int64_t>(bytes_after) * ps_per_byte / 1000;
    return ns > floor_ns ? ns : floor_ns < read_ns ? floor_ns : read_ns;
}
