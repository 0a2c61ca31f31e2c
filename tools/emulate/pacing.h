// The arithmetic of the wire: when each byte is due. Pure functions; the
// sender (sender.h) sleeps to these deadlines on the monotonic clock.
//
// A byte on an asynchronous serial line takes 10 bit times (start bit, 8 data
// bits, stop bit), so a line at baud bits per second carries baud / 10 bytes
// per second: 95,000 at 950000 baud. Deadlines are measured from one fixed
// start and computed from the byte's position in the stream, never by
// adding up intervals, so rounding never accumulates into drift.
#pragma once

#include <cstdint>

constexpr int WIRE_BITS_PER_BYTE = 10;
constexpr std::int64_t NS_PER_SECOND = 1000000000;
constexpr std::uint32_t MAX_BAUD = 100000000;  // far above any FTDI chip

// Nanoseconds from the start of the stream until byte n (counted from 0)
// begins on the wire: floor(n * 10 * 10^9 / baud), exact for every n the
// emulator can reach (centuries of streaming). 1 <= baud <= MAX_BAUD.
std::int64_t byte_deadline_ns(std::uint64_t n, std::uint32_t baud);

// The deadline of byte n in a stream that has also paused pauses times for
// pause_ns each before that byte (bursts).
std::int64_t send_deadline_ns(std::uint64_t n, std::uint32_t baud, std::uint64_t pauses, std::int64_t pause_ns);

// How many bytes the sender writes at a time at a baud rate: about one
// millisecond of the wire, at least 1 and at most MAX_CHUNK_BYTES.
constexpr int MAX_CHUNK_BYTES = 1024;
int chunk_bytes(std::uint32_t baud);
