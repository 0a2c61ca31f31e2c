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
// acquire load.
//
// The consumer keeps its own view as plain fields: how far it has taken
// (head) and how far the producer had written when it last looked
// (seen_written). Bytes between the two it takes without touching the
// shared counters at all; it looks at written again only once they are used
// up, and publishes the room it freed (taken, stored sequentially
// consistent for the reader's wait for room, device_state_linux.h) once it
// has used them up or every RING_PUBLISH_BYTES. So the producer sees room
// late by at most that much.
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
    alignas(64) std::atomic<std::uint64_t> taken{0};    // bytes ever taken or dropped, as published (consumer's)
    // The consumer's own; the producer never touches them.
    alignas(64) std::uint64_t head = 0;  // bytes ever taken or dropped
    std::uint64_t seen_written = 0;      // written, when the consumer last looked
    std::uint64_t published = 0;         // taken, as last stored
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

// Room freed by the consumer is published at least this often.
constexpr std::size_t RING_PUBLISH_BYTES = std::size_t{16} << 10;

// Bytes the consumer knows to be there, without looking (no shared access).
inline std::size_t ring_known(const byte_ring &ring) { return static_cast<std::size_t>(ring.seen_written - ring.head); }

// Looks at what the producer committed: bytes held now (the producer only
// adds bytes).
inline std::size_t ring_count(byte_ring &ring) {
    ring.seen_written = ring.written.load(std::memory_order_acquire);
    return ring_known(ring);
}

// Makes the room of every byte taken so far visible to the producer.
// Sequentially consistent: the reader's wait for room depends on it
// (device_state_linux.h).
inline void ring_publish(byte_ring &ring) {
    ring.published = ring.head;
    ring.taken.store(ring.head, std::memory_order_seq_cst);
}

// True when the room taken since the last publication is due to be
// published: the known bytes are used up, or RING_PUBLISH_BYTES are waiting.
inline bool ring_publish_due(const byte_ring &ring) {
    return ring.head != ring.published && (ring.head == ring.seen_written || ring.head - ring.published >= RING_PUBLISH_BYTES);
}

// Copies n bytes from position head on into out, across the end.
// Out of line: it keeps the one-byte case below small.
[[gnu::noinline]] inline void ring_copy_out(const byte_ring &ring, std::size_t head, unsigned char *out,
                                            std::size_t n) {
    const std::size_t first = std::min(n, ring.capacity - head);
    std::memcpy(out, ring.data + head, first);
    std::memcpy(out + first, ring.data, n - first);
}

// Moves n known bytes (n <= ring_known) into out.
inline void ring_take_known(byte_ring &ring, unsigned char *out, std::size_t n) {
    const std::size_t head = static_cast<std::size_t>(ring.head) & (ring.capacity - 1);
    if (n == 1) out[0] = ring.data[head];  // the receiver's case: one byte per call
    else ring_copy_out(ring, head, out, n);
    ring.head += n;
}

// Moves up to n of the oldest bytes into out, looking for new ones when
// fewer than n are known; returns how many. The caller publishes the room
// (ring_publish_due).
inline std::size_t ring_take(byte_ring &ring, unsigned char *out, std::size_t n) {
    if (ring_known(ring) < n) ring_count(ring);
    const std::size_t k = std::min(n, ring_known(ring));
    if (k != 0) ring_take_known(ring, out, k);
    return k;
}

// Drops every byte committed so far.
inline void ring_clear(byte_ring &ring) {
    ring.head = ring.written.load(std::memory_order_acquire);
    ring.seen_written = ring.head;
    ring_publish(ring);
}
