// A byte FIFO over a fixed block of memory that the owner allocates once.
//
// One producer writes straight into the free run (ring_free_run) and then
// makes the bytes visible with ring_commit; consumers take from the front.
// The caller does the locking: the counters are read and changed under the
// owner's lock, while the producer may fill the free run outside it, since
// no other operation touches free space or moves the position where the next
// byte goes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

struct byte_ring {
    unsigned char *data = nullptr;
    std::size_t capacity = 0;
    std::size_t head = 0;   // index of the oldest byte
    std::size_t count = 0;  // bytes held
};

inline std::size_t ring_free(const byte_ring &ring) { return ring.capacity - ring.count; }

// Where the next byte goes and how many bytes fit there without wrapping.
inline std::size_t ring_free_run(const byte_ring &ring, unsigned char **start) {
    std::size_t tail = ring.head + ring.count;
    if (tail >= ring.capacity) tail -= ring.capacity;
    *start = ring.data + tail;
    return std::min(ring.capacity - tail, ring.capacity - ring.count);
}

// Makes n bytes written into the free run part of the content.
inline void ring_commit(byte_ring &ring, std::size_t n) { ring.count += n; }

// Moves up to n of the oldest bytes into out; returns how many.
inline std::size_t ring_take(byte_ring &ring, unsigned char *out, std::size_t n) {
    const std::size_t k = std::min(n, ring.count);
    const std::size_t first = std::min(k, ring.capacity - ring.head);
    std::memcpy(out, ring.data + ring.head, first);
    std::memcpy(out + first, ring.data, k - first);
    ring.head += k;
    if (ring.head >= ring.capacity) ring.head -= ring.capacity;
    ring.count -= k;
    return k;
}

// Drops the content. The position where the next byte goes stays where it
// was, so a free run handed out before remains valid.
inline void ring_clear(byte_ring &ring) {
    ring.head += ring.count;
    if (ring.head >= ring.capacity) ring.head -= ring.capacity;
    ring.count = 0;
}
