// The state of one open device and its reader thread, shared by the calls
// (device_linux.cpp) and the reader (port_reader_linux.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "platform/ftd2xx/byte_ring_linux.h"
#include "platform/ftd2xx/device_linux.h"
#include "platform/ftd2xx/serial_port_linux.h"

constexpr std::uint64_t NO_WAKE = std::numeric_limits<std::uint64_t>::max();
constexpr int NO_EVENT_CHAR = -1;

// When bytes came off the port. After every read the reader records the count
// of bytes ever written that the read brought the buffer to, and the time the
// read returned, in a ring of its own; it publishes the record before it
// commits the bytes, so a byte the calls can take always has its record.
// Records are kept for the last ARRIVAL_STAMPS reads (over 40 s at the wire
// rate, more than the receive buffer holds), atomics because a lagging call
// may read one the reader is rewriting.
struct arrival_stamp {
    std::atomic<std::uint64_t> written_end{0};  // the bytes up to here arrived ...
    std::atomic<std::int64_t> utc_ns{0};        // ... at this time (ns since 1970, UTC)
};
constexpr std::size_t ARRIVAL_STAMPS = 4096;

struct device {
    std::string path;
    // The device behind the path when it was opened (port_identity_linux.h);
    // a gone port is reopened only when the same device is back. Empty for a
    // port without one (a pseudo-terminal): such a port is never reopened.
    std::string identity;

    // The port. fd is -1 while the port is gone; only the reader changes it,
    // and only while holding the slot's port_lock. settings are what the port
    // is set to, applied again when it comes back; under port_lock.
    int fd = -1;
    serial_settings settings;

    int stop_fd = -1;  // an eventfd; the reader ends when it becomes readable
    // An eventfd: a call asks the reader to take what the port holds now
    // (device_bytes_arrived); the reader answers through takes_done.
    int take_fd = -1;
    std::thread reader;

    // The receive buffer: filled by the reader, emptied by the calls, with no
    // lock (byte_ring_linux.h). written counts every byte that ever arrived.
    std::unique_ptr<unsigned char[]> storage;
    byte_ring ring;

    std::atomic<bool> gone{false};  // the port went away; the buffer is still served
    std::atomic<bool> reader_waits_for_room{false};  // set and cleared under the slot's lock
    std::atomic<std::uint32_t> read_timeout_ms{0};
    // The event character (0 to 255), or NO_EVENT_CHAR (FT_SetChars).
    std::atomic<int> event_char{NO_EVENT_CHAR};

    arrival_stamp stamps[ARRIVAL_STAMPS];
    // A character's wire time at the line's settings (byte_times_linux.h), for
    // the bytes' times; set with the line's rate and framing.
    std::atomic<std::int64_t> wire_ps_per_byte{0};
    std::atomic<std::int64_t> purged_ns{0};  // when the receive side was last purged (UTC ns)
    std::atomic<std::uint64_t> stamps_made{0};  // the reader's; record k is stamps[k % ARRIVAL_STAMPS]
    // Bytes the port's counters said it dropped since the open, and whether
    // the port has such counters at all; written by the reader.
    std::atomic<std::uint64_t> lost_total{0};
    std::atomic<bool> lost_known{false};

    // Under the slot's lock.
    bool stopping = false;  // FT_Close is stopping the reader
    // The count of written at which a call waiting for bytes wants to be
    // woken; the reader wakes it once a commit reaches it.
    std::uint64_t wake_at_written = NO_WAKE;
    // Set by the reader when a read brought the event character while a call
    // waited; the waiting call stops waiting and clears it.
    bool event_seen = false;
    // Requests to take what the port holds, made by the calls and answered
    // by the reader once it has (or once it can't: the buffer is full).
    std::uint64_t takes_asked = 0;
    std::uint64_t takes_done = 0;

    // The calls' own (under the slot's consumer claim, or its lease).
    std::uint64_t arrived_at_status = 0;  // written when FT_GetStatus last answered
    bool taken_since_status = true;       // FT_Read took bytes since then

