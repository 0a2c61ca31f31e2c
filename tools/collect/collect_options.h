// The command line of uiacq-collect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct collect_options {
    std::string data = "./data";         // --data DIR: where each run heard gets its folder
    std::vector<std::string> endpoints;  // the publishers (uiacq --publish), one or more
    std::uint64_t packages = 0;          // --packages N: end once N packages are written; 0: no limit
    std::int64_t duration_ms = 0;        // --duration TIME: end after TIME; 0: no limit
    int hwm = 1000;                      // --hwm N: each socket's receive high-water mark, in messages
    bool help = false;
    bool version = false;
};

// Reads argv[1..argc-1]. False, with the mistake in *error (one line), for
// anything it can't take, or no endpoint (unless --help or --version).
// Prints nothing.
bool parse_collect_options(int argc, const char *const *argv, collect_options *options, std::string *error);

// The text of --help.
std::string collect_help_text();
