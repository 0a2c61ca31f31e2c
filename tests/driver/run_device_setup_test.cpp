// A run's device setup: the program's calls, and the stop byte as the event
// character only for a run whose packages go on at once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_device.h"
#include "driver/device_setup.h"

namespace {

using fake_device::call_id;

// Compared as a whole vector, so a call that is missing, repeated or out of order fails the test.
// The purge comes last, and FT_SetChars, when it is made, follows it.
const std::vector<call_id> PROGRAM_SETUP = {call_id::set_baud_rate,  call_id::set_usb_parameters,
                                            call_id::set_data_characteristics, call_id::set_timeouts,
                                            call_id::set_bit_mode, call_id::purge};

std::vector<call_id> ids(const std::vector<fake_device::call> &calls) {
    std::vector<call_id> out;
    for (const auto &c : calls) out.push_back(c.id);
    return out;
}

// A call that fails still counts as made: the fake's log is expected to hold FT_Purge or
// FT_SetChars even in the case where that call returns FT_IO_ERROR.
TEST(run_device_setup, sets_the_stop_byte_as_event_character_only_when_asked_and_names_a_failure) {
    struct setup_case {
        const char *what;
        bool prompt;
        bool fail_set_chars;
        bool fail_purge;
        FT_STATUS status;
        const char *failed_call;
        bool set_chars_called;
    };
    const setup_case cases[] = {
        {"a run that writes files only: the program's calls, nothing more", false, false, false, FT_OK, "", false},
        {"a run with --publish or --http", true, false, false, FT_OK, "", true},
        {"FT_SetChars fails", true, true, false, FT_IO_ERROR, "FT_SetChars", true},
        {"a setup call before it fails: FT_SetChars is not made", true, false, true, FT_IO_ERROR, "FT_Purge",
         false},
    };
    for (const setup_case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_device::reset();
        if (c.fail_set_chars) fake_device::fail(call_id::set_chars, FT_IO_ERROR);
        if (c.fail_purge) fake_device::fail(call_id::purge, FT_IO_ERROR);
        FT_HANDLE handle = nullptr;
        ASSERT_EQ(FT_Open(0, &handle), FT_OK);
        // FT_Open has already been made at this point, so the log is cut here and only the calls
        // of configure_run_device are compared.
        const std::size_t before = fake_device::calls().size();

        // The placeholder differs from every expected name, so a successful setup has to set the
        // name to an empty string and not just leave it untouched.
        const char *failed_call = "?";
        EXPECT_EQ(configure_run_device(handle, c.prompt, &failed_call), c.status);
        EXPECT_STREQ(failed_call, c.failed_call);

        const std::vector<fake_device::call> &all = fake_device::calls();
        const std::vector<fake_device::call> made(all.begin() + static_cast<long>(before), all.end());
        std::vector<call_id> expected = PROGRAM_SETUP;
        if (c.set_chars_called) expected.push_back(call_id::set_chars);
        EXPECT_EQ(ids(made), expected);
        // FT_SetChars is the last expected call in these cases, which is why its arguments are
        // read from the back of the list.
        if (c.set_chars_called) {
            EXPECT_EQ(made.back().handle, handle);
            EXPECT_EQ(made.back().args[0], 0xFFu);  // the stop byte
            EXPECT_EQ(made.back().args[1], 1u);     // enabled
            EXPECT_EQ(made.back().args[2], 0u);     // no error character
        }
        FT_Close(handle);
    }
}

}  // namespace
