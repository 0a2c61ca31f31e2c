// FT_SetChars: with the event character set, a read that brings it reaches a
// waiting FT_GetStatus at once, while without it a steady stream is still
// handed over in batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform_fixture.h"
#include "platform/ftd2xx/device_state_linux.h"

namespace platform_test {
namespace {

using steady = std::chrono::steady_clock;

constexpr unsigned char STOP_BYTE = 0xFF;

// Streams 950 bytes every 10 ms (the wire rate, which the reader gathers
// with pauses), each chunk ending in the stop byte, for about 1.5 s, and
// receives them the way the program does: FT_GetStatus, then FT_Read of what
// it reports. Returns the largest count FT_GetStatus reported.
std::uint32_t largest_status_answer(test_support::pty_pair &pty, FT_HANDLE handle) {
    constexpr std::size_t CHUNK = 950;
    constexpr int CHUNKS = 150;
    std::vector<std::uint8_t> chunk(CHUNK, 0x55);
    chunk.back() = STOP_BYTE;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        auto next = steady::now();
        for (int n = 0; n < CHUNKS; ++n) {
            pty.write_all(chunk);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        done = true;
    });
    std::uint32_t largest = 0;
    std::size_t received = 0;
    std::vector<std::uint8_t> buffer(RECEIVE_BUFFER_SIZE);
    const auto limit = steady::now() + PATIENCE;
    while (received < CHUNK * CHUNKS && steady::now() < limit) {
        std::uint32_t rx = 0, tx = 0, events = 0;
        if (FT_GetStatus(handle, &rx, &tx, &events) != FT_OK) break;
        // The answers while the stream runs: the last one, after the
        // stream stopped, gets whatever is left.
        if (!done.load()) largest = std::max(largest, rx);
        if (rx == 0) continue;
        std::uint32_t got = 0;
        if (FT_Read(handle, buffer.data(), rx, &got) != FT_OK) break;
        received += got;
    }
    writer.join();
    EXPECT_EQ(received, CHUNK * CHUNKS);
    return largest;
}

TEST_F(port_test, the_event_character_hands_each_stop_byte_over_while_batching_holds_without_it) {
    struct setting {
        const char *name;
        bool set_chars;
        unsigned char enabled;
        bool batched;
    };
    // A waiting FT_GetStatus answers a steady stream per STATUS_BATCH_BYTES
    // (or at STATUS_WAIT_MS); with the event character it answers per read
    // that brought one: a chunk or two, far below half a batch.
    const setting settings[] = {
        {"the default", false, 0, true},
        {"the event character set but not enabled", true, 0, true},
        {"the event character enabled", true, 1, false},
    };
    for (const setting &s : settings) {
        SCOPED_TRACE(s.name);
        if (handle == nullptr) {
            ASSERT_EQ(open_like_the_program(&handle), FT_OK);
        }
        if (s.set_chars) {
            ASSERT_EQ(FT_SetChars(handle, STOP_BYTE, s.enabled, 0, 0), FT_OK);
        }
        const std::uint32_t largest = largest_status_answer(*pty, handle);
        if (s.batched) {
            EXPECT_GE(largest, STATUS_BATCH_BYTES / 2);
        } else {
            EXPECT_LT(largest, STATUS_BATCH_BYTES / 2);
        }
        close_handle();
    }
}

TEST(set_chars, refuses_a_handle_that_is_not_open) {
    EXPECT_EQ(FT_SetChars(nullptr, STOP_BYTE, 1, 0, 0), FT_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform_test
