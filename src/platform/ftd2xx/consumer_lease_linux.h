// The lease of a device's consumer claim: lets the one thread that reads a
// device take the bytes the calls already know of with no lock and no
// read-modify-write at all, as a receiver calling FT_GetStatus and FT_Read
// once per byte needs.
//
// The claim itself is a mutex (device_linux.h). A call that took the claim
// may be granted the lease for its thread; from then on that thread's calls
// may run their fast lane without the claim. Any other thread that takes the
// claim first revokes the lease and waits until the holder is out of its
// fast lane; it must take the claim to do so, so at most one thread ever
// works on the consumer's side.
//
// The holder marks its fast lane with a plain store and then looks at the
// lease; a revoker withdraws the lease and then looks at the mark. Such a
// store followed by a load needs a full barrier on one side: the revoker
// forces one on every thread of the process with membarrier(2) (the holder
// pays nothing). Where the kernel lacks it, no lease is ever granted and
// every call takes the claim.
#pragma once

#include <atomic>
#include <cstdint>

struct device;

struct consumer_lease {
    std::atomic<const void *> holder{nullptr};  // the thread's token (lease_token), or null
    std::atomic<bool> in_lane{false};           // the holder is in its fast lane (the holder's)
    // What the lease was granted for; set by the thread it was granted to.
    device *dev = nullptr;
    std::uintptr_t generation = 0;
};

// The calling thread's token.
inline const void *lease_token() {
    static thread_local const char token = 0;
    return &token;
}

// Enters the fast lane: true when this thread holds the lease (it must then
// call lease_leave).
inline bool lease_enter(consumer_lease &lease) {
    const void *const me = lease_token();
    if (lease.holder.load(std::memory_order_relaxed) != me) return false;
    lease.in_lane.store(true, std::memory_order_relaxed);
    // The mark before the second look, in the program's order; the revoker's
    // membarrier orders it for the processor.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (lease.holder.load(std::memory_order_relaxed) == me) return true;
    lease.in_lane.store(false, std::memory_order_release);
    return false;
}

// Leaves the fast lane: whatever it did happens before a revoker goes on.
inline void lease_leave(consumer_lease &lease) { lease.in_lane.store(false, std::memory_order_release); }

// Under the claim: when another thread holds the lease, withdraws it and
// waits until that thread is out of its fast lane.
void lease_take_over(consumer_lease &lease);

// Under the claim: no thread holds the lease any more (the device goes).
void lease_drop(consumer_lease &lease);

// Under the claim, from a call on dev that found generation current: grants
// the lease to this thread, where the kernel allows leases and no thread
// holds one.
void lease_grant(consumer_lease &lease, device *dev, std::uintptr_t generation);
