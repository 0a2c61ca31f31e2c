/*
 * Runs uiacq_main() inside the test process against a fake device and a fake keyboard, and checks
 * what it prints and which device calls it makes. A test scripts the fakes with a failing call, a
 * device count or bytes to receive, calls run(), then compares the captured output and the
 * recorded calls. The fakes keep their state outside the fixture, so they are reset before each
 * test and again before each round of a loop. The fixture works in a temporary folder that holds
 * data/, because the receiver creates its files under ./data/.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "console_texts.h"
#include "fake_device.h"
#include "test_support.h"
#include "driver/uiacq_main.h"

using console_texts::COUNT_1;
using console_texts::PROMPT;
using fake_device::call_id;

namespace {

class program_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_fakes();
        ASSERT_TRUE(std::filesystem::create_directory(dir / "data"));
        cd = std::make_unique<test_support::scoped_chdir>(dir.path());
    }
    void TearDown() override { cd.reset(); }

    // A device that lists 1 and works, and a key press soon after the prompt.
    static void reset_fakes() {
        fake_device::reset();
        fake_device::set_idle_limit(1000);
        fake_keyboard::reset();
        // The press has to come late: wait_for_key() drops keys that are already waiting before it
        // prompts, so an early one would not end the wait.
        fake_keyboard::press_after_idle_tests(3);
    }

    int run() {
        ::testing::internal::CaptureStdout();
        const int result = uiacq_main();
        out = ::testing::internal::GetCapturedStdout();
        return result;
    }

    std::vector<call_id> setup_call_ids() const {
        std::vector<call_id> ids;
        for (const auto &c : fake_device::setup_calls()) ids.push_back(c.id);
        return ids;
    }

    // Polling the status is no step of CHAIN, so one such call among all the recorded ones shows
    // that the receiver was entered.
    bool receiver_ran() const {
        for (const auto &c : fake_device::calls())
            if (c.id == call_id::get_status) return true;
        return false;
    }

    test_support::temp_dir dir;
    std::unique_ptr<test_support::scoped_chdir> cd;
    std::string out;
};

// The order matters: the tests take an index here as the number of calls made before that step,
// and count on listing and opening being 0 and 1.
const std::vector<call_id> CHAIN = {call_id::list_devices,  call_id::open,
                                    call_id::set_baud_rate, call_id::set_usb_parameters,
                                    call_id::set_data_characteristics, call_id::set_timeouts,
                                    call_id::set_bit_mode,  call_id::purge};

const std::string SHORT_PACKAGE_MESSAGES = console_texts::announced(1, 2);

// A failure at each step of the chain: the calls after it and the receiver
// are skipped, FT_Close follows with the handle as it then is, and the run
// still ends at the prompt with 0.
TEST_F(program_test, a_failure_at_any_step_skips_the_rest_and_still_closes) {
    // One round more than CHAIN has steps: the last has no failure and is the only one to reach
    // the receiver.
    for (std::size_t failing = 0; failing <= CHAIN.size(); ++failing) {
        SCOPED_TRACE(failing < CHAIN.size() ? fake_device::call_name(CHAIN[failing]) : "no failure");
        reset_fakes();
        if (failing < CHAIN.size()) fake_device::fail(CHAIN[failing]);
        fake_device::feed({0xF0, 0xFF});

        EXPECT_EQ(run(), 0);

        // The failing call is itself recorded, hence the + 1: with failing = 2 the list is
        // list_devices, open, set_baud_rate, then close. In the round without a failure min()
        // keeps the end at 8 instead of 9.
        std::vector<call_id> expected(CHAIN.begin(), CHAIN.begin() + static_cast<long>(std::min(failing + 1, CHAIN.size())));
        expected.push_back(call_id::close);
        EXPECT_EQ(setup_call_ids(), expected);
        // A failure at 0 skips the open and one at 1 is the open itself, so in both the close gets
        // a null handle.
        const bool opened = failing > 1;
        EXPECT_EQ(fake_device::setup_calls().back().handle, opened ? fake_device::open_handle() : nullptr);
        EXPECT_EQ(receiver_ran(), failing == CHAIN.size());

        std::string expected_out = failing == 0 ? console_texts::NO_DEVICES : COUNT_1;
        if (failing == CHAIN.size()) expected_out += SHORT_PACKAGE_MESSAGES;
        EXPECT_EQ(out, expected_out + PROMPT);
    }
}

TEST_F(program_test, configures_the_link_as_the_device_needs) {
    fake_device::feed({0xF0, 0xFF});
    EXPECT_EQ(run(), 0);
    const auto calls = fake_device::setup_calls();
    // The eight steps of CHAIN and the close; the loop below indexes expected by the same n, so
    // another count must stop the test here.
    ASSERT_EQ(calls.size(), 9u);
    struct expectation {
        call_id id;
        std::uint64_t a, b, c;
    };
    const expectation expected[] = {
        {call_id::list_devices, FT_LIST_NUMBER_ONLY, 0, 0},
        {call_id::open, 0, 0, 0},
        {call_id::set_baud_rate, 950000, 0, 0},
        {call_id::set_usb_parameters, 16384, 16384, 0},
        {call_id::set_data_characteristics, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE},
        {call_id::set_timeouts, 5, 5, 0},
        {call_id::set_bit_mode, 0xFF, 0, 0},
        {call_id::purge, FT_PURGE_RX | FT_PURGE_TX, 0, 0},
        {call_id::close, 0, 0, 0},
    };
    for (std::size_t n = 0; n < calls.size(); ++n) {
        SCOPED_TRACE(fake_device::call_name(expected[n].id));
        EXPECT_EQ(calls[n].id, expected[n].id);
        EXPECT_EQ(calls[n].args[0], expected[n].a);
        EXPECT_EQ(calls[n].args[1], expected[n].b);
        EXPECT_EQ(calls[n].args[2], expected[n].c);
        // Listing and opening come before there is a handle to compare.
        if (n >= 2) {
            EXPECT_EQ(calls[n].handle, fake_device::open_handle());
        }
    }
    // The receiver worked on the same handle.
    for (const auto &c : fake_device::calls()) {
        if (c.id == call_id::get_status || c.id == call_id::read) {
            EXPECT_EQ(c.handle, fake_device::open_handle());
        }
    }
}

// A count of 0 is a successful answer, unlike a failed list_devices: the count line is printed and
// the open is still tried. Its failure skips the rest, leaving only the close with a null handle.
TEST_F(program_test, zero_devices_are_counted_and_the_open_fails_quietly) {
    fake_device::set_device_count(0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out, console_texts::device_count(0) + PROMPT);
    EXPECT_EQ(setup_call_ids(), (std::vector<call_id>{call_id::list_devices, call_id::open, call_id::close}));
    EXPECT_EQ(fake_device::setup_calls().back().handle, nullptr);
}

// The receiver ends with 100 when u00.txt can't be created (its line on
// standard error tells this end from the wrong-length end of the same short
// package); main still closes the device and prompts.
TEST_F(program_test, a_file_failure_in_the_receiver_still_ends_at_the_prompt) {
    // Nested inside the fixture's own change of folder and undone at the end of the test body,
    // before TearDown() undoes the outer one. Relative paths now start in data/, so the check for
    // "data" below looks for data/data.
    test_support::scoped_chdir elsewhere(dir / "data");  // no ./data/ here
    fake_device::feed({0xF0, 0xFF});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, COUNT_1 + SHORT_PACKAGE_MESSAGES + PROMPT);
    EXPECT_EQ(err, "uiacq: cannot create ./data/u00.txt: No such file or directory\n");
    EXPECT_FALSE(test_support::file_exists("data")) << "the program made ./data/";
    EXPECT_EQ(setup_call_ids().back(), call_id::close);
}

}  // namespace
