// port_bytes_arrived: every byte received before the call is counted at
// once, however the reader batches a steady stream for FT_GetStatus, and
// with the port gone the bytes still buffered are.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform_fixture.h"
#include "platform/ftd2xx/port_facts.h"

namespace platform_test {
namespace {

using steady = std::chrono::steady_clock;

TEST_F(port_test, bytes_arrived_counts_every_byte_written_before_it_in_a_steady_stream) {
    // 950 bytes every 10 ms: the wire rate, which the reader takes in
    // batches with pauses and hands FT_GetStatus per 32 KiB.
    constexpr std::size_t CHUNK = 950;
    std::atomic<std::size_t> written{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        auto next = steady::now();
        while (!stop.load()) {
            pty->write_all(std::vector<std::uint8_t>(CHUNK, 0x55));
            written += CHUNK;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    // The receiver's way first, so that this thread holds the fast lanes.
    constexpr std::size_t TAKEN = 5000;
    const std::size_t got = receive_bytewise(handle, TAKEN).size();
    for (int round = 0; round < 8 && got == TAKEN; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(13 + 7 * round));  // a different phase each round
        const std::size_t before = written.load();
        std::uint64_t count = 0;
        ASSERT_EQ(port_bytes_arrived(handle, &count), FT_OK);
        const std::size_t after = written.load();
        EXPECT_GE(count + TAKEN, before) << "round " << round << ": bytes written before the call are not counted";
        EXPECT_LE(count + TAKEN, after + CHUNK) << "round " << round;
    }
    stop = true;
    writer.join();
    ASSERT_EQ(got, TAKEN);
}

TEST_F(port_test, bytes_arrived_with_the_port_gone_counts_what_is_still_buffered) {
    stderr_capture err;
    pty->write_all(std::vector<std::uint8_t>(500, 0x42));
    ASSERT_TRUE(eventually([&] {
        std::uint64_t count = 0;
        return port_bytes_arrived(handle, &count) == FT_OK && count == 500;
    }));
    ::close(pty->master);  // the adapter taken out
    pty->master = -1;
    ASSERT_TRUE(eventually([&] { return err.text().find("the port is gone") != std::string::npos; }));
    std::uint64_t count = 0;
    EXPECT_EQ(port_bytes_arrived(handle, &count), FT_OK);
    EXPECT_EQ(count, 500u);
    EXPECT_EQ(port_bytes_arrived(nullptr, &count), FT_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform_test
