// A package_output that hands every package to a chain of other outputs on
// a thread of its own, so that the receiving thread does not wait on them
// (the HDF5 file's writes and flushes). The packages wait in a bounded
// queue of fixed slots, each a copy of the package's facts and its four
// sample arrays: nothing is allocated per package. put() waits only while
// every slot is taken.
//
// The chain gets the packages in order, each output in the chain's order,
// as the receiver would have handed them. When one of them fails (it says
// so on standard error, one line) the chain gets no package after it; the
// next put() returns false, and so does drain(), which waits until the
// chain has had every package queued before it ends the thread. The counts
// of packages the chain took whole are the run's: the receiver's tally
// counts those it queued.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "acquisition/package_output.h"

class output_thread final : public package_output {
public:
    static constexpr int SLOTS = 16;  // 16 packages: 64 ms at the ceiling, 4 s at the wire's pace

    // The chain (count outputs, which must outlive this one) and the thread.
    output_thread(package_output *const *chain, int count);
    ~output_thread() override;  // drains the queue first
    output_thread(const output_thread &) = delete;
    output_thread &operator=(const output_thread &) = delete;

    // Queues the package (copied); false once the chain has failed.
    bool put(const package_facts &facts, const decoded_package *decoded) override;
    // Waits until the chain has had every package queued, then ends the
    // thread. False when the chain failed. Once only; later calls repeat
    // its answer.
    bool drain();
    // The packages the chain took whole (right length, wrong length); to
    // be read after drain().
    std::uint64_t written() const { return written_; }
    std::uint64_t rejected() const { return rejected_; }

private:
    struct slot {
        package_facts facts;
        bool decoded = false;
        sample_array u, i, u_old, i_old;
    };
    void run();

    package_output *chain_[4] = {};
    int count_ = 0;
    std::unique_ptr<slot[]> slots_;  // SLOTS of them, made once
    std::mutex mutex_;
    std::condition_variable changed_;
    int head_ = 0;         // the next slot the chain takes
    int queued_ = 0;       // slots filled and not yet taken
    bool ending_ = false;  // drain() asked the thread to end
    bool failed_ = false;  // an output of the chain failed
    bool finished_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t rejected_ = 0;
    std::thread thread_;
};
