// The reader thread of an open device: it drains the port into the receive
// buffer for as long as the device is open, so that no byte waits in the
// kernel's small tty buffer (about 4 KiB, not enough for a package), and it
// carries the device over an unplug and replug.
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "platform/ftd2xx/device_state_linux.h"
#include "platform/ftd2xx/diagnostics_linux.h"
#include "platform/ftd2xx/port_identity_linux.h"
#include "platform/error_text.h"

namespace {

using steady = std::chrono::steady_clock;

// The port went away: close it and let the buffer run empty; FT_GetStatus and
// FT_Read fail from then on until the port is back.
void port_gone(device_slot &slot, device &dev, const char *reason) {
    {
        std::lock_guard port(slot.port_lock);
        close_port(dev.fd);
        dev.fd = -1;
    }
    {
        std::lock_guard lock(slot.lock);
        dev.gone.store(true, std::memory_order_release);
    }
    slot.arrived.notify_all();
    if (dev.identity.empty()) {
        report("%s: the port is gone (%s); bytes already received are still delivered; "
               "it is not reopened: it is no USB adapter, so a port that later takes its path "
               "can't be told from it",
               dev.path.c_str(), reason);
    } else {
        report("%s: the port is gone (%s); bytes already received are still delivered; "
               "waiting for that adapter (%s) to return",
               dev.path.c_str(), reason, dev.identity.c_str());
    }
}

// Whether the device now at the gone port's path is the one that left. Says
// once per appearance when a different one is there.
bool same_device_is_back(device &dev) {
    struct stat st {};
    if (stat(dev.path.c_str(), &st) != 0) {
        dev.other_seen.clear();  // nothing there: the next one is a new appearance
        return false;
    }
    const std::string now = port_identity_of(dev.path, tty_class_dir());
    if (!dev.identity.empty() && now == dev.identity) {
        dev.other_seen.clear();
        return true;
    }
    // One without an identity is told from the next by its device number.
    const std::string seen = !now.empty() ? now
                                          : "device " + std::to_string(major(st.st_rdev)) + ":" +
                                                std::to_string(minor(st.st_rdev));
    if (seen != dev.other_seen) {
        dev.other_seen = seen;
        report("%s: a different device is there now (%s), not the one that went (%s); it is left alone",
               dev.path.c_str(), now.empty() ? "not a USB adapter" : now.c_str(),
               dev.identity.empty() ? "not a USB adapter" : dev.identity.c_str());
    }
    return false;
}

// Opens the port again and sets it up as it was, when the same device is
// back. Quiet while it is missing.
void try_reopen(device_slot &slot, device &dev) {
    if (dev.identity.empty()) return;  // never reopened: nothing at the path is looked at
    if (!same_device_is_back(dev)) return;
    const int fd = open_port(dev.path, false);
    if (fd < 0) return;
    // Swapped between the look and the open: not ours.
    if (port_identity_of(dev.path, tty_class_dir()) != dev.identity) {
        close_port(fd);
        return;
    }
    {
        std::lock_guard port(slot.port_lock);
        const int error = serial_configure(fd, dev.settings);
        if (error != 0) {
            close_port(fd);
            return;
        }
        dev.fd = fd;
    }
    reset_lost_count(dev);
    {
        std::lock_guard lock(slot.lock);
        dev.gone.store(false, std::memory_order_release);
    }
    report("%s: the port is back; receiving again", dev.path.c_str());
}

enum class woken { timeout, stop, take };

// Waits up to timeout_ms for the stop signal or a request to take what the
// port holds.
woken wait_for_stop(const device &dev, int timeout_ms) {
    pollfd p[2] = {{dev.stop_fd, POLLIN, 0}, {dev.take_fd, POLLIN, 0}};
    if (poll(p, 2, timeout_ms) <= 0) return woken::timeout;
    return p[0].revents != 0 ? woken::stop : p[1].revents != 0 ? woken::take : woken::timeout;
}

// The requests to take so far count as answered; wakes the calls that wait.
// Under the slot's lock.
bool answer_takes_locked(device &dev) {
    if (dev.takes_done == dev.takes_asked) return false;
    dev.takes_done = dev.takes_asked;
    return true;
}

// While the buffer is full the port is not drained: the kernel's queue and
// then the device drop bytes. Said once per episode; the episode ends when
// the buffer has emptied to half. Returns false when stopping.
bool wait_for_room(device_slot &slot, device &dev) {
    std::unique_lock lock(slot.lock);
    if (dev.stopping) return false;
    if (ring_free(dev.ring) != 0) return true;
    if (!dev.full_reported) {
        dev.full_reported = true;
        lock.unlock();
        report("%s: the receive buffer is full (%zu bytes the program has not read); "
               "the port is not drained until the program reads, so the device's bytes may be lost",
               dev.path.c_str(), dev.ring.capacity);
        lock.lock();
    }
    // Decided under the lock, which the calls take before they wait: a call
    // that empties the buffer and then waits for bytes wakes the reader.
    // (device_state_linux.h: either the room check sees what a consumer
    // took, or that consumer sees the flag and wakes us.)
    if (reader_announces_wait(dev)) {
        // Nothing more can be taken now: a request to take is answered.
        if (answer_takes_locked(dev)) slot.arrived.notify_all();
        slot.room.wait(lock, [&] { return dev.stopping || ring_free(dev.ring) >= ROOM_TO_RESUME; });
    }
    dev.reader_waits_for_room.store(false, std::memory_order_relaxed);
    return !dev.stopping;
}

// Records when the n bytes about to be committed arrived: now.
void stamp_arrival(device &dev, std::size_t n) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t k = dev.stamps_made.load(std::memory_order_relaxed);
    arrival_stamp &s = dev.stamps[k % ARRIVAL_STAMPS];
    s.written_end.store(dev.ring.written.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    s.utc_ns.store(std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec, std::memory_order_relaxed);
    dev.stamps_made.store(k + 1, std::memory_order_release);
}

// Reads what the port holds into the buffer's free run. The port lock is held
// across the read and the commit, so a purge falls wholly before or after.
// A call waiting for bytes is woken once the bytes it waits for are there,
// or at once when they bring the event character (*event: they did).
// Returns the number of bytes taken; *asked is how many fitted.
long receive(device_slot &slot, device &dev, short revents, std::size_t *asked, bool *event = nullptr) {
    ssize_t n;
    int error = 0;
    *asked = 0;
    if (event != nullptr) *event = false;
    {
        std::lock_guard port(slot.port_lock);
        unsigned char *start;
        const std::size_t run = ring_free_run(dev.ring, &start);
        if (run == 0) return 0;
        *asked = run;
        n = ::read(dev.fd, start, run);
        if (n > 0) {
            stamp_arrival(dev, static_cast<std::size_t>(n));
            const int event_char = dev.event_char.load(std::memory_order_relaxed);
            const bool brought_event =
                event_char != NO_EVENT_CHAR && std::memchr(start, event_char, static_cast<std::size_t>(n)) != nullptr;
            if (event != nullptr) *event = brought_event;
            bool wake;
            {
                std::lock_guard lock(slot.lock);
                ring_commit(dev.ring, static_cast<std::size_t>(n));
                wake = dev.ring.written.load(std::memory_order_relaxed) >= dev.wake_at_written;
                if (brought_event && dev.wake_at_written != NO_WAKE) {
                    dev.event_seen = true;
                    wake = true;
                }
            }
            if (dev.full_reported && ring_held_by_producer(dev.ring) <= dev.ring.capacity / 2)
                dev.full_reported = false;
            if (wake) slot.arrived.notify_all();
            return static_cast<long>(n);
        }
        if (n < 0) error = errno;
    }
    if (n == 0) {
        port_gone(slot, dev, "hung up");
    } else if (error == EAGAIN || error == EINTR) {
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) port_gone(slot, dev, "hung up");
    } else {
        port_gone(slot, dev, error_text(error).text);
    }
    return 0;
}

