// What the layer sets reaches the port: read back through the pseudo-
// terminal's master, which answers termios requests for its slave.
#include <gtest/gtest.h>

#include <asm/termbits.h>

#include "platform_fixture.h"

namespace platform_test {
namespace {

TEST_F(port_test, the_port_runs_raw_8n1_at_950000_baud) {
    const termios2 t = port_settings(pty->master);
    EXPECT_EQ(t.c_ospeed, 950000u);
    EXPECT_EQ(t.c_ispeed, 950000u);
    EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK | PARMRK | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST_F(port_test, other_rates_and_data_characteristics_reach_the_port) {
    struct line_case {
        std::uint32_t baud;
        unsigned char word_length, stop_bits, parity;
        tcflag_t flags;  // expected CSTOPB, PARODD, CMSPAR bits
    };
    // A pseudo-terminal always keeps CS8 and clears PARENB, whatever it is
    // asked; the stop bits and the kind of parity show.
    const line_case cases[] = {
        {1234567, FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_EVEN, CSTOPB},
        {300, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_ODD, PARODD},
        {3000000, FT_BITS_8, FT_STOP_BITS_2, 3 /* mark */, CSTOPB | PARODD | CMSPAR},
        {950000, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.baud);
        ASSERT_EQ(FT_SetBaudRate(handle, c.baud), FT_OK);
        ASSERT_EQ(FT_SetDataCharacteristics(handle, c.word_length, c.stop_bits, c.parity), FT_OK);
        const termios2 t = port_settings(pty->master);
        EXPECT_EQ(t.c_ospeed, c.baud);
        EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR), c.flags);
    }
}

}  // namespace
}  // namespace platform_test
