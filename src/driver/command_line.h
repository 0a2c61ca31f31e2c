// The command line of uiacq. Without arguments the program acquires as it
// always did: device 0, ./data/, until a package of the wrong length, then a
// key wait. --help, --version and --list tell something and end the program
// at once. Any of the run options makes it an unattended run (see
// run_options).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class uiacq_action {
    acquire,      // no arguments: the acquisition as it always was
    run,          // at least one run option: an unattended run
    help,         // --help, -h
    version,      // --version
    list,         // --list
    usage_error,  // anything else
};

// The options of an unattended run. A run never waits for a key and ends with
// an exit status that tells how it went (exit_status.h).
struct run_options {
    std::string device;              // --device ID: empty for device 0 (device_choice.h)
    std::string data = "./data";     // --data DIR, strftime fields not yet expanded
    std::uint64_t packages = 0;      // --packages N: end once N packages are written; 0: no limit
    std::int64_t duration_ms = 0;    // --duration TIME: end this long after the setup; 0: no limit
    bool keep_going = false;         // --keep-going: a package of the wrong length does not end the run
    bool hdf5 = false;               // --format hdf5: one HDF5 file for the run in place of the text files
    int compress_level = 0;          // --compress [LEVEL] (hdf5 only): 1..9, 6 without a LEVEL; 0: none
    std::string record;              // --record FILE: every byte the device delivered, into FILE; empty: none
    std::string replay;              // --replay FILE: a record's bytes in place of a device; empty: the device
    bool quiet = false;              // --quiet: nothing on standard output; problems and the summary on standard error
    bool utc = false;                // --utc: the fields of --data in UTC, not local time
    std::int64_t split_ms = 0;        // --split TIME (hdf5 only): a new part every TIME from the run's start; 0: none
    std::uint64_t split_packages = 0; // --split-packages N (hdf5 only): a new part every N packages written; 0: none
    std::vector<std::pair<std::string, std::string>> meta;  // --meta KEY=VALUE, in the order given
    std::string publish;             // --publish ENDPOINT: every package to a ZeroMQ PUB socket there; empty: none
    int hwm = 1000;                  // --hwm N (with --publish): the socket's send high-water mark, in messages
    std::string http;                // --http [ADDR:]PORT: the live page and its API; empty: none
};

struct uiacq_command {
    uiacq_action action = uiacq_action::acquire;
    run_options run;
    std::string error;  // usage_error: what is wrong, one line
};

// Reads argv[1..argc-1]. Prints nothing and never ends the program. Of
// several options, --help wins over --version, which wins over --list,
// which wins over the run options; a mistake wins over them all. Of an
// option given twice the last one counts. A --data field that can't be
// expanded is a mistake here, not when the run starts.
uiacq_command parse_uiacq_command_line(int argc, const char *const *argv);

// "90", "90s", "15m", "2h": a positive whole number of seconds, minutes or
// hours, as milliseconds into *ms. False for anything else (no sign, no
// fraction, no blank, nothing past 100 years).
bool parse_duration(const std::string &text, std::int64_t *ms);

// --http's "[ADDR:]PORT": the address (127.0.0.1 when none is given; an
// IPv6 one in brackets) and the port (1 to 65535). False for anything else.
bool parse_http_address(const std::string &text, std::string *address, int *port);

// What --help prints: usage, options, the environment variables, the exit
// status.
std::string uiacq_help_text();

// What --version prints: "uiacq VERSION\n", the project's version.
std::string uiacq_version_text();
