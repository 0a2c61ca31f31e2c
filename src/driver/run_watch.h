// The run's watcher: a thread beside the receiver that tells others how the
// run goes, from the run's status (output/run_status.h) and the receiver's
// heartbeat (run_limits::heartbeat), never from the receiver's thread.
// - To the service manager, where it names a socket (NOTIFY_SOCKET,
//   platform/service_notify.h): "READY=1" once the device is set up,
//   "STATUS=" + the status line at ready and then every status_every,
//   "WATCHDOG=1" every half of the watchdog's period where one is asked
//   for, and "STOPPING=1" at the end. Once the receiver runs, a ping goes
//   only while the heartbeat moves (it moved since the last ping, or less
//   than stuck_after ago): a receiver that is stuck (in a call, in an
//   output) stops the pings, and the manager ends the run. Before it runs
//   (the device set up, the record's reader awaited) the program's own
//   waits keep it alive.
// - To standard error, for each SIGUSR1 (stop_signals.h): one status line,
//   "uiacq: " + the status line; the run goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "output/run_status.h"

struct run_watch_settings {
    std::string notify_socket;                          // "" for no service manager
    std::chrono::microseconds watchdog{0};              // the watchdog's period; 0 for none
    std::chrono::milliseconds status_every{2000};       // STATUS= at least this often
    const std::atomic<unsigned> *status_requests = nullptr;  // SIGUSR1s so far; null for none
    std::chrono::milliseconds request_poll{100};        // how often the requests are looked at
    // A heartbeat still for longer is stuck: longer than the receiver waits
    // in one call of its source for bytes (half a second on a quiet line).
    std::chrono::milliseconds stuck_after{1000};
};

// The settings the environment asks for: NOTIFY_SOCKET, WATCHDOG_USEC.
run_watch_settings run_watch_from_environment(const std::atomic<unsigned> *status_requests);

// "12 packages written, 0 rejected, 3.2 s, 3.75 packages/s, last package 11
// at 2026-12-19T21:07:42.123456Z" ("no package yet" before the first); the
// number is the package's file number, the time its start byte's, as in the
// index; the rate over seconds, the time the run has received so far.
std::string run_status_line(const run_status_snapshot &now, double seconds);

class run_watch {
public:
    // Starts the thread when there is anything to watch for.
    run_watch(const run_status &progress, const std::atomic<std::uint64_t> &heartbeat, run_watch_settings settings);
    ~run_watch();  // stop()
    run_watch(const run_watch &) = delete;
    run_watch &operator=(const run_watch &) = delete;

    // The device is set up and the run's time starts at started: READY=1.
    void ready(std::chrono::steady_clock::time_point started);
    // The run is over: STOPPING=1 (with the last status), the thread ends.
    // Only the first call does anything.
    void stop();

private:
    void watch();
    void send(const std::string &message) const;
    std::string line_now() const;

    const run_status &progress_;
    const std::atomic<std::uint64_t> &heartbeat_;
    const run_watch_settings settings_;
    std::chrono::steady_clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ready_ = false, stopping_ = false;
    std::thread thread_;
};
