// The fast lanes of FT_GetStatus and FT_Read on Linux: for the thread that
// holds its device's lease (consumer_lease_linux.h), they answer from the
// bytes already known to be buffered, with no lock and no access to what the
// reader thread writes (but for publishing room now and then). Inline, so
// that the calls take them before anything else; false means: take the
// claimed way (device_get_status, device_read).
#pragma once

#include <cstdint>

#include "platform/ftd2xx/device_linux.h"
#include "platform/ftd2xx/device_state_linux.h"

// Publishes the room the calls freed and wakes the reader if it waits for it.
void publish_room(device_slot &slot, device &dev);

inline bool status_from_known(device_slot &slot, std::uintptr_t generation, std::uint32_t *rx_bytes) {
    consumer_lease &lease = slot.lease;
    if (!lease_enter(lease)) return false;
    bool answered = false;
    if (lease.generation == generation) {
        device &dev = *lease.dev;
        const std::size_t known = ring_known(dev.ring);
        // As the claimed way answers at once: bytes there, and some taken
        // since the last answer.
        if (known != 0 && dev.taken_since_status) {
            dev.arrived_at_status = dev.ring.seen_written;
            dev.taken_since_status = false;
            *rx_bytes = static_cast<std::uint32_t>(known);
            answered = true;
        }
    }
    lease_leave(lease);
    return answered;
}

inline bool read_from_known(device_slot &slot, std::uintptr_t generation, unsigned char *buffer,
                     std::uint32_t bytes_to_read, std::uint32_t *bytes_returned) {
    consumer_lease &lease = slot.lease;
    if (!lease_enter(lease)) return false;
    bool answered = false;
    if (lease.generation == generation) {
        device &dev = *lease.dev;
        if (bytes_to_read != 0 && bytes_to_read <= ring_known(dev.ring)) {
            ring_take_known(dev.ring, buffer, bytes_to_read);
            dev.taken_since_status = true;
            if (ring_publish_due(dev.ring)) publish_room(slot, dev);
            *bytes_returned = bytes_to_read;
            answered = true;
        }
    }
    lease_leave(lease);
    return answered;
}
