// What a run has taken in so far, for whoever asks while it runs (the live
// page, the service manager's status, the SIGUSR1 line): an output behind
// package_output that sees every package and keeps the counts and the last
// package, and the run's state. The receiver's thread calls put and the run
// sets the state; snapshot may be called from any thread at any time and
// returns one consistent view.
#pragma once

#include <cstdint>
#include <mutex>

#include "acquisition/package_output.h"

enum class run_state {
    waiting,    // the device is not there (yet): nothing is being received
    receiving,  // the device is set up and the receiver runs
    ended,      // the run is over
};

struct run_status_snapshot {
    run_state state = run_state::waiting;
    std::uint64_t written = 0;   // packages of the right length
    std::uint64_t rejected = 0;  // packages of the wrong length
    std::uint64_t skipped = 0;   // bytes dropped while hunting, over the packages so far
    bool has_last = false;       // whether a package has come; then last is the latest one
    package_facts last{};
    std::int64_t last_put_steady_ns = 0;  // steady clock (ns) when the last package came, 0 for none
};

class run_status final : public package_output {
public:
    bool put(const package_facts &facts, const decoded_package *decoded) override;
    void set_state(run_state state);
    run_status_snapshot snapshot() const;

    // Where the count of bytes the driver lost comes from, once the device
    // is open: counter(context, &lost) true with the count, false where the
    // driver can't tell. bytes_lost asks it (from any thread); false before
    // it is set.
    using lost_counter = bool (*)(void *context, std::uint64_t *lost);
    void set_lost_counter(lost_counter counter, void *context);
    bool bytes_lost(std::uint64_t *lost) const;

private:
    mutable std::mutex mutex_;
    run_status_snapshot now_;
    mutable std::mutex lost_mutex_;
    lost_counter lost_counter_ = nullptr;
    void *lost_context_ = nullptr;
};
