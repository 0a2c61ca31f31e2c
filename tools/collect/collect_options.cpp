/*
 * Turns the collector's command line into a collect_options and builds its --help text. describe
 * sets up the CLI11 parser for both uses, so the help shown and the options accepted come from the
 * same definitions. While parsing, CLI11 fills most fields directly but leaves --packages,
 * --duration and --hwm as text in collect_flags, which parse_collect_options then checks and
 * converts itself. The first mistake found ends the work with a message for the caller.
 */
#include "collect_options.h"

#include <CLI/CLI.hpp>
#include <cctype>

#include "cli_error_text.h"
#include "driver/command_line.h"

namespace {

// Kept as text so that CLI11 takes whatever was typed and a refusal can quote it. An option left
// out and one given an empty value look alike here, which is why app.count is asked before a field
// is read.
struct collect_flags {
    std::string packages;
    std::string duration;
    std::string hwm;
};

const char *const DESCRIPTION =
    "Connects to one or more publishers (uiacq --publish ENDPOINT, on this host or on\n"
    "others) and writes each run it hears into DIR as uiacq --format hdf5 writes its\n"
    "own: a folder per run, run-YYYYMMDDTHHMMSSZ-DEVICE (the run's start in UTC and\n"
    "its device), holding the run's HDF5 file (the same datasets u, i, u_old, i_old,\n"
    "package and start_ns, the same attributes, and publisher and publisher_run\n"
    "naming where it came from) and its index.csv.\n";

const char *const FOOTER =
    "ENDPOINT: a ZeroMQ endpoint to connect to, e.g. tcp://bench1:5556 or\n"
    "ipc:///run/uiacq/bench1. A publisher that is not there yet is connected to once\n"
    "it is; one that restarts goes on. A run begun before the collector connected\n"
    "is written from its first message heard.\n"
    "\n"
    "Every gap in a run's seq (messages the publisher or this collector dropped at\n"
    "the high-water mark) is one line on standard error, with how many were lost.\n"
    "--hwm N: messages queued per publisher before ZeroMQ drops (default 1000,\n"
    "ZeroMQ's own, about 38 MB).\n"
    "\n"
    "--packages N ends it once N packages are written, --duration TIME (90, 90s,\n"
    "15m, 1.5h, 1h30m, 1d) after that long; SIGINT and SIGTERM end it with every file\n"
    "whole and closed.\n"
    "\n"
    "Exit status:\n"
    "  0    --help, --version; ended by --packages or --duration\n"
    "  2    a bad command line\n"
    "  4    a folder or file can't be created or written, or ZeroMQ failed\n"
    "  130  ended by SIGINT; 143 by SIGTERM\n";

// The app stays bound to options and flags, so both must outlive the parsing.
void describe(CLI::App &app, collect_options &options, collect_flags &flags) {
    app.name("uiacq-collect");
    app.description(DESCRIPTION);
    app.footer(FOOTER);
    app.set_help_flag();  // --help is an ordinary flag: parsing never prints or ends the program
    // A flag takes no value; of an option given twice the last one counts.
    app.option_defaults()->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Has to come after the settings above: CLI11's built-in help flag would clash with this name,
    // and the option defaults reach only options added later.
    app.add_flag("-h,--help", options.help, "Print this help and exit");
    app.add_flag("--version", options.version, "Print the version and exit");
    app.add_option("--data", options.data, "The folder the runs go into (default ./data)")->type_name("DIR");
    app.add_option("--packages", flags.packages, "End once N packages are written")->type_name("N");
    app.add_option("--duration", flags.duration, "End after TIME")->type_name("TIME");
    app.add_option("--hwm", flags.hwm, "Each socket's receive high-water mark (default 1000 messages)")
        ->type_name("N");
    // Endpoints are exempt from the last-one-counts default: each one given is kept.
    app.add_option("ENDPOINT", options.endpoints, "The publishers to connect to (one or more)")
        ->type_name("")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.get_formatter()->column_width(22);
}

// Takes decimal digits only, with no sign, blank or unit, and refuses zero. *n changes only on
// success.
bool parse_number(const std::string &text, std::uint64_t max, std::uint64_t *n) {
    // Nineteen digits make at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so the sum can't overflow and max is checked once at the end. Longer
    // texts are refused, leading zeros included.
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value == 0 || value > max) return false;
    *n = value;
    return true;
}

}  // namespace

bool parse_collect_options(int argc, const char *const *argv, collect_options *options, std::string *error) {
    CLI::App app;
    collect_flags flags;
    describe(app, *options, flags);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        *error = usage_error_text(e, app);
        return false;
    }
    // Placed before the checks below, so --help works without an endpoint or beside a bad
    // --packages value. A mistake CLI11 finds itself, such as an unknown option, is still reported
    // first.
    if (options->help || options->version) return true;
    // Returns false so that a check can set *error and leave in one statement, e.g. "--hwm: '0' is
    // not a number of messages (1 to 100000000)".
    const auto refuse = [&](const std::string &option, const std::string &value, const char *what) {
        *error = option + ": '" + value + "' is not " + what;
        return false;
    };
    if (app.count("--packages") != 0 && !parse_number(flags.packages, UINT64_MAX, &options->packages))
        return refuse("--packages", flags.packages, "a number of packages (1 or more)");
    if (app.count("--duration") != 0 && !parse_duration(flags.duration, &options->duration_ms))
        return refuse("--duration", flags.duration, "a duration (90, 90s, 15m, 1.5h, 1h30m or 1d)");
    std::uint64_t hwm = 0;
    if (app.count("--hwm") != 0) {
        if (!parse_number(flags.hwm, 100000000, &hwm))
            return refuse("--hwm", flags.hwm, "a number of messages (1 to 100000000)");
        // The limit of 100000000 just checked keeps this cast within a 32-bit int.
        options->hwm = static_cast<int>(hwm);
    }
    if (options->data.empty()) return refuse("--data", options->data, "a folder name");
    if (options->endpoints.empty()) {
        *error = "no ENDPOINT: name at least one publisher (e.g. tcp://bench1:5556)";
        return false;
    }
    return true;
}

std::string collect_help_text() {
    CLI::App app;
    collect_options options;
    collect_flags flags;
    describe(app, options, flags);
    return app.help();
}
