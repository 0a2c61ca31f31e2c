// The lines of samples: every value as "%d" writes it, and the end of the
// buffer, where a line that would not fit is dropped whole.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoding/sample_lines.h"

namespace {

std::string printf_line(std::int32_t value, const char *ending) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId32 "%s", value, ending);
    return text;
}

// Both sides of every change in the number of digits, the extremes, and
// random values of every length.
std::vector<std::int32_t> values() {
    std::vector<std::int32_t> v = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MAX - 1};
    for (std::int64_t p = 10; p <= INT32_MAX; p *= 10) {
        for (std::int64_t x : {p - 1, p, p + 1, p + 9, p * 2 - 1}) {
            if (x > INT32_MAX) continue;
            v.push_back(static_cast<std::int32_t>(x));
            v.push_back(static_cast<std::int32_t>(-x));
        }
    }
    std::mt19937 rng(99);
    for (int n = 0; n < 200000; ++n) {
        const auto x = static_cast<std::int32_t>(rng());
        v.push_back(x >> (n % 32));  // every length about as often
    }
    return v;
}

}  // namespace

// A buffer's worth of lines, line after line, with both endings.
TEST(sample_lines, every_line_is_what_printf_writes) {
    const std::vector<std::int32_t> all = values();
    auto lines = std::make_unique<sample_lines>();
    for (const char *ending : {"\n", " \n"}) {
        for (std::size_t first = 0; first < all.size(); first += SAMPLE_COUNT) {
            lines->size = 0;
            std::string want;
            for (std::size_t n = first; n < all.size() && n < first + SAMPLE_COUNT; ++n) {
                if (ending[0] == '\n') {
                    append_sample_line(*lines, all[n], "\n");
                } else {
                    append_sample_line(*lines, all[n], " \n");
                }
                want += printf_line(all[n], ending);
            }
            ASSERT_EQ(std::string(lines->text, lines->size), want) << "lines from value " << first;
        }
    }
}

// With room for fewer characters than the line takes, the line is left out
// (the lines before it are all the buffer holds); a line that just fits goes
// in.
TEST(sample_lines, a_line_that_does_not_fit_is_dropped_whole) {
    struct fit_case {
        std::int32_t value;
        std::size_t room;  // characters left in the buffer
        bool fits;
    };
    const fit_case cases[] = {
        {INT32_MIN, 13, true},  {INT32_MIN, 12, false}, {7, 3, true},       {7, 2, false},  {7, 0, false},
        {-42, 5, true},         {-42, 4, false},        {123456, 8, true},  {123456, 7, false},
    };
    auto lines = std::make_unique<sample_lines>();
    for (const fit_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " with room for " + std::to_string(c.room));
        const std::size_t start = sizeof lines->text - c.room;
        lines->size = start;
        append_sample_line(*lines, c.value, " \n");
        if (c.fits) {
            ASSERT_EQ(lines->size, start + printf_line(c.value, " \n").size());
            EXPECT_EQ(std::string(lines->text + start, lines->size - start), printf_line(c.value, " \n"));
        } else {
            EXPECT_EQ(lines->size, start);
        }
    }
}
