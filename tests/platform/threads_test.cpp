// Calls from more than one thread at a time: a call that waits for bytes and
// one that works on the port must not hold each other up.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ftd2xx/device_state_linux.h"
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

// Two threads receiving at once, the way the program's receiver does (a
// status call, then one byte): the calls from the thread that read last may
// take known bytes without the claim, so every call of the other one must
// first take that right away. Every byte reaches exactly one of them, each
// in the order it came. (A call that skips that step races with the other
// thread's: ThreadSanitizer reports it at once, a plain build by chance.)
TEST_F(port_test, two_receivers_at_once_get_every_byte_exactly_once) {
    constexpr std::size_t ROUNDS = 64;  // every byte value this often
    std::vector<std::uint8_t> sent;
    for (std::size_t r = 0; r < ROUNDS; ++r)
        for (int v = 0; v < 256; ++v) sent.push_back(static_cast<std::uint8_t>((v * 37 + r) & 0xFF));
    pty->write_all(sent);
    std::atomic<std::size_t> received{0};
    std::atomic<bool> go{false};
    const auto receive = [&](std::vector<std::uint8_t> &got) {
        while (!go.load()) std::this_thread::yield();
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        // Relaxed: the count must not order the two threads' calls (for
        // ThreadSanitizer, which would see no race of theirs then).
        while (received.load(std::memory_order_relaxed) < sent.size() &&
               std::chrono::steady_clock::now() < deadline) {
            std::uint32_t waiting = 0, tx = 0, events = 0;
            if (FT_GetStatus(handle, &waiting, &tx, &events) != FT_OK || waiting == 0) continue;
            std::uint8_t byte = 0;
            std::uint32_t returned = 0;
            if (FT_Read(handle, &byte, 1, &returned) == FT_OK && returned == 1) {
                got.push_back(byte);
                received.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::yield();  // lets the other one in between bytes
            }
        }
    };
    std::vector<std::uint8_t> first, second;
    // The first one has called the driver, and so may hold the right to
    // take known bytes without the claim, when both start.
    std::thread a([&] {
        EXPECT_TRUE(eventually([&] { return bytes_waiting(handle).value_or(0) == sent.size(); }));
        go.store(true);
        receive(first);
    });
    std::thread b([&] { receive(second); });
    a.join();
    b.join();

    ASSERT_EQ(first.size() + second.size(), sent.size()) << "bytes lost or taken twice";
    std::size_t count[256] = {};
    for (const std::uint8_t byte : first) ++count[byte];
    for (const std::uint8_t byte : second) ++count[byte];
    for (int v = 0; v < 256; ++v) EXPECT_EQ(count[v], ROUNDS) << "byte value " << v;
    // Each thread's bytes are a subsequence of what was sent.
    for (const auto *got : {&first, &second}) {
        std::size_t at = 0;
        for (const std::uint8_t byte : *got) {
            while (at < sent.size() && sent[at] != byte) ++at;
            ASSERT_LT(at, sent.size()) << "a thread got its bytes out of order";
            ++at;
        }
    }
}

// Handing the device from one thread to another between bytes: a thread
// that read last, and so knows of bytes still buffered, must not serve them
// after another thread took them or purged them.
TEST_F(port_test, a_thread_that_read_last_serves_no_byte_another_thread_took_or_purged) {
    const std::vector<std::uint8_t> sent = pattern(3000, 11);
    pty->write_all(sent);
    ASSERT_TRUE(eventually([&] { return bytes_waiting(handle).value_or(0) == sent.size(); }));
    // This thread knows all 3000 bytes are there after reading 10.
    std::vector<std::uint8_t> got = receive_bytewise(handle, 10);
    std::vector<std::uint8_t> other;
    std::thread([&] { other = receive_bytewise(handle, 990); }).join();
    const std::vector<std::uint8_t> more = receive_bytewise(handle, 1000);
    got.insert(got.end(), other.begin(), other.end());
    got.insert(got.end(), more.begin(), more.end());
    EXPECT_EQ(got, std::vector<std::uint8_t>(sent.begin(), sent.begin() + 2000));

    // The other 1000 purged by another thread: none is served from here.
    FT_STATUS purge = FT_OTHER_ERROR;
    std::thread([&] { purge = FT_Purge(handle, FT_PURGE_RX); }).join();
    ASSERT_EQ(purge, FT_OK);
    EXPECT_EQ(bytes_waiting(handle).value_or(1), 0u);
    std::uint8_t byte = 0;
    std::uint32_t returned = 0;
    EXPECT_EQ(FT_Read(handle, &byte, 1, &returned), FT_OK);
    EXPECT_EQ(returned, 0u) << "a purged byte was served";
    pty->write_all({0x42});
    EXPECT_EQ(receive_bytewise(handle, 1), std::vector<std::uint8_t>{0x42});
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
