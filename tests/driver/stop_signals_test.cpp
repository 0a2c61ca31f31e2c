// The signals that end a run: the first is noted and the run goes on to
// end in order; a second one, whichever it is, ends the program at once.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "driver/stop_signals.h"

namespace {

struct signal_pair {
    const char *name;
    int first, second;
};
void PrintTo(const signal_pair &p, std::ostream *os) { *os << p.name; }

class stop_signals : public ::testing::TestWithParam<signal_pair> {};

TEST_P(stop_signals, the_first_is_noted_and_a_second_ends_the_program) {
    const signal_pair &p = GetParam();
    // Forked, not run again from the start: under an emulator (qemu-user) the
    // program can't be started again by its own path. The test has no threads.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const std::atomic<int> &note = catch_stop_signals();
            std::raise(p.first);
            if (note.load() != p.first) _exit(1);
            std::raise(p.second);
            _exit(0);  // not reached: the second signal ends the program
        },
        ::testing::KilledBySignal(p.second), "");
}

INSTANTIATE_TEST_SUITE_P(pairs, stop_signals,
                         ::testing::Values(signal_pair{"sigint_then_sigterm", SIGINT, SIGTERM},
                                           signal_pair{"sigterm_then_sighup", SIGTERM, SIGHUP},
                                           signal_pair{"sighup_then_sigint", SIGHUP, SIGINT},
                                           signal_pair{"sigint_twice", SIGINT, SIGINT}),
                         [](const auto &info) { return std::string(info.param.name); });

// In an HDF5 run SIGHUP only asks for a new part: it is counted, never
// noted as the end, and never ends the program, before a stop signal or
// after it; a second stop signal still does.
TEST(stop_signals_hangup, counts_new_parts_and_never_ends_the_program) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const std::atomic<int> &note = catch_stop_signals();
            catch_hangup_as_new_part();
            const std::atomic<std::uint32_t> &parts = new_part_requests();
            std::raise(SIGHUP);
            std::raise(SIGHUP);
            if (note.load() != 0 || parts.load() != 2) _exit(1);
            std::raise(SIGTERM);
            std::raise(SIGHUP);
            if (note.load() != SIGTERM || parts.load() != 3) _exit(2);
            std::raise(SIGINT);
            _exit(0);  // not reached
        },
        ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
