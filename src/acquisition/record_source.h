// A record of a run: the device as a byte_source whose every delivered byte
// is also copied, in order and unchanged, into a record buffer of 4 MiB
// that a writer thread of its own writes to the record file. Receiving never
// waits for the disk: a disk that falls more than the buffer behind, or a
// write that fails, fails the source (one line on standard error) and the
// run ends; the record then lacks bytes.
//
// The receiver's calls stay those of the device: FT_GetStatus, FT_Read and
// port_byte_time on the handle, one byte per read, and port_bytes_arrived
// at the end. At the end, finish() takes the bytes the driver read ahead
// and the receiver never took (those FT_GetStatus still counts) into the
// record too, so that it holds every byte the device delivered after the
// purge.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "byte_source.h"

class record_source {
public:
    record_source() = default;
    ~record_source();  // finishes, if finish() was not called
    record_source(const record_source &) = delete;
    record_source &operator=(const record_source &) = delete;

    // Creates (or empties) the record file and starts its writer thread.
    // False (and a line on standard error) when it can't be created.
    bool create(const std::string &path);
    // The device *handle as a source whose bytes go into the record; it
    // refers to this object, which must outlive it.
    byte_source source(FT_HANDLE *handle);
    // Takes what the device still counts as waiting into the record, writes
    // everything, closes the file and ends the thread. False when the
    // record is not whole (said on standard error once).
    bool finish();

private:
    static FT_STATUS get_status(byte_source &self, std::uint32_t *waiting);
    static FT_STATUS read(byte_source &self, std::uint8_t *buffer, std::uint32_t size, std::uint32_t *returned);
    static FT_STATUS byte_time(byte_source &self, std::int64_t *utc_ns);
    static source_state state(byte_source &self);
    static FT_STATUS arrived(byte_source &self, std::uint64_t *count);

    void put(const std::uint8_t *bytes, std::uint32_t count);
    void write_loop();
    bool write_span(const std::uint8_t *bytes, std::size_t count);
    void fail(const std::string &reason);

    std::string path_;
    std::FILE *file_ = nullptr;
    FT_HANDLE *handle_ = nullptr;
    std::unique_ptr<std::uint8_t[]> ring_;
    std::atomic<std::uint64_t> head_{0};  // bytes put, ever (the receiving thread's)
    std::atomic<std::uint64_t> tail_{0};  // bytes written, ever (the writer's)
    std::uint64_t woken_at_ = 0;          // head_ when the writer was last woken
    std::atomic<bool> failed_{false};
    std::atomic<bool> said_{false};
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    std::thread writer_;
    bool finished_ = false;
};
