// A single-producer, single-consumer byte FIFO over a fixed block of memory
// that the owner allocates once (its capacity a power of two).
//
// Lock-free: the producer (the port's reader thread) writes straight into
// the free run (ring_free_run) and then makes the bytes visible with
// ring_commit; the consumer (the D2XX calls) takes from the front. Each side
// owns one counter and only reads the other's, so neither ever waits for the
// other; the counters count bytes since the start and are taken modulo the
// capacity for positions. The release store of a counter publishes the bytes
// it covers (written) or the room it frees (taken) to the other side's
// acquire load; taken is stored sequentially consistent, for the reader's
// wait for room (device_state_linux.h).
//
// ring_clear (the purge) is a consumer operation: it drops every byte
// committed so far. Bytes committed later stay.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct byte_ring {
    unsigned char *data = nullptr;
    std::size_t capacity = 0;  // a power of two
    // On lines of their own: each side writes its counter often and the
    // other's rarely.
    alignas(64) std::atomic<std::uint64_t> written{0};  // bytes ever committed (producer's)
    alignas(64) std::atomic<std::uint64_t> taken{0};    // bytes ever taken or dropped (consumer's)
};

// Producer side -------------------------------------------------------------

// Bytes that fit now, as the producer sees it (the consumer only adds room).
inline std::size_t ring_free(const byte_ring &ring) {
    const std::uint64_t w = ring.written.load(std::memory_order_relaxed);
    const std::uint64_t t = ring.taken.load(std::memory_order_acquire);
    return ring.capacity - static_cast<std::size_t>(w - t);
}

// Where the next byte goes and how many bytes fit there without wrapping.
inline std::size_t ring_free_run(const byte_ring &ring, unsigned char **start) {
    const std::uint64_t w = ring.written.load(std::memory_order_relaxed);
    const std::size_t tail = static_cast<std::size_t>(w) & (ring.capacity - 1);
    *start = ring.data + tail;
    return std::min(ring.capacity - tail, ring_free(ring));
}

// Makes n bytes written into the free run part of the content.
inline void ring_commit(byte_ring &ring, std::size_t n) {
    ring.written.store(ring.written.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

// Bytes held, as the producer sees it (at least as many as the consumer
// will find).
inline std::size_t ring_held_by_producer(const byte_ring &ring) { return ring.capacity - ring_free(ring); }

// Consumer side -------------------------------------------------------------

// Bytes held now, as the consumer sees it (the producer only adds bytes).
inline std::size_t ring_count(const byte_ring &ring) {
    const std::uint64_t w = ring.written.load(std::memory_order_acquire);
    return static_cast<std::size_t>(w - ring.taken.load(std::memory_order_relaxed));
}

// Moves up to n of the oldest bytes into out; returns how many.
inline std::size_t ring_take(byte_ring &ring, unsigned char *out, std::size_t n) {
    const std::uint64_t w = ring.written.load(std::memory_order_acquire);
    const std::uint64_t t = ring.taken.load(std::memory_order_relaxed);
    const std::size_t k = std::min(n, static_cast<std::size_t>(w - t));
    if (k == 0) return 0;
    const std::size_t head = static_cast<std::size_t>(t) & (ring.capacity - 1);
    const std::size_t first = std::min(k, ring.capacity - head);
    if (k == 1) {
        out[0] = ring.data[head];  // the receiver's case: one byte per call
    } else {
        std::memcpy(out, ring.data + head, first);
        std::memcpy(out + first, ring.data, k - first);
    }
    // Sequentially consistent: the reader's wait for room depends on it
    // (device_state_linux.h).
    ring.taken.store(t + k, std::memory_order_seq_cst);
    return k;
}

// Drops every byte committed so far.
inline void ring_clear(byte_ring &ring) {
    ring.taken.store(ring.written.load(std::memory_order_acquire), std::memory_order_seq_cst);
}
