// The report of bytes the port dropped: a rise of its overrun counters gives
// one line with the bytes dropped since the last look, looked at no more than
// once a second; a port without counters is never asked again. A pseudo-
// terminal keeps no counters, so the counters come from the test here.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#include "platform_fixture.h"
#include "platform/ftd2xx/serial_port_linux.h"

namespace platform_test {
namespace {

using steady = std::chrono::steady_clock;

// The counters' value at each read, in order (none: the port keeps no
// counters), and when each read came.
struct counter_script {
    std::mutex lock;
    std::vector<std::optional<std::uint64_t>> values;
    std::vector<steady::time_point> reads;
};
counter_script script;

int read_test_counters(int, std::uint64_t *lost) {
    std::lock_guard guard(script.lock);
    const std::size_t n = script.reads.size();
    script.reads.push_back(steady::now());
    const std::optional<std::uint64_t> value = n < script.values.size() ? script.values[n] : 999;
    if (!value) return ENOTTY;
    *lost = *value;
    return 0;
}

std::size_t counter_reads() {
    std::lock_guard guard(script.lock);
    return script.reads.size();
}

// The numbers in a line after its "uiacq: PATH: " (the path may hold digits).
std::vector<std::string> numbers_after(const std::string &line, const std::string &prefix) {
    std::vector<std::string> numbers;
    std::string digits;
    for (const char c : line.substr(prefix.size()) + " ") {
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            digits += c;
        } else if (!digits.empty()) {
            numbers.push_back(digits);
            digits.clear();
        }
    }
    return numbers;
}

struct overrun_case {
    const char *name;
    std::vector<std::optional<std::uint64_t>> values;  // read 0 is the open's
    std::size_t reads;                                  // reads the device makes in all
    std::vector<std::string> dropped;                   // the bytes each line reports
};

// Bytes arrive all along, so the port's reader wakes far more often than once
// a second; the device stays open 1.5 s after the last read that counts.
TEST(overrun_report, a_rise_gives_one_line_at_most_once_a_second_and_none_without_counters) {
    const overrun_case cases[] = {
        {"rises by 5, then by 3 within the second, then unsupported",
         {100, 105, 108, std::nullopt}, 4, {"5", "3"}},
        {"unsupported from the start", {std::nullopt, 7}, 1, {}},
    };
    for (const overrun_case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(script.lock);
            script.values = c.values;
            script.reads.clear();
        }
        test_support::pty_pair pty;
        scoped_env env("UIACQ_PORTS", pty.slave_path);
        serial_lost_count = read_test_counters;
        stderr_capture err;
        FT_HANDLE handle = nullptr;
        ASSERT_EQ(open_like_the_program(&handle), FT_OK);
        std::atomic<bool> stop{false};
        std::thread device([&] {
            while (!stop) {
                if (::write(pty.master, "x", 1) < 0) return;
                std::this_thread::sleep_for(10ms);
            }
        });
        EXPECT_TRUE(eventually([&] { return counter_reads() >= c.reads; }, 10s));
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(FT_Close(handle), FT_OK);
        stop = true;
        device.join();
        serial_lost_count = serial_read_lost_count;

        EXPECT_EQ(counter_reads(), c.reads);
        {
            std::lock_guard guard(script.lock);
            for (std::size_t n = 1; n < script.reads.size(); ++n)
                EXPECT_GE(script.reads[n] - script.reads[n - 1], 950ms) << "read " << n << " came too soon";
        }
        const std::string prefix = "uiacq: " + pty.slave_path + ": ";
        const std::vector<std::string> lines = test_support::split_lines(err.text());
        ASSERT_EQ(lines.size(), c.dropped.size()) << err.text();
        for (std::size_t n = 0; n < lines.size(); ++n) {
            EXPECT_EQ(lines[n].rfind(prefix, 0), 0u) << lines[n];
            EXPECT_EQ(numbers_after(lines[n], prefix), std::vector<std::string>{c.dropped[n]}) << lines[n];
        }
    }
}

}  // namespace
}  // namespace platform_test
