// A byte's time taken back from its read's by the wire time of the bytes
// after it.
#include <gtest/gtest.h>

#include "platform/ftd2xx/byte_times_linux.h"

namespace {

TEST(byte_times, a_byte_is_dated_back_by_the_wire_time_of_the_bytes_after_it_in_its_read) {
    const struct {
        serial_settings settings;
        std::uint32_t baud;
        std::int64_t ps;
    } rates[] = {
        {{950000, 8, 1, 'N'}, 950000, 10526315},   // 10 bits: 10.526 us
        {{950000, 8, 1, 'N'}, 921600, 10850694},   // the rate the port runs at, not the one asked
        {{9600, 7, 2, 'E'}, 9600, 1145833333},     // 1 + 7 + 1 + 2 bits
        {{0, 8, 1, 'N'}, 0, 0},                    // a rate not known: no taking back
    };
    for (const auto &r : rates) EXPECT_EQ(wire_ps_per_byte(r.settings, r.baud), r.ps) << r.baud;

    const std::int64_t read_ns = 1797364156012127642;
    const std::int64_t ps = wire_ps_per_byte({950000, 8, 1, 'N'}, 950000);
    const std::int64_t long_ago = 0;
    EXPECT_EQ(back_dated_ns(read_ns, 0, ps, long_ago), read_ns);  // the read's last byte
    EXPECT_EQ(back_dated_ns(read_ns, 1, ps, long_ago), read_ns - 10526);
    // A whole package's span, 24001 characters: 252.64 ms, without rounding
    // each byte's share.
    EXPECT_EQ(back_dated_ns(read_ns, 24001, ps, long_ago), read_ns - 252642086);
    // 16 MiB in one read (a reader far behind): 176.6 s, no overflow.
    EXPECT_EQ(back_dated_ns(read_ns, std::uint64_t{1} << 24, ps, long_ago), read_ns - 176602260439);
}

TEST(byte_times, no_byte_is_dated_before_the_read_before_its_own) {
    const std::int64_t read_ns = 1797364156012127642;
    const std::int64_t ps = wire_ps_per_byte({950000, 8, 1, 'N'}, 950000);
    // 4095 bytes in one read 10 ms after the one before: they came faster
    // than the wire carries (a burst), and none before that read.
    const std::int64_t before = read_ns - 10000000;
    EXPECT_EQ(back_dated_ns(read_ns, 4094, ps, before), before);
    EXPECT_EQ(back_dated_ns(read_ns, 950, ps, before), read_ns - 9999999);  // within the 10 ms: as the wire says
    // A floor after the read itself (a clock stepped back) leaves the read's time.
    EXPECT_EQ(back_dated_ns(read_ns, 10, ps, read_ns + 5), read_ns);
}

}  // namespace
