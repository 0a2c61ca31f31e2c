// The one line a tool prints for a command line CLI11 refused, in the tool's
// own words where CLI11's are unclear.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>

// CLI11's text of e, with "NAME was given a disallowed flag override" said as
// "--NAME takes no value" and "OPTION: 1 required TEXT missing" as
// "OPTION needs " followed by what_is_missing (e.g. "a value").
inline std::string cli_error_text(const CLI::ParseError &e, const char *what_is_missing) {
    std::string text = e.what();
    std::size_t at = text.find(" was given a disallowed flag override");
    if (at != std::string::npos) return "--" + text.substr(0, at) + " takes no value";
    at = text.find(": 1 required TEXT missing");
    if (at != std::string::npos) return text.substr(0, at) + " needs " + what_is_missing;
    return text;
}
