#include "record_source.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "error_text.h"
#include "port_facts.h"

namespace {

constexpr std::uint64_t RING_SIZE = std::uint64_t{4} << 20;  // over 40 s of the wire
constexpr std::uint64_t RING_MASK = RING_SIZE - 1;
static_assert((RING_SIZE & RING_MASK) == 0, "a power of two");
// The writer wakes when this much waits, else at least every WRITE_INTERVAL.
constexpr std::uint64_t WAKE_BYTES = RING_SIZE / 8;
constexpr std::chrono::milliseconds WRITE_INTERVAL{100};
constexpr std::uint32_t DRAIN_CHUNK = 16384;

std::string reason_of(int error) { return error_text(error != 0 ? error : EIO).text; }

}  // namespace

record_source::~record_source() { finish(); }

bool record_source::create(const std::string &path) {
    path_ = path;
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        std::fprintf(stderr, "uiacq: cannot create the record %s: %s\n", path.c_str(), reason_of(errno).c_str());
        std::fflush(stderr);
        return false;
    }
    ring_ = std::make_unique<std::uint8_t[]>(RING_SIZE);
    writer_ = std::thread([this] { write_loop(); });
    return true;
}

byte_source record_source::source(FT_HANDLE *handle) {
    handle_ = handle;
    byte_source s;
    s.context = this;
    s.get_status = get_status;
    s.read = read;
    s.byte_time = byte_time;
    s.state = state;
    s.arrived = arrived;
    return s;
}

FT_STATUS record_source::get_status(byte_source &self, std::uint32_t *waiting) {
    const auto &r = *static_cast<record_source *>(self.context);
    std::uint32_t transmit = 0;
    std::uint32_t events = 0;
    return FT_GetStatus(*r.handle_, waiting, &transmit, &events);
}

FT_STATUS record_source::read(byte_source &self, std::uint8_t *buffer, std::uint32_t size, std::uint32_t *returned) {
    auto &r = *static_cast<record_source *>(self.context);
    *returned = 0;
    const FT_STATUS status = FT_Read(*r.handle_, buffer, size, returned);
    if (*returned != 0) r.put(buffer, *returned);
    return status;
}

FT_STATUS record_source::byte_time(byte_source &self, std::int64_t *utc_ns) {
    return port_byte_time(*static_cast<record_source *>(self.context)->handle_, utc_ns);
}

FT_STATUS record_source::arrived(byte_source &self, std::uint64_t *count) {
    return port_bytes_arrived(*static_cast<record_source *>(self.context)->handle_, count);
}

source_state record_source::state(byte_source &self) {
    return static_cast<record_source *>(self.context)->failed_.load(std::memory_order_relaxed) ? source_state::failed
                                                                                            : source_state::open;
}

// The receiving thread's side: never waits.
void record_source::put(const std::uint8_t *bytes, std::uint32_t count) {
    if (failed_.load(std::memory_order_relaxed)) return;
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head + count - tail_.load(std::memory_order_acquire) > RING_SIZE) {
        fail("the record " + path_ + " fell more than 4 MiB behind (the disk is too slow); it ends here");
        return;
    }
    const std::uint64_t at = head & RING_MASK;
    const std::uint64_t first = count < RING_SIZE - at ? count : RING_SIZE - at;
    std::memcpy(ring_.get() + at, bytes, first);
    if (first < count) std::memcpy(ring_.get(), bytes + first, count - first);
    head_.store(head + count, std::memory_order_release);
    if (head + count - woken_at_ >= WAKE_BYTES) {
        woken_at_ = head + count;
        wake_.notify_one();
    }
}

void record_source::fail(const std::string &reason) {
    failed_.store(true, std::memory_order_relaxed);
    if (said_.exchange(true)) return;
    std::fprintf(stderr, "uiacq: %s\n", reason.c_str());
    std::fflush(stderr);
}

bool record_source::write_span(const std::uint8_t *bytes, std::size_t count) {
    errno = 0;
    if (std::fwrite(bytes, 1, count, file_) == count) return true;
    fail("cannot write the record " + path_ + ": " + reason_of(errno));
    return false;
}

// The writer thread: writes what the receiving thread put, until finish()
// asks it to stop and all is written.
void record_source::write_loop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(lock_);
            wake_.wait_for(lock, WRITE_INTERVAL, [this] {
                return stopping_.load(std::memory_order_acquire) ||
                       head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_relaxed) >= WAKE_BYTES;
            });
        }
        // Stopping is read before the head, so that a stop sees every byte.
        const bool stop = stopping_.load(std::memory_order_acquire);
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (head != tail && !failed_.load(std::memory_order_relaxed)) {
            const std::uint64_t at = tail & RING_MASK;
            const std::uint64_t count = head - tail;
            const std::uint64_t first = count < RING_SIZE - at ? count : RING_SIZE - at;
            const bool written = write_span(ring_.get() + at, first) &&
                                 (first == count || write_span(ring_.get(), count - first));
            errno = 0;
            if (written && std::fflush(file_) != 0) fail("cannot write the record " + path_ + ": " + reason_of(errno));
        }
        tail_.store(head, std::memory_order_release);
        if (stop) return;
    }
}

bool record_source::finish() {
    if (finished_ || file_ == nullptr) return !failed_.load();
    finished_ = true;
    // What the driver read ahead of the receiver. The run is over: here the
    // record may wait for the writer to make room.
    std::uint32_t waiting = 0;
    std::uint32_t transmit = 0;
    std::uint32_t events = 0;
    if (handle_ != nullptr && FT_GetStatus(*handle_, &waiting, &transmit, &events) == FT_OK) {
        std::uint8_t chunk[DRAIN_CHUNK];
        while (waiting > 0 && !failed_.load()) {
            std::uint32_t got = 0;
            FT_Read(*handle_, chunk, waiting < DRAIN_CHUNK ? waiting : DRAIN_CHUNK, &got);
            if (got == 0) break;
            while (!failed_.load() &&
                   head_.load(std::memory_order_relaxed) + got - tail_.load(std::memory_order_acquire) > RING_SIZE) {
                wake_.notify_one();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            put(chunk, got);
            waiting -= got;
        }
    }
    stopping_.store(true, std::memory_order_release);
    { const std::lock_guard<std::mutex> lock(lock_); }
    wake_.notify_one();
    writer_.join();
    errno = 0;
    if (std::fclose(file_) != 0) fail("cannot write the record " + path_ + ": " + reason_of(errno));
    file_ = nullptr;
    return !failed_.load();
}
