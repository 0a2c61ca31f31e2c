/*
 * Builds the JSON header of a published package in two parts: the run's fields as one escaped
 * string, and the package's numbers formatted around it into the caller's buffer. The run's string
 * goes in unchanged, just before the closing brace.
 */
#include "output/publish_header.h"

#include <cinttypes>
#include <cstdio>


std::string publish_run_fields(const publish_run_facts &facts) {
    return "\"run\":" + json_string(facts.run) + ",\"device\":" + json_string(facts.device) +
           ",\"run_start_ns\":" + std::to_string(facts.start_ns) + ",\"program\":" + json_string(facts.program) +
           ",\"device_port\":" + json_string(facts.device_port) +
           ",\"device_serial\":" + json_string(facts.device_serial) +
           ",\"baud_rate\":" + std::to_string(facts.baud_rate);
}

std::size_t format_publish_header(char *text, std::size_t size, std::uint64_t seq, const package_facts &facts,
                                  const std::string &run_fields) {
    const int length = std::snprintf(
        text, size,
        "{\"seq\":%" PRIu64 ",\"number\":%" PRId32 ",\"status\":\"%s\",\"start_ns\":%" PRId64 ",\"stop_ns\":%" PRId64
        ",\"bytes\":%" PRIu32 ",\"skipped\":%" PRIu64 ",\"malformed\":%" PRIu32 ",%s}",
        seq, facts.number, facts.status == package_status::written ? "written" : "wrong_length", facts.start_ns,
        facts.stop_ns, facts.bytes, facts.skipped, facts.malformed, run_fields.c_str());
    if (length < 0) return 0;
    // snprintf returns the length the whole text needs, even when it was cut: with size 400 and a
    // needed 450, the result is 399, the characters really in the buffer.
    return static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : size - 1;
}
