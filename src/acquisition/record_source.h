// A record of a run: the device as a byte_source whose every byte the
// receiver takes is also copied, in order and unchanged, into a record
// buffer of 4 MiB that a writer thread of its own writes to the record
// file. The record so ends with the last byte the receiver took: bytes the
// driver read ahead of it are left out, and a replay gives the run's own
// packages. Receiving never waits for the record: a record that falls more
// than the buffer behind (a slow disk, a FIFO's reader that stops reading),
// or a write that fails (a full disk, a FIFO's reader gone), fails the
// source (one line on standard error) and the run ends; the record then
// lacks bytes.
//
// The receiver's calls stay those of the device: FT_GetStatus, FT_Read and
// port_byte_time on the handle, one byte per read, and port_bytes_arrived
// at the end. finish() makes none.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "acquisition/byte_source.h"
#include "acquisition/record_file.h"

class record_source {
public:
    record_source() = default;
    ~record_source();  // finishes, if finish() was not called
    record_source(const record_source &) = delete;
    record_source &operator=(const record_source &) = delete;

    // Whether path may become a record, before anything of the run is
    // touched: a file that is there is refused (a record never overwrites
    // one), as is a missing folder; a FIFO or a device is written to. False
    // with a line on standard error when refused.
    static bool path_is_free(const std::string &path);
    // Creates the record exclusively (or opens the FIFO or device there,
    // waiting for a FIFO's reader until *stop_signal is set or give_up_at
    // has passed; null: no note) and starts its writer thread. failed and
    // no_reader: said on standard error.
    record_open create(const std::string &path, const std::atomic<int> *stop_signal = nullptr,
                       std::chrono::steady_clock::time_point give_up_at = std::chrono::steady_clock::time_point::max());
    // The device *handle as a source whose bytes go into the record; it
    // refers to this object, which must outlive it.
    byte_source source(FT_HANDLE *handle);
    // Writes what the receiver took, closes the file and ends the thread.
    // Waits at most FINISH_LIMIT for a record that takes nothing (a FIFO's
    // reader that stopped, a hung disk), at most a second once *stop_signal
    // is set; then the record is left as it is, the writer to itself. False
    // when the record is not whole (said on standard error once).
    bool finish(const std::atomic<int> *stop_signal = nullptr);
    // For a run that ends before it starts (its folder or outputs refused):
    // finishes, and removes the record when create() made it (a FIFO or a
    // device is left as it is), so that the run leaves nothing behind.
    void discard();

    static constexpr std::chrono::seconds FINISH_LIMIT{10};

    struct shared;  // what the writer thread shares with the receiving one

private:
    static FT_STATUS get_status(byte_source &self, std::uint32_t *waiting);
    static FT_STATUS read(byte_source &self, std::uint8_t *buffer, std::uint32_t size, std::uint32_t *returned);
    static FT_STATUS byte_time(byte_source &self, std::int64_t *utc_ns);
    static source_state state(byte_source &self);
    static FT_STATUS arrived(byte_source &self, std::uint64_t *count);

    FT_HANDLE *handle_ = nullptr;
    std::shared_ptr<shared> shared_;
    std::thread writer_;
    bool finished_ = false;
    bool created_file_ = false;  // create() made a new file (not a FIFO or a device)
};
