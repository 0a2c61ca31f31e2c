#include "platform/ftd2xx/device_linux.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "platform/ftd2xx/byte_times_linux.h"
#include "platform/ftd2xx/device_fast_linux.h"
#include "platform/ftd2xx/device_state_linux.h"
#include "platform/ftd2xx/diagnostics_linux.h"
#include "platform/ftd2xx/port_identity_linux.h"
#include "platform/error_text.h"

namespace {

std::uintptr_t next_generation(std::uintptr_t generation) {
    // Handles carry the generation above their low 8 bits.
    return (generation + 1) & (~std::uintptr_t{0} >> 8);
}

// The open device the generation names, or null. Call with slot.lock held,
// or with the consumer claim: the device is not freed while either is held.
device *current(const device_slot &slot, std::uintptr_t generation) {
    return slot.generation.load(std::memory_order_acquire) == generation
               ? slot.dev.load(std::memory_order_acquire)
               : nullptr;
}

// The slot's consumer claim, held for the whole of a call that takes from
// the receive buffer (see device_linux.h). A second thread sleeps until the
// claim is free; it never holds the port lock meanwhile. Taking it withdraws
// the lease from any other thread.
class consumer_claim {
  public:
    explicit consumer_claim(device_slot &slot) : guard_(slot.consumer) { lease_take_over(slot.lease); }

  private:
    std::lock_guard<std::mutex> guard_;
};

// Wakes the reader if it waits for room and there is enough. Called under
// slot.lock by a call about to wait: the reader decides to wait under that
// lock too, so between the two nothing is missed.
void wake_reader_if_room(device_slot &slot, device &dev) {
    ring_publish(dev.ring);
    if (dev.reader_waits_for_room.load(std::memory_order_relaxed) && ring_free(dev.ring) >= ROOM_TO_RESUME)
        slot.room.notify_one();
}

// Runs f(dev) with the port lock held, for the calls that work on the port.
template <class F>
FT_STATUS with_port(device_slot &slot, std::uintptr_t generation, F f) {
    std::lock_guard port(slot.port_lock);
    device *dev;
    {
        std::lock_guard lock(slot.lock);
        dev = current(slot, generation);
    }
    if (dev == nullptr) return FT_INVALID_HANDLE;
    if (dev->fd < 0) {
        report("%s: the port is gone", dev->path.c_str());
        return FT_IO_ERROR;
    }
    return f(*dev);
}

// Starts the reader with every signal blocked, so that signals go to the
// program's own thread.
bool start_reader(device_slot &slot, device &dev) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        dev.reader = std::thread(run_reader, std::ref(slot), std::ref(dev));
    } catch (const std::system_error &) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// What FT_GetStatus and FT_Read answer for a gone port once its buffer is
// empty: FT_IO_ERROR while it may come back, FT_DEVICE_NOT_FOUND for good.
FT_STATUS gone_status(const device &dev) { return is_gone_for_good(dev) ? FT_DEVICE_NOT_FOUND : FT_IO_ERROR; }

void free_device(device *dev) {
    close_port(dev->fd);
    if (dev->stop_fd >= 0) ::close(dev->stop_fd);
    if (dev->take_fd >= 0) ::close(dev->take_fd);
    delete dev;
}

}  // namespace

// Publishes the room the calls freed and wakes the reader if it waits for
// it. The reader, if it waits for room, decided so under slot.lock, and the
// handshake (device_state_linux.h) makes sure this look sees its flag when
// its look did not see the room.
void publish_room(device_slot &slot, device &dev) {
    ring_publish(dev.ring);
    if (consumer_must_wake_reader(dev)) {
        { std::lock_guard lock(slot.lock); }
        slot.room.notify_one();
    }
}

