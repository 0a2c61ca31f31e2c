// run.json: what a run was, in its output folder beside its data. Created
// when the run starts, with what is known then; at its end replaced whole by
// the same with how it ended. The replacement is written under a temporary
// name (RUN_JSON_TEMP_NAME) and renamed over run.json through the run's
// folder, so a reader always finds one whole document, the start's or the
// end's. Both files are created exclusively through the folder.
//
// Every string is escaped as JSON asks (", \ and the control bytes); a byte
// that is not part of valid UTF-8 is written as the character of its value
// (\u00XX), so the document is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "output/run_folder.h"

constexpr const char *RUN_JSON_NAME = "run.json";
constexpr const char *RUN_JSON_TEMP_NAME = "run.json.new";

// The system clock's state as ntp_adjtime tells it; unknown where it can't
// be asked (Windows).
struct clock_state {
    bool known = false;
    bool synchronised = false;
    std::int64_t estimated_error_us = 0;
    std::int64_t maximum_error_us = 0;
};
clock_state read_clock_state();
// This machine's name; empty when it can't be told.
std::string host_name();

struct run_start_facts {
    std::string program;        // "uiacq"
    std::string version;        // "0.1.0"
    std::string device_port;    // empty when not known; a replay's file
    std::string device_serial;  // empty when not known
    std::int64_t started_ns = 0;  // ns since 1970 UTC
    std::string host;
    std::vector<std::string> options;  // the command line after the program's name, as given
    std::vector<std::pair<std::string, std::string>> meta;
    clock_state clock;
};

struct run_end_facts {
    std::int64_t ended_ns = 0;
    const char *how = "";  // "as asked", "signal", "failed output" or "device"
    int signal = 0;        // the signal's number, when how is "signal"
    int exit_status = 0;
    std::uint64_t written = 0, rejected = 0, skipped = 0;
    bool dropped = false;
    bool lost_known = false;  // whether bytes_lost is known
    std::uint64_t bytes_lost = 0;
};

// The document: the start's fields, and the end's when end is given.
std::string run_json_text(const run_start_facts &start, const run_end_facts *end);

// Creates run.json in folder with the start's fields. False, with errno's
// value in *error, when it can't be created or written whole.
bool create_run_json(const run_folder &folder, const run_start_facts &start, int *error);
// Replaces run.json with the document that has the end too. False, with
// errno's value in *error, when it can't (run.json stays as it was).
bool finish_run_json(const run_folder &folder, const run_start_facts &start, const run_end_facts &end, int *error);
