// The rate the port really runs at: read back after every FT_SetBaudRate and
// held to the asked one within 3 %. A pseudo-terminal runs at any rate it is
// asked, so the rate read back comes from the test here.
#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <atomic>
#include <string>

#include "platform_fixture.h"
#include "platform/ftd2xx/serial_port_linux.h"

namespace platform_test {
namespace {

std::atomic<std::uint32_t> port_runs_at{950000};

int read_test_rate(int, std::uint32_t *baud_rate) {
    *baud_rate = port_runs_at;
    return 0;
}

// A device opened with the program's setup on a port whose rate read back is
// port_runs_at, whatever the port was asked.
class rate_check_test : public port_test {
protected:
    void SetUp() override {
        port_runs_at = 950000;
        serial_get_baud = read_test_rate;
        port_test::SetUp();
    }
    void TearDown() override {
        port_test::TearDown();
        serial_get_baud = serial_read_baud;
    }
};

struct rate_case {
    const char *name;
    std::uint32_t asked;
    std::uint32_t runs_at;
    bool accepted;
};

TEST_F(rate_check_test, a_port_more_than_3_percent_off_is_refused_and_keeps_its_settings) {
    const rate_case cases[] = {
        {"exact", 115200, 115200, true},
        {"the FT232's nearest divisor", 950000, 960000, true},
        {"3 % above", 1000000, 1030000, true},
        {"just past 3 % above", 1000000, 1030001, false},
        {"3 % below", 1000000, 970000, true},
        {"just past 3 % below", 1000000, 969999, false},
        {"far off", 950000, 9600, false},
        {"far off above", 9600, 3000000, false},
    };
    constexpr std::uint32_t BEFORE = 57600;  // none of the asked rates
    for (const rate_case &c : cases) {
        SCOPED_TRACE(c.name);
        port_runs_at = BEFORE;
        ASSERT_EQ(FT_SetBaudRate(handle, BEFORE), FT_OK);
        const termios2 before = port_settings(pty->master);
        ASSERT_EQ(before.c_ospeed, BEFORE);

        port_runs_at = c.runs_at;
        stderr_capture err;
        const FT_STATUS status = FT_SetBaudRate(handle, c.asked);
        if (c.accepted) {
            EXPECT_EQ(status, FT_OK);
            EXPECT_EQ(err.text(), "");
            EXPECT_EQ(port_settings(pty->master).c_ospeed, c.asked);
            continue;
        }
        EXPECT_EQ(status, FT_INVALID_BAUD_RATE);
        const std::vector<std::string> lines = test_support::split_lines(err.text());
        ASSERT_EQ(lines.size(), 1u) << err.text();
        EXPECT_EQ(lines[0].rfind("uiacq: " + pty->slave_path + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(std::to_string(c.runs_at)), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(std::to_string(c.asked)), std::string::npos) << lines[0];
        EXPECT_TRUE(same_settings(port_settings(pty->master), before)) << "the old settings are back";
        // The refused rate is not the device's rate: a later setting keeps
        // the old one.
        port_runs_at = BEFORE;
        ASSERT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
        EXPECT_EQ(port_settings(pty->master).c_ospeed, BEFORE);
    }
}

}  // namespace
}  // namespace platform_test
