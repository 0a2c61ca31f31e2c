// How every program of uiacq says that its command line is wrong: one line
// on standard error, "NAME: what was wrong (see NAME --help)", exit status 2.
// What CLI11 refuses is said in these words, the same for every program
// (uiacq-plot, a shell script, says them too):
//   unknown option --bogus         an option the program does not have
//   unexpected argument data       a word that is no option's value
//   --packages needs a value       an option given without its value
//   --list takes no value          a flag given a value (--list=0)
// Each program checks the values itself and says what is wrong with one in
// its own words; CLI11's validators are not used.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <vector>

// The line for a mistake, what: "NAME: what (see NAME --help)\n", with any
// line end in what made a blank so that it stays one line.
inline std::string usage_line(const char *program, std::string what) {
    for (char &c : what)
        if (c == '\n' || c == '\r') c = ' ';
    return std::string(program) + ": " + what + " (see " + program + " --help)\n";
}

// What was wrong, for e thrown by app.parse: the first word CLI11 could not
// place, or the option whose value is missing or not allowed; CLI11's own
// text only for a mistake none of these (there is none with the options of
// these programs).
inline std::string usage_error_text(const CLI::ParseError &e, const CLI::App &app) {
    if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr) {
        const std::vector<std::string> extras = app.remaining();
        if (!extras.empty()) {
            const std::string &word = extras.front();
            if (word.size() > 1 && word[0] == '-') return "unknown option " + word.substr(0, word.find('='));
            return "unexpected argument " + word;
        }
    }
    // CLI11 begins these with the option's name: "--packages: 1 required N
    // missing", "list was given a disallowed flag override".
    std::string text = e.what();
    for (const CLI::Option *option : app.get_options()) {
        for (const std::string &name : option->get_lnames()) {
            const std::string dashed = "--" + name;
            const bool named = text.rfind(dashed + ":", 0) == 0 || text.rfind(dashed + " ", 0) == 0 ||
                               text.rfind(name + " ", 0) == 0;
            if (!named) continue;
            return dashed + (option->get_items_expected_max() == 0 ? " takes no value" : " needs a value");
        }
    }
    return text;
}
