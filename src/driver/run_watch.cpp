/*
 * Reports on a run from a thread of its own, which sleeps until the next thing is due: a look at
 * the status requests, a status message or a watchdog ping. It reads the receiver's progress
 * through a snapshot and an atomic heartbeat. The mutex guards the ready and stopping flags, whose
 * changes wake the thread early. ready() starts the regular statuses, and stop() joins the thread
 * before it sends the last message.
 */
#include "driver/run_watch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "output/index_output.h"
#include "platform/service_notify.h"

using steady = std::chrono::steady_clock;

run_watch_settings run_watch_from_environment(const std::atomic<unsigned> *status_requests) {
    run_watch_settings settings;
    settings.notify_socket = service_notify_socket();
    // Without a socket the watchdog stays at 0, as there is nobody to ping.
    if (!settings.notify_socket.empty()) settings.watchdog = std::chrono::microseconds(service_watchdog_us());
    settings.status_requests = status_requests;
    return settings;
}

std::string run_status_line(const run_status_snapshot &now, double seconds) {
    char last[128] = "no package yet";
    if (now.has_last) {
        char when[UTC_TEXT_SIZE];
        format_utc(now.last.start_ns, when);
        std::snprintf(last, sizeof last, "last package %d at %s%s", static_cast<int>(now.last.number), when,
                      now.last.status == package_status::wrong_length ? " (wrong length)" : "");
    }
    char line[320];
    // One package in 0.5 s gives "1 package written, 0 rejected, 0.5 s, 2.00 packages/s, ...". At
    // 0 seconds the rate is given as 0.00 instead of dividing by zero.
    std::snprintf(line, sizeof line, "%" PRIu64 " package%s written, %" PRIu64 " rejected, %.1f s, %.2f packages/s, %s",
                  now.written, now.written == 1 ? "" : "s", now.rejected, seconds,
                  seconds > 0 ? static_cast<double>(now.written) / seconds : 0.0, last);
    return line;
}

run_watch::run_watch(const run_status &progress, const std::atomic<std::uint64_t> &heartbeat,
                     run_watch_settings settings)
    : progress_(progress), heartbeat_(heartbeat), settings_(std::move(settings)), started_(steady::now()) {
    // With neither a socket nor requests to watch, thread_ stays empty and stop() has nothing to
    // join.
    if (!settings_.notify_socket.empty() || settings_.status_requests != nullptr) thread_ = std::thread([this] { watch(); });
}

run_watch::~run_watch() { stop(); }

void run_watch::ready(steady::time_point started) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (ready_ || stopping_) return;
        started_ = started;
        ready_ = true;
    }
    // Sent after started_ is set, so that the seconds count from the run's start, and with the
    // mutex released.
    send("READY=1\nSTATUS=" + line_now());
    wake_.notify_one();
}

void run_watch::stop() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        // Makes the destructor's call do nothing after an explicit stop().
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_one();
    // Joined with the mutex released, since the watcher needs it to see stopping_. Joining first
    // also keeps the watcher's statuses and pings from following STOPPING=1.
    if (thread_.joinable()) thread_.join();
    send("STOPPING=1\nSTATUS=" + line_now());
}

void run_watch::send(const std::string &message) const {
    if (!settings_.notify_socket.empty()) service_notify(settings_.notify_socket, message);
}

std::string run_watch::line_now() const {
    return run_status_line(progress_.snapshot(), std::chrono::duration<double>(steady::now() - started_).count());
}

void run_watch::watch() {
    const bool notifying = !settings_.notify_socket.empty();
    // A watchdog period of 30 s gives a ping every 15 s; a period of 0 turns the pings off.
    const steady::duration ping_every = settings_.watchdog / 2;
    const bool pinging = notifying && ping_every > steady::duration::zero();
    const bool answering = settings_.status_requests != nullptr;
    unsigned answered = 0;  // a request that came before the watcher started is answered too
    std::uint64_t beats = heartbeat_.load(std::memory_order_relaxed);
    steady::time_point moved = steady::now();  // when the heartbeat was last seen to move
    steady::time_point now = steady::now();
    steady::time_point next_ping = now + ping_every;
    steady::time_point next_poll = now + settings_.request_poll;
    steady::time_point next_status = steady::time_point::max();  // from ready on

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // An upper bound for when nothing is due; waking then only goes round the loop again.
        steady::time_point wake = steady::now() + std::chrono::hours(1);
        if (answering) wake = std::min(wake, next_poll);
        if (pinging) wake = std::min(wake, next_ping);
        if (notifying && ready_) wake = std::min(wake, next_status);
        // ready() wakes the watcher to start the statuses.
        const bool was_ready = ready_;
        // Compares with the value from before the wait: testing ready_ itself would stay true
        // after ready(), and the loop would spin.
        wake_.wait_until(lock, wake, [&] { return stopping_ || ready_ != was_ready; });
        if (stopping_) return;
        const bool ready = ready_;
        // Released while printing and sending, so that ready() and stop() need not wait for
        // either.
        lock.unlock();
        now = steady::now();
        // The first regular status comes one interval after ready, because ready() sends one
        // itself.
        if (ready && next_status == steady::time_point::max()) next_status = now + settings_.status_every;
        if (answering && now >= next_poll) {
            const unsigned requests = settings_.status_requests->load(std::memory_order_relaxed);
            // Requests that arrive between two looks share one line: a count going from 3 to 5
            // prints once.
            if (requests != answered) {
                answered = requests;
                std::fprintf(stderr, "uiacq: %s\n", line_now().c_str());
                std::fflush(stderr);
            }
            next_poll = now + settings_.request_poll;
        }
        if (notifying && ready && now >= next_status) {
            send("STATUS=" + line_now());
            next_status = now + settings_.status_every;
        }
        if (pinging && now >= next_ping) {
            // Alive: the receiver asked its source for bytes lately, or it
            // does not run yet.
            const std::uint64_t beat = heartbeat_.load(std::memory_order_relaxed);
            // Outside the receiving state a still heartbeat is expected, so it counts as moving.
            if (beat != beats || progress_.snapshot().state != run_state::receiving) moved = now;
            beats = beat;
            // With pings due every 400 ms and stuck_after at 1000 ms, a heartbeat last seen to
            // move at 0 still gets pings at 400 and 800, but none at 1200. Pings resume once it
            // moves again.
            if (now - moved <= settings_.stuck_after || moved == now) send("WATCHDOG=1");
            next_ping = now + ping_every;
        }
        // The wait and the read of ready_ at the top of the loop need the mutex held.
        lock.lock();
    }
}
