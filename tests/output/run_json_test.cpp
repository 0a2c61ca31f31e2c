// run.json: its strings escaped whatever they hold, its fields, and its
// replacement at the run's end through the folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "output/run_folder.h"
#include "output/run_json.h"

#include "output/json_text.h"
#include "test_support.h"

namespace {

TEST(run_json, strings_are_escaped_into_valid_json_whatever_bytes_they_hold) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"plain /dev/ttyUSB0", "\"plain /dev/ttyUSB0\""},
        {"a \"quoted\" \\ back", "\"a \\\"quoted\\\" \\\\ back\""},
        {"line\nfeed\ttab\rcr", "\"line\\nfeed\\ttab\\rcr\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        // Valid UTF-8 stays as it is: two, three and four bytes.
        {"D\xc3\xad" "az \xe2\x82\xac \xf0\x9f\x98\x80", "\"D\xc3\xad" "az \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Bytes that are no UTF-8: a lone continuation, a cut-off sequence,
        // an overlong form, a surrogate.
        {"\x80", "\"\xEF\xBF\xBD\""},
        {"\xe2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto &c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

// The same facts for each test here. The quote in note=x"y must come out escaped both in options
// and in meta, and the empty value of bench.no-3 must be written as an empty string, not left out.
// The start's fraction of a second is 011261622 ns, which the text cuts to .011261.
run_start_facts some_start() {
    run_start_facts start;
    start.program = "uiacq";
    start.version = "9.8.7";
    start.device_port = "/dev/ttyUSB3";
    start.device_serial = "A1B2C3D4";
    start.started_ns = 1797364156011261622;
    start.host = "bench";
    start.options = {"--meta", "note=x\"y", "--packages", "2"};
    start.meta = {{"note", "x\"y"}, {"bench.no-3", ""}};
    start.clock = clock_state{true, true, 21, 400};
    return start;
}

// A null end gives the text of a run still going, closed as valid JSON; with an end the same
// fields come first. The texts are compared byte for byte, so a change in field order, spacing or
// indentation fails here.
TEST(run_json, the_start_has_the_runs_facts_and_the_end_adds_how_it_ended) {
    const std::string start_text = run_json_text(some_start(), nullptr);
    EXPECT_EQ(start_text, "{\n"
                          "  \"program\": \"uiacq\",\n"
                          "  \"version\": \"9.8.7\",\n"
                          "  \"device\": {\"port\": \"/dev/ttyUSB3\", \"serial\": \"A1B2C3D4\"},\n"
                          "  \"started_utc\": \"2026-12-15T19:49:16.011261Z\",\n"
                          "  \"host\": \"bench\",\n"
                          "  \"options\": [\"--meta\", \"note=x\\\"y\", \"--packages\", \"2\"],\n"
                          "  \"meta\": {\"note\": \"x\\\"y\", \"bench.no-3\": \"\"},\n"
                          "  \"clock\": {\"from\": \"ntp_adjtime\", \"synchronised\": true, \"estimated_error_us\": 21, "
                          "\"maximum_error_us\": 400}\n"
                          "}\n");
    // Ten seconds after the start in nanoseconds, so ended_utc is 19:49:26 against 19:49:16.
    run_end_facts end;
    end.ended_ns = 1797364166011261622;
    end.how = "signal";
    end.signal = 15;
    end.exit_status = 143;
    end.written = 7;
    end.rejected = 1;
    end.skipped = 3;
    end.dropped = true;
    // The flag dropped comes out as the number 1, and bytes_lost, which is not set here, as null
    // rather than 0.
    const std::string end_text = run_json_text(some_start(), &end);
    // The start's fields as they were, then the end's.
    const std::string start_fields = start_text.substr(0, start_text.size() - 3);
    // start_fields is the start's text without its last three characters, newline, brace and
    // newline, so the end's part has to begin with the comma that continues the object.
    EXPECT_EQ(end_text.substr(0, start_fields.size()), start_fields);
    EXPECT_EQ(end_text.substr(start_fields.size()),
              ",\n"
              "  \"ended_utc\": \"2026-12-15T19:49:26.011261Z\",\n"
              "  \"end\": \"signal\",\n"
              "  \"signal\": 15,\n"
              "  \"exit_status\": 143,\n"
              "  \"summary\": {\"written\": 7, \"rejected\": 1, \"dropped\": 1, \"skipped_bytes\": 3, \"bytes_lost\": null}\n"
              "}\n");
    // A default clock_state means nothing is known of the clock: its fields must be null, as false
    // or 0 would read as measured values.
    run_start_facts unknown = some_start();
    unknown.clock = clock_state{};
    EXPECT_NE(run_json_text(unknown, nullptr)
                  .find("\"clock\": {\"from\": \"unknown\", \"synchronised\": null, \"estimated_error_us\": null, "
                        "\"maximum_error_us\": null}"),
              std::string::npos);
}

TEST(run_json, the_end_replaces_the_start_whole_and_a_taken_name_leaves_it_as_it_was) {
    test_support::temp_dir dir;
    run_folder folder;
    int error = 0;
    ASSERT_TRUE(folder.open(dir.path(), false, &error));
    const run_start_facts start = some_start();
    ASSERT_TRUE(create_run_json(folder, start, &error));
    EXPECT_EQ(test_support::read_file(dir / "run.json"), run_json_text(start, nullptr));
    // Never over an existing run.json.
    EXPECT_FALSE(create_run_json(folder, start, &error));
    // The cause comes back through error, so a caller can tell a taken name from other failures.
    EXPECT_EQ(error, EEXIST);

    run_end_facts end;
    end.how = "as asked";
    // The temporary name is created new too: something there already (a
    // link planted in the folder) fails the end, and run.json stays.
    test_support::write_file(dir / RUN_JSON_TEMP_NAME, "planted");
    // The end is written under the temporary name first, so a failure there happens before
    // run.json is touched: it still holds the start's text, and the file in the way is neither
    // overwritten nor removed.
    EXPECT_FALSE(finish_run_json(folder, start, end, &error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(test_support::read_file(dir / "run.json"), run_json_text(start, nullptr));
    EXPECT_EQ(test_support::read_file(dir / RUN_JSON_TEMP_NAME), "planted");
    // With the name free again the same call succeeds: the failed attempt left nothing behind that
    // blocks another.
    ASSERT_TRUE(folder.remove_file(RUN_JSON_TEMP_NAME));

    ASSERT_TRUE(finish_run_json(folder, start, end, &error));
    EXPECT_EQ(test_support::read_file(dir / "run.json"), run_json_text(start, &end));
    EXPECT_FALSE(test_support::file_exists(dir / RUN_JSON_TEMP_NAME));
}

}  // namespace
