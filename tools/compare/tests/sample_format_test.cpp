// The strict reading of uiacq's line formats and file names.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "data_dir.h"
#include "sample_file.h"

namespace {

// Each text is parsed in one named format. Acceptance is compared for every case, the value only
// where a number is due. The pairs at the limits matter most: "-2147483648" must pass and
// "2147483648" must fail, so a parser that wraps or clamps shows up here.
TEST(sample_line, accepts_exactly_what_the_program_writes) {
    struct line_case {
        const char *line;  // line end removed
        line_format format;
        std::optional<std::int32_t> value;  // nullopt: rejected
    };
    const line_case cases[] = {
        {"0 ", line_format::direct, 0},
        {"-5 ", line_format::direct, -5},
        {"2147483647 ", line_format::direct, 2147483647},
        {"-2147483648 ", line_format::direct, INT32_MIN},
        {"0", line_format::old, 0},
        {"-2147483648", line_format::old, INT32_MIN},
        {"123456784", line_format::old, 123456784},
        // the direct line's space is part of its format, and the old line has none
        {"5", line_format::direct, std::nullopt},
        {"5  ", line_format::direct, std::nullopt},
        {"5 ", line_format::old, std::nullopt},
        {" 5", line_format::old, std::nullopt},
        // not as "%d" writes a number
        {"", line_format::old, std::nullopt},
        {" ", line_format::direct, std::nullopt},
        {"+5", line_format::old, std::nullopt},
        {"05", line_format::old, std::nullopt},
        {"-05 ", line_format::direct, std::nullopt},
        {"-0", line_format::old, std::nullopt},
        {"-", line_format::old, std::nullopt},
        {"0x10", line_format::old, std::nullopt},
        {"5.0", line_format::old, std::nullopt},
        {"5\t", line_format::direct, std::nullopt},
        {"5\r", line_format::old, std::nullopt},
        // beyond 32 bits
        {"2147483648", line_format::old, std::nullopt},
        {"-2147483649 ", line_format::direct, std::nullopt},
        {"99999999999999999999", line_format::old, std::nullopt},
    };
    for (const line_case &c : cases) {
        // No case expects 12345, so a parser that returns true without storing a value fails the
        // comparison below.
        std::int32_t value = 12345;
        const bool parsed = parse_sample_line(c.line, c.format, value);
        EXPECT_EQ(parsed, c.value.has_value())
            << '"' << c.line << "\" as " << (c.format == line_format::direct ? "direct" : "old");
        // EXPECT_EQ does not stop the test, so this guard keeps an empty optional from being read
        // after a mismatch.
        if (parsed && c.value) {
            EXPECT_EQ(value, *c.value) << c.line;
        }
    }
}

// Checks both directions, since a name must lead back to the number, channel and old flag it was
// formed from.
TEST(data_file_name, round_trips_the_names_the_program_forms) {
    struct name_case {
        int number;
        int channel;
        bool old;
        const char *name;
    };
    // Numbers have at least two digits and grow as needed: 7 gives "07", 1234 stays "1234".
    // Channel 0 is u, channel 1 is i.
    const name_case cases[] = {
        {0, 0, false, "u00.txt"},    {7, 1, false, "i07.txt"},         {99, 0, true, "u99_old.txt"},
        {100, 1, true, "i100_old.txt"}, {1234, 0, false, "u1234.txt"},
    };
    for (const name_case &c : cases) {
        EXPECT_EQ(data_file_name(c.number, c.channel, c.old), c.name);
        // All three start out different from the expected values, so an output the parser leaves
        // unset is noticed.
        int number = -1, channel = -1;
        bool old = !c.old;
        ASSERT_TRUE(parse_data_file_name(c.name, number, channel, old)) << c.name;
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(channel, c.channel);
        EXPECT_EQ(old, c.old);
    }
    // One number has one spelling: "u7.txt" lacks its padding and "u007.txt" has a zero too many.
    for (const char *other : {"u7.txt", "u007.txt", "u-1.txt", "x00.txt", "U00.txt", "u00.txt.bak",
                              "u00_new.txt", "u00old.txt", "u_old.txt", "u.txt", "u00", "",
                              "u99999999999.txt", "u 1.txt"}) {
        int number = 0, channel = 0;
        bool old = false;
        EXPECT_FALSE(parse_data_file_name(other, number, channel, old)) << other;
    }
}

}  // namespace
