// Calls from more than one thread at a time: a call that waits for bytes and
// one that works on the port must not hold each other up.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "device_state_linux.h"
#include "platform_fixture.h"

namespace platform_test {
namespace {

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One thread waits in FT_Read (long time-out) while a second purges; a byte
// comes after the purge has started. The read gets the byte as soon as it
// comes, and the purge waits for the read without burning the processor.
TEST_F(port_test, a_purge_during_a_waiting_read_neither_stalls_it_nor_spins) {
    ASSERT_EQ(FT_SetTimeouts(handle, 3000, 0), FT_OK);
    std::uint8_t byte = 0;
    std::uint32_t returned = 0;
    FT_STATUS read_status = FT_OTHER_ERROR;
    std::thread reading([&] { read_status = FT_Read(handle, &byte, 1, &returned); });

    std::this_thread::sleep_for(100ms);  // the read is waiting (it can't be seen from here)
    FT_STATUS purge_status = FT_OTHER_ERROR;
    double purge_cpu = 0;
    std::chrono::steady_clock::duration purge_wall{};
    std::thread purging([&] {
        const double cpu = thread_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        purge_status = FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
        purge_wall = std::chrono::steady_clock::now() - start;
        purge_cpu = thread_cpu_seconds() - cpu;
    });
    std::this_thread::sleep_for(100ms);
    pty->write_all({0x5A});
    reading.join();
    purging.join();

    EXPECT_EQ(read_status, FT_OK);
    EXPECT_EQ(returned, 1u) << "the read did not get the byte that came while the purge waited";
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(purge_status, FT_OK);
    const double wall = std::chrono::duration<double>(purge_wall).count();
    EXPECT_LT(purge_cpu, 0.5 * wall + 0.01) << "the purge spun while it waited: " << purge_cpu << " s of CPU in "
                                            << wall << " s";
}

// The full-buffer handshake, both halves at once, many times over: the reader
// announces that it waits for room while a consumer frees room and looks for
// the announcement. Never may the reader find no room while the consumer
// misses the announcement: the reader would sleep with no one to wake it.
// (A store followed by a load of another variable; with acquire and release
// alone the processor may serve the load first.)
TEST(full_buffer_handshake, the_reader_never_waits_unseen) {
    auto storage = std::make_unique<unsigned char[]>(2 * ROOM_TO_RESUME);
    device dev;
    dev.ring.data = storage.get();
    dev.ring.capacity = 2 * ROOM_TO_RESUME;
    constexpr int ROUNDS = 300000;
    std::atomic<int> go{0}, consumer_done{0};
    std::atomic<bool> consumer_wakes{false};
    // Waits for a round to start; yields now and then, so that a busy
    // machine still gets on.
    const auto await = [](const std::atomic<int> &counter, int round) {
        for (int spins = 1; counter.load(std::memory_order_acquire) != round; ++spins)
            if (spins % 64 == 0) std::this_thread::yield();
    };
    std::thread consumer([&] {
        for (int i = 1; i <= ROUNDS; ++i) {
            await(go, i);
            ring_clear(dev.ring);
            consumer_wakes.store(consumer_must_wake_reader(dev), std::memory_order_relaxed);
            consumer_done.store(i, std::memory_order_release);
        }
    });
    int lost = 0;
    for (int i = 1; i <= ROUNDS; ++i) {
        // A full buffer, and a reader (this thread) that has not said it waits.
        dev.reader_waits_for_room.store(false, std::memory_order_relaxed);
        dev.ring.written.store(dev.ring.written.load(std::memory_order_relaxed) + dev.ring.capacity,
                               std::memory_order_relaxed);
        go.store(i, std::memory_order_release);
        const bool reader_waits = reader_announces_wait(dev);
        await(consumer_done, i);
        if (reader_waits && !consumer_wakes.load(std::memory_order_relaxed)) ++lost;
    }
    consumer.join();
    EXPECT_EQ(lost, 0) << "rounds in which the reader would sleep with no one to wake it";
}

}  // namespace
}  // namespace platform_test
