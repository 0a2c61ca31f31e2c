// Sending bytes at the device's pace.
//
// Paced (the default): the stream keeps to the wire rate of the baud, on the
// monotonic clock, by absolute deadlines from one start (pacing.h); bytes go
// out in chunks of about a millisecond, each written when its last byte
// would have left the wire. Like a device without flow control, the sender
// does not wait for the reader: what the line can't take when a chunk is
// due is dropped and counted. Only when the sender itself falls behind (its
// process was not run in time) may chunks wait for room, for no longer in
// all than the time it lost: the time the reader would have had to make
// room. A pause (between bursts) moves every later deadline back by it.
//
// Fast: every byte is written as soon as the line takes it; when it is
// full the sender waits for room (poll) rather than dropping, so nothing is
// lost and the elapsed time measures the reader's ceiling. A pause sleeps.
#pragma once

#include <cstdint>
#include <ctime>

#include "stop_check.h"

struct send_counters {
    std::uint64_t sent = 0;      // bytes the line took
    std::uint64_t dropped = 0;   // bytes the line could not take when due
    std::uint64_t pauses = 0;    // pauses so far
    std::int64_t max_late_ns = 0;  // paced: the latest a chunk was written after its deadline
    // Bytes offered so far: the stream position of the next byte.
    std::uint64_t position() const { return sent + dropped; }
};

struct sender {
    int fd = -1;  // non-blocking
    std::uint32_t baud = 950000;
    bool fast = false;
    std::int64_t pause_ns = 0;
    timespec start{};  // CLOCK_MONOTONIC, set by start_sending
    send_counters counters;
    timespec last_done{};      // when the last chunk was written
    std::int64_t grace_ns = 0; // time owed to the reader while behind
};

enum class send_result { done, stopped, failed };

// Fixes the start of the timeline: now.
void start_sending(sender &s);

// Sends len bytes of data; errno tells why after failed.
send_result send_bytes(sender &s, const std::uint8_t *data, int len, const stop_check &keep_going);

// One pause of s.pause_ns.
send_result pause_sending(sender &s, const stop_check &keep_going);

// Seconds from a to b.
double seconds_between(const timespec &a, const timespec &b);

// Sleeps until the monotonic time t, in slices short enough to notice a
// stop soon; false when stopped.
bool sleep_until(const timespec &t, const stop_check &keep_going);

timespec monotonic_now();
timespec add_ns(timespec t, std::int64_t ns);
