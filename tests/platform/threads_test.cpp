// Calls from more than one thread at a time: a call that waits for bytes and
// one that works on the port must not hold each other up.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace platform_test