FT_STATUS device_open(device_slot &slot, const std::string &path, std::uintptr_t *generation) {
    const int fd = open_port(path, true);
    if (fd < 0) return FT_DEVICE_NOT_OPENED;

    device *dev = new (std::nothrow) device;
    if (dev == nullptr) {
        close_port(fd);
        report("%s: out of memory", path.c_str());
        return FT_INSUFFICIENT_RESOURCES;
    }
    dev->fd = fd;
    try {
        dev->path = path;
        dev->identity = port_identity_of(path, tty_class_dir());
    } catch (const std::bad_alloc &) {
        free_device(dev);
        report("%s: out of memory", path.c_str());
        return FT_INSUFFICIENT_RESOURCES;
    }

    const int error = serial_configure(fd, dev->settings);
    if (error != 0) {
        report("%s: cannot set the port up: %s", path.c_str(), error_text(error).text);
        free_device(dev);
        return FT_IO_ERROR;
    }

    dev->storage.reset(new (std::nothrow) unsigned char[RECEIVE_BUFFER_SIZE]);
    dev->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    dev->take_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (dev->storage == nullptr || dev->stop_fd < 0 || dev->take_fd < 0) {
        report("%s: cannot set up the receive buffer: %s", path.c_str(),
               dev->storage == nullptr ? "out of memory" : error_text(errno).text);
        free_device(dev);
        return FT_INSUFFICIENT_RESOURCES;
    }
    dev->ring.data = dev->storage.get();
    dev->ring.capacity = RECEIVE_BUFFER_SIZE;
    static_assert((RECEIVE_BUFFER_SIZE & (RECEIVE_BUFFER_SIZE - 1)) == 0, "the ring needs a power of two");
    reset_lost_count(*dev);

    {
        std::lock_guard lock(slot.lock);
        slot.dev.store(dev, std::memory_order_release);
        *generation = next_generation(slot.generation.load(std::memory_order_relaxed));
        slot.generation.store(*generation, std::memory_order_release);
    }
    if (!start_reader(slot, *dev)) {
        {
            consumer_claim claim(slot);
            lease_drop(slot.lease);
            std::lock_guard lock(slot.lock);
            slot.generation.store(next_generation(*generation), std::memory_order_release);
            slot.dev.store(nullptr, std::memory_order_release);
        }
        report("%s: cannot start the reader thread", path.c_str());
        free_device(dev);
        return FT_INSUFFICIENT_RESOURCES;
    }
    return FT_OK;
}