    // The reader's own.
    std::string other_seen;  // the different device last reported at the path
    bool full_reported = false;
    bool counters_supported = true;
    std::uint64_t lost_seen = 0;
    std::chrono::steady_clock::time_point next_counter_check{};
};

// A gone port that is never reopened: one without an identity.
inline bool is_gone_for_good(const device &dev) {
    return dev.identity.empty() && dev.gone.load(std::memory_order_acquire);
}

// The reader starts draining again once this much of a full buffer is free,
// so that a consumer taking one byte at a time does not wake it per byte.
constexpr std::size_t ROOM_TO_RESUME = std::size_t{64} << 10;

// FT_GetStatus with nothing new waits this long at most for new bytes, and
// within that time until at least STATUS_BATCH_BYTES are there: a receiver
// polling in a loop then wakes once per batch, not at every arrival. A
// steady stream at the wire rate brings that much in about 350 ms; a
// trickle is handed over by the reader at every read, and when the stream
// goes quiet the reader hands over what there is at once. A fast stream
// never waits.
constexpr int STATUS_WAIT_MS = 500;
constexpr std::size_t STATUS_BATCH_BYTES = std::size_t{32} << 10;

// A stream that brings fewer bytes than GATHER_BELOW_BYTES in GATHER_MS (a
// trickle, or the wire rate) is read with a pause after every read that
// emptied the port, so that each read takes a batch instead of every few
// bytes waking both threads: GATHER_MS on a trickle, STEADY_GATHER_MS while
// the line is steadily busy (the batch after a pause brought at least half
// of what the line carries in it at the port's rate). A read takes at most
// 4095 bytes (the line discipline's buffer), which 40 ms of the wire rate
// (3800 bytes) stay below; the kernel holds more for a port that is not
// read (64 KiB or more in the tty layer's buffers; a pseudo-terminal's
// writer waits instead), so nothing is lost in the pause. A byte so waits
// at most about GATHER_MS on a trickle, STEADY_GATHER_MS on a steady stream,
// before the reader takes it. A faster stream is read on at once.
constexpr long GATHER_BELOW_BYTES = 3072;
// A read of a tty hands out at most this many bytes (the line discipline's
// buffer of 4096, one kept free). A read that brought this many left bytes
// behind in the kernel: the reader reads on at once, whatever the rate
// looked like (pauses cap what a read can show at 4095 bytes per pause).
constexpr long TTY_READ_MAX = 4095;
constexpr int GATHER_MS = 20;
constexpr int STEADY_GATHER_MS = 40;

// The handshake over a full buffer, without a lock on the consumer's side.
// The reader stores its flag and then looks at the room (taken); a consumer
// stores taken and then looks at the flag. A store followed by a load of
// another variable may be reordered (even on x86, through the store
// buffer): with acquire and release alone both could see the other's old
// value, and the reader would sleep while a consumer that only reads with
// time-out 0 (and so never takes the lock) never wakes it. All four are
// sequentially consistent (the consumer stores taken so, byte_ring_linux.h),
// which rules that out: at least one side sees the other's store. (Not
// fences: ThreadSanitizer does not understand them.)

// The reader, under the slot's lock: announces that it waits for room; true
// when there still is too little room, so that it must wait.
inline bool reader_announces_wait(device &dev) {
    dev.reader_waits_for_room.store(true, std::memory_order_seq_cst);
    const std::uint64_t taken = dev.ring.taken.load(std::memory_order_seq_cst);
    const std::uint64_t written = dev.ring.written.load(std::memory_order_relaxed);
    return dev.ring.capacity - static_cast<std::size_t>(written - taken) < ROOM_TO_RESUME;
}

// A consumer, after it took bytes: true when the reader waits and may go on.
inline bool consumer_must_wake_reader(const device &dev) {
    return dev.reader_waits_for_room.load(std::memory_order_seq_cst) && ring_free(dev.ring) >= ROOM_TO_RESUME;
}

// device_bytes_arrived waits this long at most for the reader to take what
// the port holds (it answers within a read or two).
constexpr int TAKE_WAIT_MS = 1000;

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
