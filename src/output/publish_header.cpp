#include "output/publish_header.h"

#include <cinttypes>
#include <cstdio>

std::string json_string(const std::string &text) {
    std::string out = "\"";
    const auto *const bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    for (std::size_t k = 0; k < size;) {
        const unsigned char c = bytes[k];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++k;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++k;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++k;
        } else {
            // A whole UTF-8 sequence passes as it is.
            const std::size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            bool whole = length != 0 && k + length <= size && !(c == 0xC0 || c == 0xC1);
            for (std::size_t n = 1; whole && n < length; ++n) whole = (bytes[k + n] & 0xC0) == 0x80;
            if (whole) {
                out.append(text, k, length);
                k += length;
            } else {
                out += "\xEF\xBF\xBD";
                ++k;
            }
        }
    }
    out += '"';
    return out;
}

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
        ",\"bytes\":%" PRIu32 ",\"skipped\":%" PRIu64 ",%s}",
        seq, facts.number, facts.status == package_status::written ? "written" : "wrong_length", facts.start_ns,
        facts.stop_ns, facts.bytes, facts.skipped, run_fields.c_str());
    if (length < 0) return 0;
    return static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : size - 1;
}
