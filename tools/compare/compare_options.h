// The command line of uiacq-compare.
#pragma once

#include <string>

struct compare_options {
    std::string data_dir = "./data";  // a data directory, or a run's HDF5 file
    bool csv = false;
    bool help = false;
};

// Reads argv[1..argc-1] (with CLI11): "--data DIR" (or "--data=DIR"), a DIR
// alone, "--csv", "-h"/"--help", and "--" after which a word is a DIR. False,
// with the reason in error (one line), for anything else or a second DIR.
// Prints nothing and never ends the program.
bool parse_compare_options(int argc, const char *const *argv, compare_options &options,
                           std::string &error);

// The text of --help.
extern const char COMPARE_HELP[];
