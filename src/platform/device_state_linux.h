// The state of one open device and its reader thread, shared by the calls
// (device_linux.cpp) and the reader (port_reader_linux.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "byte_ring_linux.h"
#include "device_linux.h"
#include "serial_port_linux.h"

struct device {
    std::string path;

    // The port. fd is -1 while the port is gone; only the reader changes it,
    // and only while holding the slot's port_lock. settings are what the port
    // is set to, applied again when it comes back; under port_lock.
    int fd = -1;
    serial_settings settings;

    int stop_fd = -1;  // an eventfd; the reader ends when it becomes readable
    std::thread reader;

    // Under the slot's lock.
    std::unique_ptr<unsigned char[]> storage;
    byte_ring ring;
    bool gone = false;       // the port went away; the buffer is still served
    bool stopping = false;   // FT_Close is stopping the reader
    bool reader_waits_for_room = false;
    bool full_reported = false;
    std::uint64_t arrived_total = 0;      // bytes ever put into the buffer
    std::uint64_t arrived_at_status = 0;  // arrived_total when FT_GetStatus last answered
    bool taken_since_status = true;       // FT_Read took bytes since then
    std::uint32_t read_timeout_ms = 0;

    // The reader's own.
    bool counters_supported = true;
    std::uint64_t lost_seen = 0;
    std::chrono::steady_clock::time_point next_counter_check{};
};

// The reader starts draining again once this much of a full buffer is free,
// so that a consumer taking one byte at a time does not wake it per byte.
constexpr std::size_t ROOM_TO_RESUME = std::size_t{64} << 10;

// FT_GetStatus with nothing new waits this long at most for new bytes; the
// reader's notification ends the wait as soon as bytes come, so the length
// costs no latency, only saves the wake-ups of a receiver polling in a loop.
constexpr int STATUS_WAIT_MS = 20;

// A read that brings fewer bytes than this (a slow trickle, as at the wire
// rate) is followed by a short pause, so that the next read takes a batch
// instead of every few bytes waking both threads. Far below what the kernel
// holds (4 KiB): nothing is lost in the pause. A fast stream is read on at once.
constexpr long GATHER_BELOW_BYTES = 1024;
constexpr int GATHER_MS = 5;

// A gone port is tried again this often.
constexpr int REOPEN_INTERVAL_MS = 500;

// The port's loss counters are looked at this often, at most.
constexpr int COUNTER_CHECK_MS = 1000;

// Opens path for reading and writing, non-blocking, never as the controlling
// terminal, and claims it: flock (which also holds against root) and TIOCEXCL.
// Returns the descriptor, or -1 with errno set; when report_failure is true a
// failure is reported on standard error.
int open_port(const std::string &path, bool report_failure);

// Lifts TIOCEXCL and closes (which also drops the flock).
void close_port(int fd);

// Takes the port's loss counters as the new base (reader thread, or before it
// starts).
void reset_lost_count(device &dev);

// The reader thread's body: drains the port into the buffer until stopping,
// notices a port that goes away and reopens it when it is back.
void run_reader(device_slot &slot, device &dev);
