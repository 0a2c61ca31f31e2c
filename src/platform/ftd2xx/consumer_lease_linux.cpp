#include "platform/ftd2xx/consumer_lease_linux.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Whether membarrier's private expedited command works here; registered
// once, at the first grant.
bool barrier_available() {
    static const bool available =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return available;
}

// Withdraws the lease of holder (not this thread) and waits it out of its
// fast lane. After the barrier the holder either was seen in its lane or
// sees the lease gone at its next look.
void withdraw(consumer_lease &lease) {
    lease.holder.store(nullptr, std::memory_order_seq_cst);
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    while (lease.in_lane.load(std::memory_order_acquire)) std::this_thread::yield();
}

}  // namespace

void lease_take_over(consumer_lease &lease) {
    const void *const holder = lease.holder.load(std::memory_order_relaxed);
    if (holder != nullptr && holder != lease_token()) withdraw(lease);
}

void lease_drop(consumer_lease &lease) {
    const void *const holder = lease.holder.load(std::memory_order_relaxed);
    if (holder == lease_token()) {
        lease.holder.store(nullptr, std::memory_order_relaxed);
    } else if (holder != nullptr) {
        withdraw(lease);
    }
}

void lease_grant(consumer_lease &lease, device *dev, std::uintptr_t generation) {
    const void *const me = lease_token();
    const void *const holder = lease.holder.load(std::memory_order_relaxed);
    if (holder == me && lease.dev == dev && lease.generation == generation) return;
    if (holder != nullptr && holder != me) return;
    if (!barrier_available()) return;
    lease.dev = dev;
    lease.generation = generation;
    lease.holder.store(me, std::memory_order_release);
}
