/*
 * Checks wait_for_key() through the fake keyboard's record of events, each a key test or a read
 * with the standard output position at that moment. Comparing those positions with the prompt's
 * place shows whether keys were dropped before it and awaited after it.
 */
#include <gtest/gtest.h>
#include <string>

#include "console_texts.h"
#include "fake_device.h"
#include "driver/uiacq_main.h"

using console_texts::PROMPT;

namespace {

#ifdef _WIN32
constexpr long NEWLINE_EXTRA = 1;  // a newline goes out to a file as CR LF
#else
constexpr long NEWLINE_EXTRA = 0;
#endif

struct captured {
    long prompt_at;  // standard output position before the prompt
    std::string out;
};

captured run_wait() {
    ::testing::internal::CaptureStdout();
    std::fflush(stdout);
    // Taken after the capture has begun, since the capture sends standard output to a file, where
    // a position has a meaning.
    const long before = std::ftell(stdout);
    wait_for_key();
    return {before, ::testing::internal::GetCapturedStdout()};
}

TEST(wait_for_key, drops_earlier_key_presses_then_waits_for_a_new_one_and_leaves_it) {
    fake_keyboard::reset();
    fake_keyboard::press_now(3);
    fake_keyboard::press_after_idle_tests(5);
    const captured c = run_wait();
    EXPECT_EQ(c.out, PROMPT);

    const auto &events = fake_keyboard::events();
    // From position 0 and a prompt of N characters, the last key test must be seen at N, or at N +
    // 1 where the newline takes two bytes.
    const long after_prompt = c.prompt_at + static_cast<long>(PROMPT.size()) + NEWLINE_EXTRA;
    int reads = 0;
    for (const auto &e : events) {
        if (e.is_read) {
            ++reads;
            EXPECT_EQ(e.stdout_position, c.prompt_at) << "keys are dropped before the prompt";
        }
    }
    EXPECT_EQ(reads, 3) << "the three early key presses, and not the late one";
    ASSERT_FALSE(events.empty());
    EXPECT_FALSE(events.back().is_read) << "the key press that ends the wait stays unread";
    EXPECT_EQ(events.back().result, 1);
    EXPECT_EQ(events.back().stdout_position, after_prompt);
}

// No later key press is scripted, so the wait can end only by noticing the end of input.
TEST(wait_for_key, end_of_input_ends_the_drain_and_the_wait) {
    fake_keyboard::reset();
    fake_keyboard::press_now(2);
    fake_keyboard::end_input();
    const captured c = run_wait();
    EXPECT_EQ(c.out, PROMPT);
    int reads = 0;
    for (const auto &e : fake_keyboard::events()) reads += e.is_read ? 1 : 0;
    EXPECT_EQ(reads, 3) << "two keys, then the end of input, which stops the drain";
}

}  // namespace
