/*
 * Runs a chain of outputs on its own thread, fed through a ring of slots. The queuing side fills a
 * slot in put(), the worker hands it down the chain in run(), and one mutex guards the indices,
 * flags and counts while both copying and writing happen outside it. One thread at a time may call
 * put() and drain().
 */
#include "output/output_thread.h"

#include <algorithm>
#include <cstring>
#include <iterator>

output_thread::output_thread(package_output *const *chain, int count)
    : count_(std::min(count, static_cast<int>(std::size(chain_)))), slots_(std::make_unique<slot[]>(SLOTS)) {
    std::copy(chain, chain + count_, chain_);
    // Started last, because run() uses chain_ and the queue's fields at once.
    thread_ = std::thread([this] { run(); });
}

output_thread::~output_thread() { drain(); }

bool output_thread::put(const package_facts &facts, const decoded_package *decoded) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_ < SLOTS || failed_; });
    if (failed_) return false;
    // The slot is the receiver's alone until queued_ counts it.
    slot &s = slots_[(head_ + queued_) % SLOTS];
    lock.unlock();
    s.facts = facts;
    s.decoded = decoded != nullptr;
    if (decoded != nullptr) {
        std::memcpy(s.u, decoded->u, sizeof s.u);
        std::memcpy(s.i, decoded->i, sizeof s.i);
        std::memcpy(s.u_old, decoded->u_old, sizeof s.u_old);
        std::memcpy(s.i_old, decoded->i_old, sizeof s.i_old);
    }
    lock.lock();
    ++queued_;
    changed_.notify_all();
    return true;
}

void output_thread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return queued_ > 0 || ending_; });
        if (queued_ == 0) return;  // ending, and every package handed on
        slot &s = slots_[head_];
        // The slot stays counted in queued_ while the chain reads it unlocked, so put() can't
        // reuse it.
        lock.unlock();
        const decoded_package decoded{s.u, s.i, s.u_old, s.i_old};
        bool ok = true;
        for (int k = 0; k < count_ && ok; ++k) ok = chain_[k]->put(s.facts, s.decoded ? &decoded : nullptr);
        lock.lock();
        if (!ok) {
            failed_ = true;
            queued_ = 0;  // the chain gets nothing after a failure
            changed_.notify_all();
            return;
        }
        if (s.decoded) {
            ++written_;
        } else {
            ++rejected_;
        }
        head_ = (head_ + 1) % SLOTS;
        --queued_;
        changed_.notify_all();
    }
}

bool output_thread::drain() {
    if (!finished_) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        // After the join nothing else writes failed_ or the counts, so they can be read without
        // the mutex.
        if (thread_.joinable()) thread_.join();
        finished_ = true;
    }
    return !failed_;
}
