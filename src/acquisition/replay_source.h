// A record of an earlier run played back as a device: the file's bytes in
// order, as fast as the receiver takes them, lent from a buffer of 1 MiB
// that is refilled from the file whenever the receiver has taken it all.
// No FT_* call is made. The end of the file ends the source; a failed read
// fails it (one line on standard error).
//
// The file may be a FIFO: opening it never waits for its writer, and a
// refill waits at most a tenth of a second for bytes (none lent then), so
// that the run looks at its limits and signals while the FIFO sends
// nothing. Its end is when its writer has closed it.
//
// The times it gives (byte_time) are when the receiver took the byte: the
// record holds the bytes only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "acquisition/byte_source.h"

class replay_source {
public:
    replay_source() = default;
    ~replay_source();
    replay_source(const replay_source &) = delete;
    replay_source &operator=(const replay_source &) = delete;

    // Opens the file for reading. False (and a line on standard error) when
    // it can't be, or when it is an HDF5 file (a run's output, no record).
    bool open(const std::string &path);
    // The source over the open file; it refers to this object, which must
    // outlive it.
    byte_source source();

private:
    static FT_STATUS get_status(byte_source &self, std::uint32_t *waiting);
    static FT_STATUS read(byte_source &self, std::uint8_t *buffer, std::uint32_t size, std::uint32_t *returned);
    static FT_STATUS byte_time(byte_source &self, std::int64_t *utc_ns);
    static source_state state(byte_source &self);

    std::string path_;
    int fd_ = -1;
    std::unique_ptr<std::uint8_t[]> buffer_;
    source_state state_ = source_state::open;
};
