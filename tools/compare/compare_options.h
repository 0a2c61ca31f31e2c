// The command line of uiacq-compare.
#pragma once

#include <string>

struct compare_options {
    std::string data_dir = "./data";  // a data directory, or a run's HDF5 file
    bool csv = false;
    bool help = false;
    bool version = false;  // --version (--help wins over it)
};

// Reads argv[1..argc-1] (with CLI11): "--data DIR" (or "--data=DIR"), a DIR
// alone, "--csv", "-h"/"--help", and "--" after which a word is a DIR. False,
// with the reason in error (one line, cli_error_text.h), for anything else or
// a second DIR. Of an option given twice the last one counts.
// Prints nothing and never ends the program.
bool parse_compare_options(int argc, const char *const *argv, compare_options &options,
                           std::string &error);

// The text of --help.
extern const char COMPARE_HELP[];

// What --version prints: "uiacq-compare VERSION\n", the project's version.
std::string compare_version_text();
