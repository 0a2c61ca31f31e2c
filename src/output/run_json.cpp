/*
 * Gathers facts about the machine and writes a run's JSON document. One function builds the text
 * for both the start and the end, so the start's fields come out the same in each. The start's
 * text is created directly under its final name; the end's goes to a temporary file that is then
 * renamed over the first. Both pass through one helper that leaves no partial file behind when a
 * write fails.
 */
#include "output/run_json.h"

#include "output/json_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "output/index_output.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/timex.h>
#include <unistd.h>
#endif

clock_state read_clock_state() {
    clock_state state;
#if !defined(_WIN32)
    timex tx{};
    tx.modes = 0;  // only asks
    const int result = ::ntp_adjtime(&tx);
    // The state returned here still has its defaults, so known is false and the document gets
    // nulls.
    if (result == -1) return state;
    state.known = true;
    // Both signs must agree: the call's result isn't TIME_ERROR and the kernel's unsynchronised
    // flag is clear.
    state.synchronised = result != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
    state.estimated_error_us = tx.esterror;
    state.maximum_error_us = tx.maxerror;
#endif
    return state;
}

std::string host_name() {
#if defined(_WIN32)
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Going in, size is the buffer's room; on success it comes back as the name's length without
    // the terminator.
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) != 0 ? std::string(name, size) : std::string();
#else
    char name[256] = {};
    // The last byte is kept out of the call and stays zero, so a name that was cut still ends.
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
#endif
}

namespace {


// json_value goes in as it is, so it must already be valid JSON; only the name is escaped here.
// The last field must be marked, as JSON allows no comma after it.
void add_field(std::string &out, const char *name, const std::string &json_value, bool last = false) {
    out += "  ";
    out += json_string(name);
    out += ": ";
    out += json_value;
    out += last ? "\n" : ",\n";
}

std::string utc_text(std::int64_t ns) {
    char text[UTC_TEXT_SIZE];
    format_utc(ns, text);
    return json_string(text);
}

std::string number(std::uint64_t n) { return std::to_string(n); }

// Writes text into a new file name in folder, whole; false with the
// reason in *error (the file is then removed).
bool write_new_file(const run_folder &folder, const char *name, const std::string &text, int *error) {
    std::FILE *const file = folder.create_file(name, error);
    if (file == nullptr) return false;
    // Cleared so that an old errno isn't taken for the reason of a failure; if a failing call sets
    // none, EIO is reported.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    // Saved before fclose, which may change errno and has to run even after a failed write.
    const int write_error = errno != 0 ? errno : EIO;
    // A failed close counts as a failed write, since some systems report a write error only then.
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return true;
    *error = written ? (errno != 0 ? errno : EIO) : write_error;
    // Removing the partial file also frees the name: creation is exclusive, so a later attempt
    // would otherwise fail with EEXIST.
    folder.remove_file(name);
    return false;
}

}  // namespace


std::string run_json_text(const run_start_facts &start, const run_end_facts *end) {
    std::string out = "{\n";
    add_field(out, "program", json_string(start.program));
    add_field(out, "version", json_string(start.version));
    add_field(out, "device",
              "{\"port\": " + json_string(start.device_port) + ", \"serial\": " + json_string(start.device_serial) + "}");
    add_field(out, "started_utc", utc_text(start.started_ns));
    add_field(out, "host", json_string(start.host));
    std::string options = "[";
    // The separator goes before every element but the first: two options a and b give ["a", "b"],
    // and none gives [].
    for (std::size_t k = 0; k < start.options.size(); ++k) options += (k == 0 ? "" : ", ") + json_string(start.options[k]);
    add_field(out, "options", options + "]");
    std::string meta = "{";
    for (std::size_t k = 0; k < start.meta.size(); ++k)
        meta += (k == 0 ? "" : ", ") + json_string(start.meta[k].first) + ": " + json_string(start.meta[k].second);
    add_field(out, "meta", meta + "}");
    const clock_state &c = start.clock;
    add_field(out, "clock",
              c.known ? "{\"from\": \"ntp_adjtime\", \"synchronised\": " + std::string(c.synchronised ? "true" : "false") +
                            ", \"estimated_error_us\": " + std::to_string(c.estimated_error_us) +
                            ", \"maximum_error_us\": " + std::to_string(c.maximum_error_us) + "}"
                      : std::string("{\"from\": \"unknown\", \"synchronised\": null, \"estimated_error_us\": null, "
                                    "\"maximum_error_us\": null}"),
              end == nullptr);
    if (end != nullptr) {
        add_field(out, "ended_utc", utc_text(end->ended_ns));
        add_field(out, "end", json_string(end->how));
        // Signal 0 stands for no signal and is written as null.
        add_field(out, "signal", end->signal != 0 ? std::to_string(end->signal) : "null");
        add_field(out, "exit_status", std::to_string(end->exit_status));
        add_field(out, "summary",
                  "{\"written\": " + number(end->written) + ", \"rejected\": " + number(end->rejected) +
                      ", \"dropped\": " + number(end->dropped ? 1 : 0) + ", \"skipped_bytes\": " + number(end->skipped) +
                      ", \"bytes_lost\": " + (end->lost_known ? number(end->bytes_lost) : std::string("null")) + "}",
                  true);
    }
    return out + "}\n";
}

bool create_run_json(const run_folder &folder, const run_start_facts &start, int *error) {
    return write_new_file(folder, RUN_JSON_NAME, run_json_text(start, nullptr), error);
}

bool finish_run_json(const run_folder &folder, const run_start_facts &start, const run_end_facts &end, int *error) {
    // A failure here, a leftover temporary file included, happens before run.json is touched.
    if (!write_new_file(folder, RUN_JSON_TEMP_NAME, run_json_text(start, &end), error)) return false;
    if (folder.replace_file(RUN_JSON_TEMP_NAME, RUN_JSON_NAME, error)) return true;
    folder.remove_file(RUN_JSON_TEMP_NAME);
    return false;
}
