#include "sender.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "pacing.h"

namespace {

constexpr std::int64_t SLICE_NS = 100 * 1000 * 1000;  // longest sleep without a stop check
constexpr int ROOM_WAIT_MS = 10;                      // fast mode: longest wait for room

bool before(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

std::int64_t ns_from(const timespec &a, const timespec &b) {
    return static_cast<std::int64_t>(b.tv_sec - a.tv_sec) * NS_PER_SECOND + (b.tv_nsec - a.tv_nsec);
}

// Writes what the line takes of a chunk, waiting for room until give_up at
// the latest; the rest is dropped. A stop while waiting counts what was
// written and offers the rest no more.
send_result write_paced(sender &s, const std::uint8_t *data, int len, const timespec &give_up,
                        const stop_check &keep_going) {
    int done = 0;
    while (done < len) {
        const ssize_t n = write(s.fd, data + done, static_cast<std::size_t>(len - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return send_result::failed;
        std::int64_t left_ns = ns_from(monotonic_now(), give_up);
        if (left_ns <= 0) break;
        if (!keep_going()) {
            s.counters.sent += static_cast<std::uint64_t>(done);
            return send_result::stopped;
        }
        if (left_ns > SLICE_NS) left_ns = SLICE_NS;
        const timespec wait{static_cast<time_t>(left_ns / NS_PER_SECOND), static_cast<long>(left_ns % NS_PER_SECOND)};
        pollfd p{s.fd, POLLOUT, 0};
        ppoll(&p, 1, &wait, nullptr);
    }
    s.counters.sent += static_cast<std::uint64_t>(done);
    s.counters.dropped += static_cast<std::uint64_t>(len - done);
    return send_result::done;
}

send_result write_waiting(sender &s, const std::uint8_t *data, int len, const stop_check &keep_going) {
    int done = 0;
    while (done < len) {
        const ssize_t n = write(s.fd, data + done, static_cast<std::size_t>(len - done));
        if (n > 0) {
            done += static_cast<int>(n);
            s.counters.sent += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return send_result::failed;
        if (!keep_going()) return send_result::stopped;
        // Woken by room or not, the write is simply tried again.
        pollfd p{s.fd, POLLOUT, 0};
        poll(&p, 1, ROOM_WAIT_MS);
    }
    return send_result::done;
}

}  // namespace

timespec monotonic_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec add_ns(timespec t, std::int64_t ns) {
    const std::int64_t total = static_cast<std::int64_t>(t.tv_nsec) + ns % NS_PER_SECOND;
    t.tv_sec += static_cast<time_t>(ns / NS_PER_SECOND + total / NS_PER_SECOND);
    t.tv_nsec = static_cast<long>(total % NS_PER_SECOND);
    if (t.tv_nsec < 0) {
        t.tv_nsec += NS_PER_SECOND;
        t.tv_sec -= 1;
    }
    return t;
}

bool sleep_until(const timespec &t, const stop_check &keep_going) {
    for (;;) {
        if (!keep_going()) return false;
        const timespec now = monotonic_now();
        if (!before(now, t)) return true;
        timespec slice_end = add_ns(now, SLICE_NS);
        if (before(t, slice_end)) slice_end = t;
        // An interrupted sleep (a signal) goes round again and sees the stop.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &slice_end, nullptr);
    }
}

void start_sending(sender &s) {
    s.start = monotonic_now();
    s.last_done = s.start;
    s.grace_ns = 0;
    s.counters = send_counters{};
}

send_result send_bytes(sender &s, const std::uint8_t *data, int len, const stop_check &keep_going) {
    if (s.fast) return write_waiting(s, data, len, keep_going);
    const int chunk = chunk_bytes(s.baud);
    for (int at = 0; at < len; at += chunk) {
        const int n = len - at < chunk ? len - at : chunk;
        // Due when its last byte has left the wire, i.e. when the byte after
        // it would begin.
        const std::uint64_t end = s.counters.position() + static_cast<std::uint64_t>(n);
        const timespec due = add_ns(s.start, send_deadline_ns(end, s.baud, s.counters.pauses, s.pause_ns));
        // Time this process was not run when it should have been (a sleep
        // that overran, or a stall while behind) is not the reader's fault:
        // the reader would have used it to make room. It is owed to the
        // reader as a time during which chunks may wait for room, until the
        // sender is on time again. Only what still does not fit is dropped.
        const bool behind = !before(monotonic_now(), due);
        if (!behind) {
            s.grace_ns = 0;
            if (!sleep_until(due, keep_going)) return send_result::stopped;
        } else if (!keep_going()) {
            return send_result::stopped;
        }
        const timespec now = monotonic_now();
        const std::int64_t overrun = behind ? ns_from(s.last_done, now) : ns_from(due, now);
        if (overrun > 0) s.grace_ns += overrun;
        const std::int64_t late = ns_from(due, now);
        if (late > s.counters.max_late_ns) s.counters.max_late_ns = late;
        const send_result written = write_paced(s, data + at, n, add_ns(now, s.grace_ns), keep_going);
        if (written != send_result::done) return written;
        s.last_done = monotonic_now();
        s.grace_ns -= ns_from(now, s.last_done);
        if (s.grace_ns < 0) s.grace_ns = 0;
    }
    return send_result::done;
}

send_result pause_sending(sender &s, const stop_check &keep_going) {
    ++s.counters.pauses;
    if (!s.fast) return send_result::done;  // the deadlines carry the pause
    return sleep_until(add_ns(monotonic_now(), s.pause_ns), keep_going) ? send_result::done : send_result::stopped;
}

double seconds_between(const timespec &a, const timespec &b) {
    return static_cast<double>(ns_from(a, b)) / static_cast<double>(NS_PER_SECOND);
}
