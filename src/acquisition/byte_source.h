// Where an unattended run's receiver gets its bytes: the open device (the
// FT_* calls), a record of an earlier run played back (replay_source.h), or
// the device with every byte it delivers copied into a record
// (record_source.h). The receiver makes the same two calls per byte of any
// source; a source that holds bytes already delivered in a buffer of its own
// lends them through next..end, which the receiver takes from first, with no
// call at all.
#pragma once

#include <cstdint>

#include "platform/ftd2xx/ftd2xx.h"

enum class source_state {
    open,    // bytes may still come
    ended,   // no byte will ever come again (the end of a replayed file)
    failed,  // the source can't go on (said on standard error); the run ends
};

struct byte_source {
    // Delivered bytes not yet taken, lent by the source: the receiver takes
    // them one by one before it calls get_status again. Null for a source
    // that delivers only through read.
    const std::uint8_t *next = nullptr;
    const std::uint8_t *end = nullptr;
    void *context = nullptr;  // the source's own state
    // While collecting a package, the receiver may take what get_status
    // reports with one read (as many bytes as the package has room for) and
    // walk them in memory: for a source that tells no byte times. A source
    // that does is read one byte at a time, so that the time of the byte
    // read last is that of each package's first and last byte.
    bool reads_in_bulk = false;

    // As FT_GetStatus's receive count: bytes waiting into *waiting. Called
    // only when next == end; the source may lend new bytes there instead.
    FT_STATUS (*get_status)(byte_source &self, std::uint32_t *waiting) = nullptr;
    // As FT_Read: up to size bytes into buffer, their number into
    // *returned. Called only when next == end.
    FT_STATUS (*read)(byte_source &self, std::uint8_t *buffer, std::uint32_t size, std::uint32_t *returned) = nullptr;
    // As port_byte_time: when the byte taken last came in, as nanoseconds
    // since 1970-01-01 00:00 UTC. Null: the time it is asked for.
    FT_STATUS (*byte_time)(byte_source &self, std::int64_t *utc_ns) = nullptr;
    // Whether bytes may still come; looked at as often as the run's limits.
    // Null: always open.
    source_state (*state)(byte_source &self) = nullptr;
    // Bytes that have come in and that get_status and read will still
    // deliver, beyond those lent, into *count, at once and without waiting:
    // looked at once, when a signal or the deadline ends the run, so that
    // the receiver takes in exactly those. Null: none beyond the lent ones.
    FT_STATUS (*arrived)(byte_source &self, std::uint64_t *count) = nullptr;
};

// The open device: FT_GetStatus, FT_Read, port_byte_time and
// port_bytes_arrived on *handle (the handle read through the pointer on
// every call); open until its port has gone for good (port_gone_for_good),
// then failed.
byte_source device_byte_source(FT_HANDLE *handle);

// The open device through FT_GetStatus and FT_Read alone, as the program
// without options receives: no byte times, never ending, nothing arrived
// beyond what FT_GetStatus reports; read in bulk.
byte_source device_read_source(FT_HANDLE *handle);
