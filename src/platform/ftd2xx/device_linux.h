// An open device of the Linux driver layer: one serial port, drained by a
// reader thread of its own into a receive buffer, from which FT_GetStatus and
// FT_Read are served.
//
// Devices live in slots of a fixed table (ftd2xx_linux.cpp). A slot's locks
// and condition variables outlive every device that uses it, so a call that
// waits can always wake safely and find out that its device was closed in the
// meantime. A device is named by its slot and the slot's generation, which
// changes at every open and close: a stale handle never reaches a newer device.
//
// Locking: port_lock serialises everything done with the port's file
// descriptor (the reader's reads, configuration, purge, reopening); lock
// guards the device's state and the waits. The receive buffer itself needs
// no lock: the reader fills it and the calls empty it lock-free
// (byte_ring_linux.h). The calls that empty it (FT_GetStatus, FT_Read,
// FT_Purge, and FT_Close before it frees the device) take the slot's
// consumer claim (a mutex) for their whole run, which a program that reads a
// device from one thread always finds free; a second thread sleeps until it
// is its turn. Order where several are needed: the claim, then port_lock,
// then lock: a call holding the claim may wait for the reader, which needs
// port_lock to commit what it read. The thread that reads a device gets the
// claim's lease (consumer_lease_linux.h): while bytes it already knows of
// are buffered, its FT_GetStatus and FT_Read take no lock at all and touch
// nothing the reader thread writes.
//
// Every function returns FT_INVALID_HANDLE when the generation is not the
// slot's current one. Failures that have an OS reason are reported on standard
// error, one line each, naming the port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/ftd2xx/consumer_lease_linux.h"
#include "platform/ftd2xx/ftd2xx.h"

struct device;

struct device_slot {
    std::mutex port_lock;
    std::mutex lock;
    std::condition_variable arrived;  // bytes came, the port went, or the device was closed
    std::condition_variable room;     // the reader waits here while the buffer is full
    std::mutex consumer;  // the consumer claim
    consumer_lease lease;  // its lease, for the thread that reads the device
    // Changed under lock; read without it by the claimed calls.
    std::atomic<std::uintptr_t> generation{0};
    std::atomic<device *> dev{nullptr};  // null while the slot holds no open device
};

// The receive buffer: over 40 s of data at 950000 baud (95,000 bytes/s).
constexpr std::size_t RECEIVE_BUFFER_SIZE = std::size_t{4} << 20;

// Opens the port at path (exclusively: TIOCEXCL and flock), puts it into raw
// mode, allocates its receive buffer and starts its reader. On FT_OK the slot
// holds the device and *generation names it. The slot must be free.
FT_STATUS device_open(device_slot &slot, const std::string &path, std::uintptr_t *generation);

// Stops the reader, closes the port and frees the device; the slot is free
// again when this returns FT_OK.
FT_STATUS device_close(device_slot &slot, std::uintptr_t generation);

// Any rate the port takes; the rate is read back, and a port running more
// than 3 % off the asked rate (a UART's tolerance) counts as a failure.
FT_STATUS device_set_baud_rate(device_slot &slot, std::uintptr_t generation, std::uint32_t baud_rate);

// word_length 5 to 8; stop_bits FT_STOP_BITS_1 or FT_STOP_BITS_2; parity
// 0 to 4: none, odd, even, mark, space.
FT_STATUS device_set_data_characteristics(device_slot &slot, std::uintptr_t generation,
                                          unsigned char word_length, unsigned char stop_bits,
                                          unsigned char parity);

// The read time-out in milliseconds (0: FT_Read does not wait).
FT_STATUS device_set_read_timeout(device_slot &slot, std::uintptr_t generation, std::uint32_t milliseconds);

// FT_PURGE_RX: the receive buffer and the kernel's input queue; FT_PURGE_TX:
// the kernel's output queue. The flush is issued on the port even when the
// buffer was empty.
FT_STATUS device_purge(device_slot &slot, std::uintptr_t generation, std::uint32_t mask);

// The event character: event_char when enabled, none otherwise (the
// default). While one is set the reader hands over a read that brought it at
// once, and device_get_status stops waiting once bytes that hold it are in
// the buffer.
FT_STATUS device_set_event_char(device_slot &slot, std::uintptr_t generation, bool enabled, unsigned char event_char);

// Checks that the generation names an open device; for the calls that only
// accept their arguments. *path_out, when not null, receives the port's path.
FT_STATUS device_check(device_slot &slot, std::uintptr_t generation, std::string *path_out);

// FT_GetStatus and FT_Read take their fast lanes first (device_fast_linux.h);
// these two are the claimed way, for everything else.
//
// The number of bytes in the receive buffer. When nothing has come since the
// previous call (the buffer is empty, or neither grew nor was read from), it
// first waits for new bytes, STATUS_WAIT_MS at most, and within that time
// until STATUS_BATCH_BYTES are there, or, with an event character set, until
// bytes that hold it are there. With the buffer empty and the port gone
// it fails: with FT_IO_ERROR while the port may come back, with
// FT_DEVICE_NOT_FOUND, from then on, for a port that never comes back (one
// without an identity, port_identity_linux.h).
FT_STATUS device_get_status(device_slot &slot, std::uintptr_t generation, std::uint32_t *rx_bytes);

// Delivers up to bytes_to_read bytes from the receive buffer. With the buffer
// empty it waits at most the read time-out for the first bytes, then delivers
// what is there (possibly nothing). With the buffer empty and the port gone it
// fails as device_get_status does. *bytes_returned is always written.
FT_STATUS device_read(device_slot &slot, std::uintptr_t generation, unsigned char *buffer,
                      std::uint32_t bytes_to_read, std::uint32_t *bytes_returned);

// The bytes received and not yet delivered, at once: the reader first takes
// what the port holds (TAKE_WAIT_MS at most; not while the buffer is full
// or the port is gone), so that every byte received before the call is
// counted (port_facts.h).
FT_STATUS device_bytes_arrived(device_slot &slot, std::uintptr_t generation, std::uint64_t *count);

// When the byte the calls took last came off the port (port_facts.h).
FT_STATUS device_byte_time(device_slot &slot, std::uintptr_t generation, std::int64_t *utc_ns);

// Bytes the port's counters said it dropped since the open; FT_NOT_SUPPORTED
// where it has no counters.
FT_STATUS device_bytes_lost(device_slot &slot, std::uintptr_t generation, std::uint64_t *count);

// Whether the port went away for good and the calls have taken every byte it
// delivered (port_facts.h).
FT_STATUS device_gone_for_good(device_slot &slot, std::uintptr_t generation, bool *gone);
