// Command line of uiacq-emulate: what to send, how fast, where to, and what
// to break on purpose. parse_options turns argv into emulate_options and
// knows every option's default; help_text documents them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "injections.h"
#include "signal_generator.h"

struct emulate_options {
    std::string port;                   // empty: create a pseudo-terminal
    std::uint32_t baud = 950000;        // wire rate, 10 bits per byte
    bool fast = false;                  // as fast as the reader takes
    std::uint32_t burst = 0;            // packages per burst; 0: no bursts
    std::uint32_t pause_ms = 500;       // pause after each burst
    std::uint64_t packages = 10;        // 0: endless until SIGINT/SIGTERM
    bool end = false;                   // finish with a short package F0 FF
    bool wait_purge = false;            // start once the reader purged
    std::int64_t purge_timeout_s = -1;  // -1: 30 s with --run, else no limit
    signal_settings signal;             // u and i: sine waves with noise
    injection_settings inject;          // malformed, 0xFF inside, dropped byte
    std::string from;                   // --from FILE: its bytes instead of generated packages
    std::vector<std::string> command;   // --run -- COMMAND...
    bool help = false;
    bool version = false;               // --version (--help wins over it)
};

// Parses argv[1..argc-1] (with CLI11); argv[0] is not looked at. Every
// argument after the first "--run" (and an optional "--" after it) is the
// command. Returns true with options filled in, or false with error set to a
// one-line message naming the option (cli_error_text.h) and options
// unspecified. Prints
// nothing, never ends the program, and any argument list is safe to give.
bool parse_options(int argc, const char *const *argv, emulate_options &options, std::string &error);

// The text of --help.
const char *help_text();

// What --version prints: "uiacq-emulate VERSION\n", the project's version.
std::string version_text();