// The stream went quiet after a batch, or is a trickle: a call that waits
// for a fuller batch gets what there is now rather than at the end of its
// wait.
void hand_over(device_slot &slot, device &dev) {
    bool wake = false;
    {
        std::lock_guard lock(slot.lock);
        if (dev.wake_at_written != NO_WAKE && ring_held_by_producer(dev.ring) != 0) {
            dev.wake_at_written = 0;
            wake = true;
        }
    }
    if (wake) slot.arrived.notify_all();
}

// A call asked (device_bytes_arrived): takes everything the port holds now,
// until a read empties it, the buffer is full or the port goes, and answers.
void take_on_request(device_slot &slot, device &dev) {
    std::uint64_t count = 0;
    while (::read(dev.take_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    while (dev.fd >= 0) {
        std::size_t asked = 0;
        const long taken = receive(slot, dev, POLLIN, &asked);
        if (taken <= 0 || (static_cast<std::size_t>(taken) < asked && taken < TTY_READ_MAX)) break;
    }
    bool wake;
    {
        std::lock_guard lock(slot.lock);
        wake = answer_takes_locked(dev);
    }
    if (wake) slot.arrived.notify_all();
}

// Reports a rise of the port's overrun counters, at most once a second.
void check_lost_count(device &dev) {
    if (!dev.counters_supported || dev.fd < 0) return;
    const auto now = steady::now();
    if (now < dev.next_counter_check) return;
    dev.next_counter_check = now + std::chrono::milliseconds(COUNTER_CHECK_MS);
    std::uint64_t lost = 0;
    if (serial_lost_count(dev.fd, &lost) != 0) {
        dev.counters_supported = false;
        dev.lost_known.store(false, std::memory_order_relaxed);
        return;
    }
    if (lost > dev.lost_seen) {
        dev.lost_total.fetch_add(lost - dev.lost_seen, std::memory_order_relaxed);
        report("%s: the serial port dropped %llu received bytes (overrun)", dev.path.c_str(),
               static_cast<unsigned long long>(lost - dev.lost_seen));
    }
    dev.lost_seen = lost;
}

// Whether a batch of bytes read after a pause of pause_ms shows the line
// steadily busy: at least half of what it carries in that time at the port's
// rate (10 bits a byte). Never while the rate is not set.
bool line_steady(device_slot &slot, const device &dev, long bytes, int pause_ms) {
    std::uint32_t baud_rate;
    {
        std::lock_guard port(slot.port_lock);
        baud_rate = dev.settings.baud_rate;
    }
    const std::uint64_t line_bytes = std::uint64_t{baud_rate} / 10 * static_cast<std::uint64_t>(pause_ms) / 1000;
    return baud_rate != 0 && static_cast<std::uint64_t>(bytes) * 2 >= line_bytes;
}

}  // namespace

int open_port(const std::string &path, bool report_failure) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (report_failure) report("%s: cannot open the port: %s", path.c_str(), error_text(error).text);
        errno = error;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (report_failure) {
            report("%s: the port is already open (in this or another program): %s", path.c_str(),
                   error_text(error).text);
        }
        errno = error;
        return -1;
    }
    const int error = serial_set_exclusive(fd, true);
    if (error != 0) {
        ::close(fd);
        if (report_failure) report("%s: not usable as a serial port: %s", path.c_str(), error_text(error).text);
        errno = error;
        return -1;
    }
    return fd;
}

