// The reader thread at a rate above the wire rate, after a quiet spell: the
// quiet makes the stream look like a trickle, which the reader takes in
// batches with pauses; it must see that the line is faster than a pause lets
// a read show (a tty hands out at most 4095 bytes a read) and read on. The
// emulator drops what the line can't take when it is due, as a device
// without flow control loses it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(line_rate, a_burst_above_the_wire_rate_after_a_quiet_spell_loses_nothing) {
    test_support::temp_dir work;
    // Bursts of four packages at 1.5 Mbaud (150,000 bytes/s), 0.3 s apart.
    test_support::child_process run = test_support::spawn(
        {UIACQ_EMULATE, "--baud", "1500000", "--packages", "8", "--burst", "4", "--pause", "300", "--end", "--run",
         "--", UIACQ_BINARY, "--data", "run"},
        work.path(), {}, work.path());
    ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
    EXPECT_EQ(run.exit_status, 0) << run.err();
    EXPECT_NE(run.err().find("uiacq-emulate: 8 packages + end package, 192018 bytes sent, 0 bytes dropped"),
              std::string::npos)
        << run.err();
    EXPECT_NE(run.err().find("uiacq: 8 packages written, 1 rejected (wrong length)"), std::string::npos) << run.err();
}

// An index.csv time, 2026-12-19T16:03:12.123456Z, in microseconds since 1970.
std::int64_t index_time_us(const std::string &text) {
    std::tm t{};
    int micro = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &t.tm_sec, &micro) != 7) {
        ADD_FAILURE() << "not a time: " << text;
        return 0;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return std::int64_t{timegm(&t)} * 1000000 + micro;
}

// At the wire pace a package's start byte comes 24002 characters after the
// one before: 252.65 ms at 950000 baud 8N1. A time taken when the read
// returned instead of when the byte came is off by up to a read's span (tens
// of milliseconds); the bound here is well inside that and far outside what
// the adapter's and the reader's latency add.
TEST(line_rate, package_times_at_the_wire_pace_are_their_start_bytes_a_package_apart) {
    test_support::temp_dir work;
    constexpr int PACKAGES = 12;
    test_support::child_process run = test_support::spawn(
        {UIACQ_EMULATE, "--packages", std::to_string(PACKAGES), "--end", "--run", "--", UIACQ_BINARY, "--data", "run",
         "--quiet"},
        work.path(), {}, work.path());
    ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
    EXPECT_EQ(run.exit_status, 0) << run.err();
    const std::vector<std::string> rows = test_support::split_lines(test_support::read_file(work / "run/index.csv"));
    ASSERT_EQ(rows.size(), PACKAGES + 2u) << "the header, the packages, the end package";
    constexpr double WIRE_MS = 24002 * 10 * 1000.0 / 950000;  // 252.65
    constexpr double BOUND_MS = 12;
    for (std::size_t k = 1; k < PACKAGES; ++k) {
        const std::string &row = rows[k];
        const std::string &next = rows[k + 1];
        const std::int64_t start = index_time_us(row.substr(row.find(',') + 1, 27));
        const std::int64_t next_start = index_time_us(next.substr(next.find(',') + 1, 27));
        const std::int64_t stop = index_time_us(row.substr(row.find(',') + 29, 27));
        const double apart_ms = static_cast<double>(next_start - start) / 1000;
        const double span_ms = static_cast<double>(stop - start) / 1000;
        EXPECT_LT(std::fabs(apart_ms - WIRE_MS), BOUND_MS) << "packages " << k - 1 << " and " << k << ": " << apart_ms;
        // Its last byte 24001 characters after its first.
        EXPECT_LT(std::fabs(span_ms - 24001 * 10 * 1000.0 / 950000), BOUND_MS) << row;
    }
}

}  // namespace