FT_STATUS device_close(device_slot &slot, std::uintptr_t generation) {
    device *dev;
    {
        std::lock_guard lock(slot.lock);
        dev = current(slot, generation);
        if (dev == nullptr) return FT_INVALID_HANDLE;
        // From here on the handle is stale for every call; waiting callers
        // wake, see it and leave without touching the device.
        slot.generation.store(next_generation(generation), std::memory_order_release);
        dev->stopping = true;
    }
    slot.arrived.notify_all();
    slot.room.notify_all();
    const std::uint64_t one = 1;
    while (::write(dev->stop_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    dev->reader.join();
    {
        // Calls that checked the handle before it went stale hold the port
        // lock or the consumer claim until they are done with the device.
        consumer_claim claim(slot);
        lease_drop(slot.lease);
        std::lock_guard port(slot.port_lock);
        std::lock_guard lock(slot.lock);
        slot.dev.store(nullptr, std::memory_order_release);
    }
    free_device(dev);
    return FT_OK;
}

FT_STATUS device_set_baud_rate(device_slot &slot, std::uintptr_t generation, std::uint32_t baud_rate) {
    return with_port(slot, generation, [&](device &dev) -> FT_STATUS {
        if (baud_rate == 0) {
            report("%s: 0 baud is not a rate", dev.path.c_str());
            return FT_INVALID_BAUD_RATE;
        }
        serial_settings wanted = dev.settings;
        wanted.baud_rate = baud_rate;
        int error = serial_configure(dev.fd, wanted);
        std::uint32_t actual = 0;
        if (error == 0) error = serial_get_baud(dev.fd, &actual);
        if (error != 0) {
            report("%s: cannot set %u baud: %s", dev.path.c_str(), baud_rate, error_text(error).text);
            serial_configure(dev.fd, dev.settings);
            return FT_IO_ERROR;
        }
        const std::uint64_t off = actual > baud_rate ? actual - baud_rate : baud_rate - actual;
        if (off * 100 > std::uint64_t{baud_rate} * 3) {
            report("%s: the port runs at %u baud when asked for %u", dev.path.c_str(), actual, baud_rate);
            serial_configure(dev.fd, dev.settings);
            return FT_INVALID_BAUD_RATE;
        }
        dev.settings = wanted;
        dev.wire_ps_per_byte.store(wire_ps_per_byte(wanted, actual), std::memory_order_relaxed);
        return FT_OK;
    });
}

FT_STATUS device_set_data_characteristics(device_slot &slot, std::uintptr_t generation,
                                          unsigned char word_length, unsigned char stop_bits,
                                          unsigned char parity) {
    return with_port(slot, generation, [&](device &dev) -> FT_STATUS {
        static constexpr char PARITIES[] = {'N', 'O', 'E', 'M', 'S'};
        if (word_length < 5 || word_length > 8 ||
            (stop_bits != FT_STOP_BITS_1 && stop_bits != FT_STOP_BITS_2) || parity >= sizeof PARITIES) {
            report("%s: unsupported data characteristics (word length %u, stop bits %u, parity %u)",
                   dev.path.c_str(), word_length, stop_bits, parity);
            return FT_INVALID_PARAMETER;
        }
        serial_settings wanted = dev.settings;
        wanted.word_length = word_length;
        wanted.stop_bits = stop_bits == FT_STOP_BITS_2 ? 2 : 1;
        wanted.parity = PARITIES[parity];
        const int error = serial_configure(dev.fd, wanted);
        if (error != 0) {
            report("%s: cannot set the data characteristics: %s", dev.path.c_str(), error_text(error).text);
            return FT_IO_ERROR;
        }
        std::uint32_t actual = 0;
        if (serial_get_baud(dev.fd, &actual) != 0) actual = wanted.baud_rate;
        dev.settings = wanted;
        dev.wire_ps_per_byte.store(wire_ps_per_byte(wanted, actual), std::memory_order_relaxed);
        return FT_OK;
    });
}

FT_STATUS device_set_read_timeout(device_slot &slot, std::uintptr_t generation, std::uint32_t milliseconds) {
    std::lock_guard lock(slot.lock);
    device *dev = current(slot, generation);
    if (dev == nullptr) return FT_INVALID_HANDLE;
    dev->read_timeout_ms.store(milliseconds, std::memory_order_relaxed);
    return FT_OK;
}

FT_STATUS device_set_event_char(device_slot &slot, std::uintptr_t generation, bool enabled, unsigned char event_char) {
    std::lock_guard lock(slot.lock);
    device *dev = current(slot, generation);
    if (dev == nullptr) return FT_INVALID_HANDLE;
    dev->event_char.store(enabled ? int{event_char} : NO_EVENT_CHAR, std::memory_order_relaxed);
    return FT_OK;
}

FT_STATUS device_purge(device_slot &slot, std::uintptr_t generation, std::uint32_t mask) {
    // The reader commits what it reads before it lets go of the port lock,
    // so no byte read before the purge is committed after it. The claim
    // comes first: a call holding it may wait for the reader, which needs
    // the port lock to commit.
    consumer_claim claim(slot);
    std::lock_guard port(slot.port_lock);
    device *dev;
    {
        std::lock_guard lock(slot.lock);
        dev = current(slot, generation);
        if (dev == nullptr) return FT_INVALID_HANDLE;
        if ((mask & FT_PURGE_RX) != 0) ring_clear(dev->ring);
    }
    if ((mask & FT_PURGE_RX) != 0) slot.room.notify_all();
    if (dev->fd < 0) {
        report("%s: the port is gone", dev->path.c_str());
        return FT_IO_ERROR;
    }
    const int error = serial_flush(dev->fd, (mask & FT_PURGE_RX) != 0, (mask & FT_PURGE_TX) != 0);
    if (error != 0) {
        report("%s: cannot purge: %s", dev->path.c_str(), error_text(error).text);
        return FT_IO_ERROR;
    }
    // Every byte kept from here on came later (the reader waits for the
    // port lock).
    if ((mask & FT_PURGE_RX) != 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        dev->purged_ns.store(std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec, std::memory_order_relaxed);
    }
    return FT_OK;
}

FT_STATUS device_check(device_slot &slot, std::uintptr_t generation, std::string *path_out) {
    std::lock_guard lock(slot.lock);
    device *dev = current(slot, generation);
    if (dev == nullptr) return FT_INVALID_HANDLE;
    if (path_out != nullptr) *path_out = dev->path;
    return FT_OK;
}

FT_STATUS device_get_status(device_slot &slot, std::uintptr_t generation, std::uint32_t *rx_bytes) {
    consumer_claim claim(slot);
    device *dev = current(slot, generation);
    if (dev == nullptr) return FT_INVALID_HANDLE;
    byte_ring &ring = dev->ring;
    std::uint64_t written = ring.written.load(std::memory_order_acquire);
    const std::uint64_t taken = ring.head;
    const bool nothing_new = written == taken || (written == dev->arrived_at_status && !dev->taken_since_status);
    if (nothing_new) {
        std::unique_lock lock(slot.lock);
        wake_reader_if_room(slot, *dev);
        dev->wake_at_written = std::max(written + 1, taken + STATUS_BATCH_BYTES);
        dev->event_seen = false;
        slot.arrived.wait_for(lock, std::chrono::milliseconds(STATUS_WAIT_MS), [&] {
            return current(slot, generation) != dev || dev->event_seen ||
                   ring.written.load(std::memory_order_acquire) >= dev->wake_at_written;
        });
        dev->wake_at_written = NO_WAKE;
        dev->event_seen = false;
        if (current(slot, generation) != dev) return FT_INVALID_HANDLE;
        written = ring.written.load(std::memory_order_acquire);
    }
    ring.seen_written = written;
    dev->arrived_at_status = written;
    dev->taken_since_status = false;
    const auto count = static_cast<std::uint32_t>(written - taken);
    if (count == 0 && dev->gone.load(std::memory_order_acquire)) return gone_status(*dev);
    *rx_bytes = count;
    lease_grant(slot.lease, dev, generation);
    return FT_OK;
}

FT_STATUS device_read(device_slot &slot, std::uintptr_t generation, unsigned char *buffer,
                      std::uint32_t bytes_to_read, std::uint32_t *bytes_returned) {
    *bytes_returned = 0;
    consumer_claim claim(slot);
    device *dev = current(slot, generation);
    if (dev == nullptr) return FT_INVALID_HANDLE;
    if (bytes_to_read == 0) return FT_OK;
    byte_ring &ring = dev->ring;
    const std::uint32_t timeout_ms = dev->read_timeout_ms.load(std::memory_order_relaxed);
    if (ring_count(ring) == 0 && !dev->gone.load(std::memory_order_acquire) && timeout_ms > 0) {
        // A deadline on the monotonic clock: the wait is never cut short by
        // rounding, and a spurious wake-up does not restart it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::unique_lock lock(slot.lock);
        wake_reader_if_room(slot, *dev);
        dev->wake_at_written = ring.head + 1;
        slot.arrived.wait_until(lock, deadline, [&] {
            return current(slot, generation) != dev || ring_count(ring) != 0 ||
                   dev->gone.load(std::memory_order_acquire);
        });
        dev->wake_at_written = NO_WAKE;
        if (current(slot, generation) != dev) return FT_INVALID_HANDLE;
    }
    const std::size_t taken = ring_take(ring, buffer, bytes_to_read);
    if (taken == 0) return dev->gone.load(std::memory_order_acquire) ? gone_status(*dev) : FT_OK;
    dev->taken_since_status = true;
    if (ring_publish_due(ring)) publish_room(slot, *dev);
    *bytes_returned = static_cast<std::uint32_t>(taken);
    lease_grant(slot.lease, dev, generation);
    return FT_OK;
}

FT_STATUS device_bytes_arrived(device_slot &slot, std::uintptr_t generation, std::uint64_t *count) {
    consumer_claim claim(slot);
    device *dev = current(slot, generation);
    if (dev == nullptr) return FT_INVALID_HANDLE;
    std::uint64_t mine;
    {
        std::lock_guard lock(slot.lock);
        mine = ++dev->takes_asked;
    }
    const std::uint64_t one = 1;
    while (::write(dev->take_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    {
        std::unique_lock lock(slot.lock);
        slot.arrived.wait_for(lock, std::chrono::milliseconds(TAKE_WAIT_MS), [&] {
            return current(slot, generation) != dev || dev->takes_done >= mine ||
                   dev->gone.load(std::memory_order_acquire) ||
                   dev->reader_waits_for_room.load(std::memory_order_relaxed);
        });
        if (current(slot, generation) != dev) return FT_INVALID_HANDLE;
    }
    *count = dev->ring.written.load(std::memory_order_acquire) - dev->ring.head;
    return FT_OK;
}

FT_STATUS device_byte_time(device_slot &slot, std::uintptr_t generation, std::int64_t *utc_ns) {
    consumer_claim claim(slot);
    device *dev = current(slot, generation);
    if (dev == nullptr) return FT_INVALID_HANDLE;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    *utc_ns = std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    const std::uint64_t taken = dev->ring.head;
    const std::uint64_t made = dev->stamps_made.load(std::memory_order_acquire);
    if (taken == 0 || made == 0) return FT_OK;
    // The first record that reaches past the byte: binary search over the
    // records still kept.
    const std::uint64_t byte = taken - 1;
    std::uint64_t low = made > ARRIVAL_STAMPS ? made - ARRIVAL_STAMPS : 0;
    std::uint64_t high = made - 1;
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (dev->stamps[mid % ARRIVAL_STAMPS].written_end.load(std::memory_order_relaxed) > byte) high = mid;
        else low = mid + 1;
    }
    // Its read brought the bytes up to written_end; those after it came
    // later by their wire time. It came after the read before (while that
    // record is kept and not being rewritten) and after the last purge.
    const arrival_stamp &stamp = dev->stamps[low % ARRIVAL_STAMPS];
    const std::uint64_t end = stamp.written_end.load(std::memory_order_relaxed);
    std::int64_t floor_ns = dev->purged_ns.load(std::memory_order_relaxed);
    if (low > 0 && low - 1 + ARRIVAL_STAMPS > made)
        floor_ns = std::max(floor_ns, dev->stamps[(low - 1) % ARRIVAL_STAMPS].utc_ns.load(std::memory_order_relaxed));
    *utc_ns = back_dated_ns(stamp.utc_ns.load(std::memory_order_relaxed), end > byte ? end - 1 - byte : 0,
                            dev->wire_ps_per_byte.load(std::memory_order_relaxed), floor_ns);
    return FT_OK;
}

FT_STATUS device_bytes_lost(device_slot &slot, std::uintptr_t generation, std::uint64_t *count) {
    std::lock_guard lock(slot.lock);
    device *dev = current(slot, generation);
    if (dev == nullptr) return FT_INVALID_HANDLE;
    *count = dev->lost_total.load(std::memory_order_relaxed);
    return dev->lost_known.load(std::memory_order_relaxed) ? FT_OK : FT_NOT_SUPPORTED;
}

FT_STATUS device_gone_for_good(device_slot &slot, std::uintptr_t generation, bool *gone) {
    // The claim: the buffer is the calls' to empty, and a look under it
    // sees every byte they took.
    consumer_claim claim(slot);
    device *dev = current(slot, generation);
    if (dev == nullptr) return FT_INVALID_HANDLE;
    *gone = is_gone_for_good(*dev) && ring_count(dev->ring) == 0;
    return FT_OK;
}
