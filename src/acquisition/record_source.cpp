#include "acquisition/record_source.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/error_text.h"
#include "platform/ftd2xx/port_facts.h"

namespace {

constexpr std::uint64_t RING_SIZE = std::uint64_t{4} << 20;  // over 40 s of the wire
constexpr std::uint64_t RING_MASK = RING_SIZE - 1;
static_assert((RING_SIZE & RING_MASK) == 0, "a power of two");
// The writer wakes when this much waits, else at least every WRITE_INTERVAL.
constexpr std::uint64_t WAKE_BYTES = RING_SIZE / 8;
constexpr std::chrono::milliseconds WRITE_INTERVAL{100};
// How long finish() waits for the writer once a signal came.
constexpr std::chrono::seconds SIGNAL_FINISH_LIMIT{1};

std::string reason_of(int error) { return error_text(error != 0 ? error : EIO).text; }

void say(const std::string &text) {
    std::fprintf(stderr, "uiacq: %s\n", text.c_str());
    std::fflush(stderr);
}

void say_exists(const std::string &path) {
    say("--record " + path + ": the file exists; a record never overwrites one, give another name");
}

}  // namespace

// Owned by the record and by its writer thread, so that a writer given up
// on (blocked in a write that never returns) may outlive the record.
struct record_source::shared {
    std::string path;
    int fd = -1;
    std::unique_ptr<std::uint8_t[]> ring = std::make_unique<std::uint8_t[]>(RING_SIZE);
    std::atomic<std::uint64_t> head{0};  // bytes put, ever (the receiving thread's)
    std::atomic<std::uint64_t> tail{0};  // bytes written, ever (the writer's)
    std::uint64_t woken_at = 0;          // head when the writer was last woken
    std::atomic<bool> failed{false};     // the record lacks bytes; the writer stops
    std::atomic<bool> said{false};
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::condition_variable wake;  // the writer's
    bool done = false;             // the writer ended (under lock)
    std::condition_variable ended;

    void put(const std::uint8_t *bytes, std::uint32_t count);
    void write_loop();
    void fail(const std::string &reason);
};

record_source::~record_source() { finish(); }

bool record_source::path_is_free(const std::string &path) {
    int error = 0;
    if (record_path_is_free(path, &error)) return true;
    if (error == EEXIST) say_exists(path);
    else say("--record " + path + ": " + reason_of(error));
    return false;
}

record_open record_source::create(const std::string &path, const std::atomic<int> *stop_signal,
                                  std::chrono::steady_clock::time_point give_up_at) {
    int fd = -1;
    int error = 0;
    const record_open opened = record_file_create(path, stop_signal, give_up_at, &fd, &error);
    if (opened == record_open::no_reader) say("the record " + path + ": the FIFO had no reader before the run's end");
    if (opened == record_open::failed) {
        if (error == EEXIST) say_exists(path);
        else say("cannot create the record " + path + ": " + reason_of(error));
    }
    if (opened != record_open::opened) return opened;
    // A file that is there is refused, so a plain file there now is new.
    std::error_code ec;
    created_file_ = std::filesystem::is_regular_file(path, ec);
    shared_ = std::make_shared<shared>();
    shared_->path = path;
    shared_->fd = fd;
    writer_ = std::thread([s = shared_] { s->write_loop(); });
    return opened;
}

void record_source::discard() {
    if (shared_ == nullptr) return;
    finish();
    std::error_code ec;
    if (created_file_) std::filesystem::remove(shared_->path, ec);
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
    if (*returned != 0) r.shared_->put(buffer, *returned);
    return status;
}

FT_STATUS record_source::byte_time(byte_source &self, std::int64_t *utc_ns) {
    return port_byte_time(*static_cast<record_source *>(self.context)->handle_, utc_ns);
}

FT_STATUS record_source::arrived(byte_source &self, std::uint64_t *count) {
    return port_bytes_arrived(*static_cast<record_source *>(self.context)->handle_, count);
}

// Failed when the record did, or when the device's port went for good (as
// the device's own source is).
source_state record_source::state(byte_source &self) {
    const record_source &r = *static_cast<record_source *>(self.context);
    if (r.shared_->failed.load(std::memory_order_relaxed)) return source_state::failed;
    bool gone = false;
    return port_gone_for_good(*r.handle_, &gone) == FT_OK && gone ? source_state::failed : source_state::open;
}

