// The command line of uiacq. Without arguments the program acquires, as it
// always did; the options only tell something and end the program at once.
#pragma once

#include <string>

enum class uiacq_action {
    acquire,      // no arguments: the acquisition run
    help,         // --help, -h
    version,      // --version
    list,         // --list
    usage_error,  // anything else
};

struct uiacq_command {
    uiacq_action action = uiacq_action::acquire;
    std::string error;  // usage_error: what is wrong, one line
};

// Reads argv[1..argc-1]. Prints nothing and never ends the program. Of
// several options, --help wins over --version, which wins over --list.
uiacq_command parse_uiacq_command_line(int argc, const char *const *argv);

// What --help prints: usage, options, the environment variables, the exit
// status.
std::string uiacq_help_text();

// What --version prints: "uiacq VERSION\n", the project's version.
std::string uiacq_version_text();
