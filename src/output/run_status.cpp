/*
 * Keeps a run's counters, latest package and state under one mutex and hands them out as a copy,
 * so a reader never sees a half-made update. The source of the lost-byte count has its own mutex,
 * so a slow query doesn't hold up put().
 */
#include "output/run_status.h"

#include <chrono>

bool run_status::put(const package_facts &facts, const decoded_package *decoded) {
    // Taken before the lock, so waiting for a reader doesn't shift the time.
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const std::lock_guard<std::mutex> hold(mutex_);
    if (decoded != nullptr) ++now_.written;
    else ++now_.rejected;
    now_.skipped += facts.skipped;
    now_.has_last = true;
    now_.last = facts;
    now_.last_put_steady_ns = at;
    return true;
}

void run_status::set_state(run_state state) {
    const std::lock_guard<std::mutex> hold(mutex_);
    now_.state = state;
}

run_status_snapshot run_status::snapshot() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return now_;
}

void run_status::set_lost_counter(lost_counter counter, void *context) {
    const std::lock_guard<std::mutex> hold(lost_mutex_);
    lost_counter_ = counter;
    lost_context_ = context;
}

bool run_status::bytes_lost(std::uint64_t *lost) const {
    const std::lock_guard<std::mutex> hold(lost_mutex_);
    *lost = 0;
    // Called with lost_mutex_ held: once set_lost_counter returns, the former context is no longer
    // in use. The counter must not call back into either function, or it would deadlock.
    return lost_counter_ != nullptr && lost_counter_(lost_context_, lost);
}