// The receiving thread's side: never waits.
void record_source::shared::put(const std::uint8_t *bytes, std::uint32_t count) {
    if (failed.load(std::memory_order_relaxed)) return;
    const std::uint64_t at_head = head.load(std::memory_order_relaxed);
    if (at_head + count - tail.load(std::memory_order_acquire) > RING_SIZE) {
        fail("the record " + path + " fell more than 4 MiB behind (the disk or its reader is too slow); it ends here");
        return;
    }
    const std::uint64_t at = at_head & RING_MASK;
    const std::uint64_t first = count < RING_SIZE - at ? count : RING_SIZE - at;
    std::memcpy(ring.get() + at, bytes, static_cast<std::size_t>(first));
    if (first < count) std::memcpy(ring.get(), bytes + first, static_cast<std::size_t>(count - first));
    head.store(at_head + count, std::memory_order_release);
    if (at_head + count - woken_at >= WAKE_BYTES) {
        woken_at = at_head + count;
        wake.notify_one();
    }
}

void record_source::shared::fail(const std::string &reason) {
    failed.store(true, std::memory_order_relaxed);
    if (said.exchange(true)) return;
    say(reason);
}

// The writer thread: writes what the receiving thread put, until finish()
// asks it to stop and all is written, or the record failed; then closes
// the file.
void record_source::shared::write_loop() {
    record_writer_thread_begins();
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait_for(guard, WRITE_INTERVAL, [this] {
                return stopping.load(std::memory_order_acquire) || failed.load(std::memory_order_relaxed) ||
                       head.load(std::memory_order_relaxed) - tail.load(std::memory_order_relaxed) >= WAKE_BYTES;
            });
        }
        // Stopping is read before the head, so that a stop sees every byte.
        const bool stop = stopping.load(std::memory_order_acquire);
        const std::uint64_t at_head = head.load(std::memory_order_acquire);
        const std::uint64_t at_tail = tail.load(std::memory_order_relaxed);
        if (failed.load(std::memory_order_relaxed)) break;
        if (at_head != at_tail) {
            const std::uint64_t at = at_tail & RING_MASK;
            const std::uint64_t count = at_head - at_tail;
            const std::uint64_t first = count < RING_SIZE - at ? count : RING_SIZE - at;
            int error = record_file_write(fd, ring.get() + at, static_cast<std::size_t>(first), failed);
            if (error == 0 && first < count)
                error = record_file_write(fd, ring.get(), static_cast<std::size_t>(count - first), failed);
            if (error > 0) fail("cannot write the record " + path + ": " + reason_of(error));
            if (error != 0) break;
        }
        tail.store(at_head, std::memory_order_release);
        if (stop) break;
    }
    const int error = record_file_close(fd);
    if (error != 0) fail("cannot write the record " + path + ": " + reason_of(error));
    const std::lock_guard<std::mutex> guard(lock);
    done = true;
    ended.notify_all();
}

bool record_source::finish(const std::atomic<int> *stop_signal) {
    if (finished_ || shared_ == nullptr) return shared_ == nullptr || !shared_->failed.load();
    finished_ = true;
    shared &s = *shared_;
    const auto asked = std::chrono::steady_clock::now();
    auto limit = asked + FINISH_LIMIT;
    bool signalled = false;
    std::unique_lock<std::mutex> guard(s.lock);
    s.stopping.store(true, std::memory_order_release);
    s.wake.notify_one();
    while (!s.done) {
        const auto now = std::chrono::steady_clock::now();
        if (!signalled && stop_signal != nullptr && stop_signal->load(std::memory_order_relaxed) != 0) {
            signalled = true;
            if (now + SIGNAL_FINISH_LIMIT < limit) limit = now + SIGNAL_FINISH_LIMIT;
        }
        if (now >= limit) break;
        s.ended.wait_for(guard, RECORD_WAIT_SLICE);
    }
    const bool done = s.done;
    guard.unlock();
    if (done) {
        writer_.join();
        return !s.failed.load();
    }
    const std::uint64_t left = s.head.load() - s.tail.load();
    const long waited = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked).count());
    s.fail("the record " + s.path + " did not take the last " + std::to_string(left) + " bytes within " +
           std::to_string(waited) + " s of the run's end (nothing reads it?); it lacks them");
    writer_.detach();  // it ends, and closes the file, when its write returns
    return false;
}
