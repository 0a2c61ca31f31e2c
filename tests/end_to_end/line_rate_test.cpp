// The reader thread at a rate above the wire rate, after a quiet spell: the
// quiet makes the stream look like a trickle, which the reader takes in
// batches with pauses; it must see that the line is faster than a pause lets
// a read show (a tty hands out at most 4095 bytes a read) and read on. The
// emulator drops what the line can't take when it is due, as a device
// without flow control loses it.
#include <gtest/gtest.h>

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

}  // namespace
