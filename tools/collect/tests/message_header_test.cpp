// The first frame of a published message: written by the publisher's
// formatter, read back by the collector's reader. Texts from devices and
// paths come through whole (or, where they are no UTF-8, with U+FFFD), and a
// frame the reader can't take is refused with what is wrong.
#include <gtest/gtest.h>

#include <limits>

#include "message_header.h"
#include "output/publish_header.h"

namespace {

// Sends the facts through publish_run_fields, format_publish_header and parse_message_header in
// turn, so the tests below compare what went in with what came out. A failed parse marks the test
// failed but still returns the header, since gtest's ASSERT macros can't be used in a function
// that returns a value.
message_header round_trip(const publish_run_facts &run, const package_facts &facts, std::uint64_t seq) {
    const std::string fields = publish_run_fields(run);
    std::vector<char> text(fields.size() + PUBLISH_PACKAGE_FIELDS_SIZE);
    const std::size_t size = format_publish_header(text.data(), text.size(), seq, facts, fields);
    message_header header;
    std::string error;
    EXPECT_TRUE(parse_message_header(text.data(), size, &header, &error)) << error << std::string(text.data(), size);
    return header;
}

// Each case gives the text, the JSON literal with its quotes, and the text as read back. The last
// two differ from the first only by escaping, except where bytes are no UTF-8: each such byte
// becomes one U+FFFD, so the two bytes of the cut sequence come back as two.
TEST(publish_header, texts_are_escaped_and_come_back_whole) {
    const struct {
        // A std::string rather than a char pointer, because one case holds a NUL and needs its
        // explicit length of 14 to keep the "!" after it.
        std::string text;
        std::string json;
        std::string back;
    } cases[] = {
        {"/dev/ttyUSB0", "\"/dev/ttyUSB0\"", "/dev/ttyUSB0"},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {std::string("tab\there\nnul\0!", 14), "\"tab\\there\\nnul\\u0000!\"",
         std::string("tab\there\nnul\0!", 14)},
        {"M\xC3\xBCnchen \xE2\x82\xAC \xF0\x9F\x98\x80", "\"M\xC3\xBCnchen \xE2\x82\xAC \xF0\x9F\x98\x80\"",
         "M\xC3\xBCnchen \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // Not UTF-8: a stray byte, a cut sequence, an overlong lead byte.
        {"x\xFFy", "\"x\xEF\xBF\xBDy\"", "x\xEF\xBF\xBDy"},
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\"", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // Checked apart from the round trip, where a writer and a reader wrong in the same way
        // would still agree.
        EXPECT_EQ(json_string(c.text), c.json);
        publish_run_facts run;
        // Puts the text behind a plain prefix too, so that it is tried both alone and inside a
        // longer string.
        run.run = "2026-12-15T17:40:12.123456Z " + c.text;
        run.device = c.text;
        run.device_serial = c.text;
        const message_header header = round_trip(run, package_facts{}, 0);
        EXPECT_EQ(header.device, c.back);
        EXPECT_EQ(header.device_serial, c.back);
        EXPECT_EQ(header.run, "2026-12-15T17:40:12.123456Z " + c.back);
    }
}

// Values this large do not survive a detour through double, which is exact for every integer only
// up to 2^53: 18446744073709551615 would come out as 18446744073709551616.
TEST(publish_header, numbers_at_their_limits_come_back) {
    package_facts facts;
    facts.number = std::numeric_limits<std::int32_t>::max();
    facts.start_ns = std::numeric_limits<std::int64_t>::min();
    facts.stop_ns = std::numeric_limits<std::int64_t>::max();
    facts.bytes = std::numeric_limits<std::uint32_t>::max();
    facts.skipped = std::numeric_limits<std::uint64_t>::max();
    facts.status = package_status::wrong_length;
    publish_run_facts run;
    // A negative start still counts as sent: has_run_start must be true for it below.
    run.start_ns = -1;
    run.baud_rate = 950000;
    run.program = "uiacq 0.1.0";
    const message_header header = round_trip(run, facts, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(header.seq, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(header.facts.number, facts.number);
    EXPECT_EQ(header.facts.start_ns, facts.start_ns);
    EXPECT_EQ(header.facts.stop_ns, facts.stop_ns);
    EXPECT_EQ(header.facts.bytes, facts.bytes);
    EXPECT_EQ(header.facts.skipped, facts.skipped);
    EXPECT_EQ(header.facts.status, package_status::wrong_length);
    EXPECT_TRUE(header.has_run_start);
    EXPECT_EQ(header.run_start_ns, -1);
    EXPECT_EQ(header.baud_rate, 950000u);
    EXPECT_EQ(header.program, "uiacq 0.1.0");
}

TEST(message_header, frames_it_takes_and_frames_it_refuses) {
    // Has neither braces nor seq, so that each case can put its own seq in front and more fields
    // behind. Keep run last: the "no run" case cuts the string at ,"run" and would drop whatever
    // followed. Cases that append a second number, status or run expect the repeated field to be
    // checked as well. The limits are passed by one: 2147483648 for number, 2^64 for seq.
    const std::string fields =
        R"("number":3,"status":"written","start_ns":1,"stop_ns":2,"bytes":24002,"skipped":0,"run":"r")";
    const struct {
        std::string text;
        const char *error;  // null: taken
    } cases[] = {
        {"{\"seq\":7," + fields + "}", nullptr},
        // Fields of another publisher's, of any kind, are passed over.
        {"{\"seq\":7," + fields + R"(,"extra":{"a":[1,2.5e3,true,null,"\u00e9"]},"n":-0.5})", nullptr},
        {" {\n\"seq\" : 7 , " + fields + " }\n", nullptr},
        {"{" + fields + "}", "no seq"},
        {"{\"seq\":7," + fields.substr(0, fields.find(",\"run\"")) + "}", "no run"},
        {"{\"seq\":-7," + fields + "}", "a count out of range"},
        {"{\"seq\":7.5," + fields + "}", "a whole number is expected"},
        {"{\"seq\":18446744073709551616," + fields + "}", "a number too large"},
        {"{\"seq\":7," + fields + ",\"number\":2147483648}", "a package number out of range"},
        {"{\"seq\":7," + fields + ",\"status\":\"lost\"}", "a status that is neither written nor wrong_length"},
        {"{\"seq\":7," + fields + "} trailing", "more after the object"},
        {"{\"seq\":7," + fields, "a bad object"},
        {"[1]", "no JSON object"},
        {"{\"seq\":7," + fields + ",\"run\":\"\\ud800\"}", "a lone surrogate"},
        {"", "no JSON object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // New for each case, so that no value read from an earlier frame can satisfy the checks.
        message_header header;
        std::string error;
        const bool taken = parse_message_header(c.text.data(), c.text.size(), &header, &error);
        EXPECT_EQ(taken, c.error == nullptr) << error;
        // The branch also keeps a null c.error out of the string comparison, which compares the
        // whole text, so a reworded message in the reader has to be changed here too.
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
        } else {
            // Every accepted case is held to these same values, so a new one must keep seq 7 and
            // the shared fields.
            EXPECT_EQ(header.seq, 7u);
            EXPECT_EQ(header.facts.number, 3);
            EXPECT_EQ(header.run, "r");
        }
    }
}

}  // namespace