void close_port(int fd) {
    if (fd < 0) return;
    serial_set_exclusive(fd, false);
    ::close(fd);
}

void reset_lost_count(device &dev) {
    dev.counters_supported = serial_lost_count(dev.fd, &dev.lost_seen) == 0;
    dev.lost_known.store(dev.counters_supported, std::memory_order_relaxed);
    dev.next_counter_check = steady::now() + std::chrono::milliseconds(COUNTER_CHECK_MS);
}

void run_reader(device_slot &slot, device &dev) {
    // Whether the stream is slow (a trickle, as at the wire rate): judged
    // over windows of at least GATHER_MS by the bytes they brought.
    bool slow = false;
    auto window_start = steady::now();
    long window_bytes = 0;
    bool read_now = false;  // after a pause: read at once, the bytes are there
    int pause_ms = GATHER_MS;  // the last pause
    bool watch_quiet = false;  // a fast stream brought bytes: hand them over once it goes quiet
    for (;;) {
        if (dev.fd < 0) {
            const woken w = wait_for_stop(dev, REOPEN_INTERVAL_MS);
            if (w == woken::stop) return;
            if (w == woken::take) {
                take_on_request(slot, dev);  // nothing to take: answered at once
                continue;
            }
            try_reopen(slot, dev);
            read_now = false;
            continue;
        }
        if (!wait_for_room(slot, dev)) return;

        short revents = POLLIN;
        if (!read_now) {
            pollfd fds[3] = {{dev.fd, POLLIN, 0}, {dev.stop_fd, POLLIN, 0}, {dev.take_fd, POLLIN, 0}};
            const int timeout_ms = watch_quiet ? GATHER_MS : dev.counters_supported ? COUNTER_CHECK_MS : -1;
            const int r = poll(fds, 3, timeout_ms);
            if (r < 0) {
                if (errno == EINTR) continue;
                port_gone(slot, dev, error_text(errno).text);
                continue;
            }
            if (fds[1].revents != 0) return;
            if (fds[2].revents != 0) {
                take_on_request(slot, dev);
                continue;
            }
            if (r == 0 && watch_quiet) {
                // Quiet for GATHER_MS after a fast stream: what came is
                // handed over now, not at the end of the receiver's wait.
                watch_quiet = false;
                hand_over(slot, dev);
            }
            revents = fds[0].revents;
        }
        const bool after_pause = read_now;
        read_now = false;
        std::size_t asked = 0;
        bool brought_event = false;
        const long taken = revents != 0 ? receive(slot, dev, revents, &asked, &brought_event) : 0;
        check_lost_count(dev);
        if (taken <= 0) {
            if (after_pause) hand_over(slot, dev);
            continue;
        }
        if (brought_event) {
            // The event character came: what there is goes to a waiting call
            // now (receive woke it), with no gathering pause or quiet watch
            // after this read. Costs one wake-up more per event character.
            hand_over(slot, dev);
            watch_quiet = false;
            window_bytes += taken;
            continue;
        }

        window_bytes += taken;
        const auto now = steady::now();
        if (now - window_start >= std::chrono::milliseconds(GATHER_MS)) {
            // Slow: fewer than GATHER_BELOW_BYTES per GATHER_MS, over the
            // whole window (a pause may have made it longer).
            const auto window_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start).count();
            slow = window_bytes * GATHER_MS < GATHER_BELOW_BYTES * static_cast<long>(window_ms);
            window_start = now;
            window_bytes = 0;
        }
        // A trickle is taken in batches: after a read that emptied the port,
        // a pause, then the next read at once; a longer pause while a batch
        // after a pause shows the line steadily busy. A fast stream is read
        // on. A read that brought TTY_READ_MAX bytes did not empty the
        // port, whatever the rate looked like: it is read on too.
        const bool emptied = static_cast<std::size_t>(taken) < asked && taken < TTY_READ_MAX;
        watch_quiet = !(slow && emptied);
        if (slow && emptied) {
            const bool steady = after_pause && line_steady(slot, dev, taken, pause_ms);
            // A waiting receiver gets a trickle at every read; a steady
            // stream wakes it once it brought STATUS_BATCH_BYTES.
            if (!steady) hand_over(slot, dev);
            pause_ms = steady ? STEADY_GATHER_MS : GATHER_MS;
            const woken w = wait_for_stop(dev, pause_ms);
            if (w == woken::stop) return;
            if (w == woken::take) take_on_request(slot, dev);
            read_now = true;
        }
    }
}
