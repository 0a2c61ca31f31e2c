// The command line of uiacq-compare.
#pragma once

#include <string>

struct compare_options {
    std::string data_dir = "./data";
    bool csv = false;
    bool help = false;
};

// Reads argv[1..argc-1]: "--data DIR" (or "--data=DIR"), a DIR alone,
// "--csv", "-h"/"--help", and "--" after which every word is a DIR. False,
// with the reason in error, for anything else or a second DIR.
bool parse_compare_options(int argc, const char *const *argv, compare_options &options,
                           std::string &error);

// The text of --help.
extern const char COMPARE_HELP[];
