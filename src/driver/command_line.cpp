/*
 * Turns the arguments into a checked uiacq_command and builds the help and version texts. One
 * function declares the options to CLI11 for both parsing and help, so the two share a single
 * list. Parsing stores raw text or flags; a second pass converts the text into numbers and refuses
 * the first mistake it meets; only then are combinations of options and the build's features
 * looked at, and last the action is chosen. The parser holds references to the structs it fills,
 * so these must exist before it is described and outlive the parse.
 */
#include "driver/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <ctime>

#include "cli_error_text.h"
#include "output/output_folder.h"

#ifndef UIACQ_VERSION
#error "UIACQ_VERSION: the project's version, set by the build"
#endif

namespace {

// Holds the values that need converting or that only pick the action. Options whose text or flag
// is usable as it stands are bound straight to run_options instead, so a new option with a number
// or a unit belongs here, with a step in check_values.
struct uiacq_flags {
    bool help = false;
    bool version = false;
    bool list = false;
    std::string duration;
    std::string packages;
    // The default has to be one of the two accepted names, because check_values tests this field
    // even when --format is absent.
    std::string format = "text";
    // A bare --compress leaves this empty too, so only the parser's count tells "no level" from
    // "no option".
    std::string compress;  // --compress LEVEL; empty: none given
    std::string split;
    std::string split_packages;
    std::vector<std::string> meta;  // --meta KEY=VALUE, each as given
    std::string hwm;       // --hwm N
};

// A whole number from 1 up, digits only (no sign, no blank).
bool parse_count(const std::string &text, std::uint64_t *n) {
    // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so the loop can't overflow. Leading zeros count towards the nineteen.
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        // The cast keeps a char with a negative value from reaching isdigit, which is undefined
        // for it.
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Zero is refused because run_options uses 0 for "no limit" and "none". *n is written only on
    // success, so a refused text leaves the caller's default alone.
    if (value == 0) return false;
    *n = value;
    return true;
}

// Not given to CLI11 as the app's description: uiacq_help_text inserts it after the usage line,
// and relies on the last line ending in a newline.
const char *const DESCRIPTION =
    "Receives the packages a measuring device streams over an FTDI USB-to-serial link at\n"
    "950000 baud, decodes each one twice (the direct and the old decoder) and writes both\n"
    "decodings as text files into ./data/, which must exist. Without options it opens\n"
    "device 0, receives until a package of the wrong length arrives, then waits for a key.\n"
    "\n"
    "Any of --device, --data, --packages, --duration, --keep-going, --quiet and --utc\n"
    "makes it an unattended run: it never waits for a key, creates the output folder where missing,\n"
    "refuses one that already holds an earlier run's files, writes index.csv beside the\n"
    "package files (a row per package: its number, when its first and last byte came off\n"
    "the port in UTC, its length, the bytes skipped before it, written or wrong_length,\n"
    "its malformed channel groups, the file that holds it),\n"
    "ends with a summary on standard error, and tells how it went by its exit status.\n"
    "In a run a package of the wrong length leaves no package files. At SIGINT,\n"
    "SIGTERM, SIGHUP (in an hdf5 run: a new file, see --split) or the --duration\n"
    "deadline every package that had come in is still written; only the one still\n"
    "being collected is dropped. A second signal ends the program at once.\n"
    "SIGUSR1 (not on Windows) prints one status line on standard error (packages\n"
    "written and rejected, time, rate, the last package's number and start) and\n"
    "the run goes on.\n"
    "--record, --replay, --publish and --http (below) make a run too.\n";

#if defined(_WIN32)
// The help pieces are macros rather than constants because FOOTER joins them as adjacent string
// literals at compile time, which works only with literals.
#define UIACQ_DEVICE_HELP                                                                  \
    "--device ID: a number (as --list gives it) or a USB serial number. An ID of\n"        \
    "digits only is a number; write serial:ID for a serial number made of digits.\n\n"
#else
#define UIACQ_DEVICE_HELP                                                                  \
    "--device ID: a number (as --list gives it), a port path (/dev/ttyUSB1, a\n"           \
    "/dev/serial/by-id/ name: anything with a /) or a USB serial number. An ID of\n"        \
    "digits only is a number; write serial:ID for a serial number made of digits.\n"        \
    "A port path that is none of the listed devices counts as one more in the\n"           \
    "run's line \" The number of devices = N \".\n\n"
#endif

#if defined(UIACQ_HAVE_HDF5)
// The empty literal lets the help text name this macro in either kind of build without an #if of
// its own.
#define UIACQ_HDF5_MISSING_HELP ""
#else
#define UIACQ_HDF5_MISSING_HELP "This build of uiacq has no HDF5 support: --format hdf5 is refused.\n"
#endif

#if defined(UIACQ_HAVE_ZMQ)
#define UIACQ_ZMQ_MISSING_HELP ""
#else
#define UIACQ_ZMQ_MISSING_HELP "This build of uiacq has no ZeroMQ support: --publish is refused.\n"
#endif
#if defined(UIACQ_HAVE_HTTP)
#define UIACQ_HTTP_MISSING_HELP ""
#else
// Unlike its two siblings this one starts with the newline and has none at the end: it follows a
// sentence that is still on its line, and UIACQ_RUN_HELP adds the closing newline after it.
#define UIACQ_HTTP_MISSING_HELP "\nThis build of uiacq has no HTTP server: --http is refused."
#endif

// Shared by both platforms' footers. Forms and limits quoted here, such as the default level 6 and
// the default of 1000 messages, are repeated by hand from check_values and run_options, so a
// change there needs one here.
#define UIACQ_RUN_HELP                                                                     \
    "--data DIR: %Y %m %d %H %M %S (the start in local time, or in UTC with --utc)\n"     \
    "and %% are expanded, so --data runs/%Y%m%d-%H%M%S gives every run a folder of its\n"  \
    "own; any other field is a mistake. In local time the hour after a change back\n"    \
    "from summer time has the names of the hour before it: --utc has no such hour.\n"    \
    "A folder with an earlier run's files, or one that another run or a link took\n"     \
    "meanwhile, is refused (4). Every file is created new there, never through a\n"     \
    "link; a package that can't be written whole leaves none of its files.\n\n"           \
    "--quiet: nothing on standard output (no device count line, no lines per\n"          \
    "package); problems and the summary still go to standard error.\n\n"                  \
    "--duration TIME: 90 (seconds), 90s, 15m, 1.5h, 1h30m or 1d, counted from the device's setup.\n\n"            \
    "--packages N: ends once N packages are written (rejected ones do not count).\n\n"      \
    "--format hdf5 (a run, as --compress): one HDF5 file for the whole run,\n"              \
    "run-YYYYMMDDTHHMMSSZ-0000.h5 (the run's start in UTC, the part's number) in the\n"   \
    "output folder, in place of the text files; index.csv stays. Datasets u, i, u_old,\n" \
    "i_old (int32, packages x 2400), package (int32, the package's number), start_ns,\n" \
    "stop_ns (int64), skipped (uint64), malformed (uint32) and rejected (the packages\n" \
    "of the wrong length); attributes for the device, the run's start, the frame rate\n" \
    "and, in the last part, the run's end. It is written in SWMR mode and flushed\n"     \
    "after every package: readers may open it while the run goes on (h5py:\n"           \
    "swmr=True); after a crash: h5clear -s --increment=0 FILE.\n\n"                      \
    "--split TIME, --split-packages N (hdf5): a series of files, -0000.h5, -0001.h5,\n" \
    "..., a new one after every TIME from the run's start (the forms of --duration)\n"  \
    "or every N packages written, whichever comes first; each file is whole and\n"      \
    "closed once the next begins. SIGHUP starts a new file with the next package in\n"  \
    "any hdf5 run; in a text run it ends the run as SIGTERM does.\n\n"                  \
    "--compress: deflate (LEVEL 1-9, default 6) with shuffle.\n" UIACQ_HDF5_MISSING_HELP "\n"   \
    "--meta KEY=VALUE (repeatable): a note on the run (KEY of letters, digits, _, -\n"  \
    "and .; a KEY given again takes the last VALUE), in run.json's \"meta\" and as a\n" \
    "text attribute of the group /meta in the HDF5 file.\n\n"                           \
    "run.json: written into the output folder when the run starts (the program, its\n" \
    "version, the device, the start in UTC, the host, the options as given, the\n"      \
    "meta, the clock's state from ntp_adjtime) and replaced at its end with the end\n"  \
    "in UTC, how the run ended and the summary's counts.\n\n"                          \
    "--record FILE: every byte the receiver took after the purge, in order and\n"       \
    "unchanged, up to the end of the run (not those the driver read ahead), written\n"  \
    "by a thread of its own; a record that can't be written, or falls 4 MiB behind,\n"  \
    "ends the run. FILE must be new (an existing file is refused, before anything\n"    \
    "is touched) or a FIFO or device, written to as it is.\n\n"                          \
    "--replay FILE: a record's bytes in place of a device, as fast as they are taken,\n"  \
    "with the messages and files of the run that recorded it; the device count is 1\n"   \
    "(the file), the times in index.csv are when the replay took the bytes. The end\n"   \
    "of the file (or of a FIFO's writer) ends the run; a package it cuts off is\n"     \
    "dropped, as the run that recorded it dropped it.\n\n"                               \
    "--publish ENDPOINT: a ZeroMQ PUB socket bound at ENDPOINT (tcp://127.0.0.1:5556,\n" \
    "tcp://*:5556, ipc:///run/uiacq/bench1) for the run, before the device is touched\n" \
    "(malformed: 2; in use: 4). One multipart message per package, in order: a JSON\n"  \
    "header (seq from 0, number, status, start_ns, stop_ns, bytes, skipped, run,\n"     \
    "device, ...), then for a written package u, i, u_old, i_old, each 2400\n"          \
    "little-endian int32. It never waits for a subscriber: past --hwm N messages\n"     \
    "(default 1000) queued for one, that one loses messages (a gap in seq); at the\n"   \
    "end it waits at most a second. uiacq-collect writes what it hears into files.\n"   \
    UIACQ_ZMQ_MISSING_HELP "\n"                                                         \
    "--http [ADDR:]PORT: a read-only HTTP server for the whole run, up before the\n"     \
    "device is opened: GET / (the live page: state, counts, the latest package\n"       \
    "plotted), /api/status, /api/packages/latest, /events (Server-Sent Events, one\n"   \
    "\"package\" event per package), /metrics (Prometheus). ADDR defaults to 127.0.0.1,\n" \
    "this host only; the page has NO LOGIN: serve it to others (--http 0.0.0.0:8080)\n"  \
    "only on a trusted network or behind a reverse proxy. A port it can't listen on\n"  \
    "ends the run (4) before the device is opened." UIACQ_HTTP_MISSING_HELP "\n"

#define UIACQ_EXIT_HELP                                                                    \
    "Exit status:\n"                                                                       \
    "  0    after --help, --version, --list; without run options always 0; a run\n"        \
    "       that ended as asked (--packages, --duration, or the device's end package)\n"   \
    "  1    --list could not ask the driver, or the output of --help, --version or\n"      \
    "       --list could not be written (a full disk, a closed pipe)\n"                    \
    "  2    a bad command line\n"                                                          \
    "  3    the device: not found, can't be opened or configured, or its port gone\n"      \
    "       for good (no USB adapter: it is never reopened); the replayed file can't\n"    \
    "       be opened or read (a run)\n"                                                   \
    "  4    the output: folder refused, a file or the record can't be created or\n"       \
    "       written (a run)\n"                                                             \
    "  130  a run ended by SIGINT (Ctrl+C); 143 by SIGTERM; 129 by SIGHUP (text)\n"

#if defined(_WIN32)
const char *const FOOTER =
    UIACQ_DEVICE_HELP
    UIACQ_RUN_HELP
    "\n"
    "--list gives each device's description, USB serial number, vendor and product\n"
    "ids, chip and location, and whether another program has it open. Devices are\n"
    "those FTD2XX.dll lists, in its order; device 0 is the one opened.\n"
    "\n"
    "Environment:\n"
    "  none: uiacq reads no environment variables on Windows.\n"
    "\n"
    UIACQ_EXIT_HELP;
#else
const char *const FOOTER =
    UIACQ_DEVICE_HELP
    UIACQ_RUN_HELP
    "\n"
    "--list gives each device's port, its name under /dev/serial/by-id, the USB\n"
    "vendor and product and serial number, and whether another program is seen\n"
    "holding the port (it never opens a port to find out: \"not seen in use\"\n"
    "otherwise); control bytes in these texts are shown as \\xNN. Devices are the\n"
    "serial ports of the kernel's ftdi_sio driver, by name (ttyUSB2 before\n"
    "ttyUSB10); device 0 is the one opened.\n"
    "\n"
    "Environment:\n"
    "  UIACQ_PORTS   a colon-separated list of device paths that are devices 0, 1, ...\n"
    "                in place of the ftdi_sio ports, e.g.\n"
    "                UIACQ_PORTS=/dev/serial/by-id/usb-FTDI_..._A1B2C3D4-if00-port0\n"
    "  NOTIFY_SOCKET where a run tells the service manager (systemd, Type=notify)\n"
    "                READY=1 once the device is set up, STATUS= (the SIGUSR1 line)\n"
    "                every 2 s, and STOPPING=1 at the end\n"
    "  WATCHDOG_USEC with NOTIFY_SOCKET: WATCHDOG=1 every half of it while the\n"
    "                receiver takes bytes in (WatchdogSec=); a stuck receiver stops\n"
    "                the pings\n"
    "\n"
    UIACQ_EXIT_HELP;
#endif

// The options that make a run.
const char *const RUN_OPTIONS[] = {"--device",   "--data",   "--packages", "--duration", "--keep-going", "--format",
                                   "--compress", "--record", "--replay",   "--quiet",    "--utc", "--split", "--split-packages",
                                   "--meta",     "--publish", "--hwm",    "--http"};

// The parser, with its options bound to the fields of flags and run. Every
// value is taken as text and checked by check_values, in this program's
// words; of an option given twice the last one counts.
void describe(CLI::App &app, uiacq_flags &flags, run_options &run) {
    // The parser keeps references to flags and run and writes through them during parse, so both
    // must still be alive then.
    app.name("uiacq");
    app.footer(FOOTER);
    app.set_help_flag();  // --help is an ordinary flag here: parsing never ends the program
    // A flag takes no value: --list=0 is a mistake, not a way to switch it off.
    app.option_defaults()->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // CLI11 copies the option defaults into an option at the moment it is added, so the
    // option_defaults line has to stay ahead of every add_flag and add_option.
    app.add_flag("-h,--help", flags.help, "Print this help and exit");
    app.add_flag("--version", flags.version, "Print the version and exit");
    app.add_flag("--list", flags.list, "List the devices as uiacq numbers them and exit");
    app.add_option("--device", run.device, "The device to open (a run; see below)")->type_name("ID");
    app.add_option("--data", run.data, "The output folder (a run; default ./data)")->type_name("DIR");
    app.add_option("--packages", flags.packages, "End the run once N packages are written")->type_name("N");
    app.add_option("--duration", flags.duration, "End the run after TIME (90, 90s, 15m, 1.5h, 1h30m, 1d)")
        ->type_name("TIME");
    app.add_flag("--keep-going", run.keep_going, "A package of the wrong length does not end the run (F0 FF does)");
    app.add_option("--format", flags.format, "text (four files per package, the default) or hdf5")
        ->type_name("FORMAT");
    // Zero or one value is expected, so --compress may stand alone; check_values then fills in the
    // level.
    app.add_option("--compress", flags.compress, "Deflate the HDF5 datasets (see below)")
        ->type_name("[LEVEL]")
        ->expected(0, 1);
    app.add_option("--split", flags.split, "HDF5: a new part every TIME from the run's start (see below)")
        ->type_name("TIME");
    app.add_option("--split-packages", flags.split_packages, "HDF5: a new part every N packages written")
        ->type_name("N");
    app.add_option("--record", run.record, "Record the device's bytes into FILE (a run)")->type_name("FILE");
    app.add_option("--replay", run.replay, "Replay FILE, a record, in place of a device (a run)")->type_name("FILE");
    app.add_flag("--quiet", run.quiet, "Nothing on standard output (a run; see below)");
    app.add_flag("--utc", run.utc, "The fields of --data in UTC, not local time (a run)");
    // Overrides the take-last default so that every note is kept. Without allow_extra_args(false)
    // a vector option would go on taking the arguments after its first value; this way each --meta
    // takes one.
    app.add_option("--meta", flags.meta, "A note on the run, into run.json and the HDF5 file (repeatable)")
        ->type_name("KEY=VALUE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app.add_option("--publish", run.publish, "Publish every package on a ZeroMQ PUB socket (a run; see below)")
        ->type_name("ENDPOINT");
    app.add_option("--hwm", flags.hwm, "The --publish socket's high-water mark (default 1000 messages)")
        ->type_name("N");
    app.add_option("--http", run.http, "Serve the live page and its API (a run; see below)")
        ->type_name("[ADDR:]PORT");
    app.get_formatter()->column_width(22);
}

// "--packages: 'many' is not a number of packages (1 or more)"
std::string not_a(const char *option, const std::string &value, const char *what) {
    return std::string(option) + ": '" + value + "' is not " + what;
}

// The values given, read into command.run; false with the mistake in error.
bool check_values(const CLI::App &app, const uiacq_flags &flags, run_options &run, std::string *error) {
    // Tells an option that was given from one still at its default, which the value alone can't
    // do: --device "" and no --device both leave an empty string. CLI11 throws for a name it
    // doesn't know, so names passed here must match those in describe.
    const auto given = [&](const char *option) { return app.count(option) != 0; };
    // The value members are references into run, so the table copies no strings. An empty value
    // has to be refused for these options because run_options reads empty as "not given": --replay
    // "" would otherwise quietly use the device.
    const struct {
        const char *option;
        const std::string &value;
        const char *what;
    } names[] = {{"--device", run.device, "a device"},
                 {"--data", run.data, "a folder name"},
                 {"--record", run.record, "a file name"},
                 {"--replay", run.replay, "a file name"},
                 {"--publish", run.publish, "a ZeroMQ endpoint"}};
    for (const auto &n : names) {
        if (given(n.option) && n.value.empty()) {
            *error = not_a(n.option, n.value, n.what);
            return false;
        }
    }
    // The parse functions write their result only on success, and run only when the option was
    // given, so otherwise the "no limit" default stays.
    if (given("--packages") && !parse_count(flags.packages, &run.packages)) {
        *error = not_a("--packages", flags.packages, "a number of packages (1 or more)");
        return false;
    }
    if (given("--duration") && !parse_duration(flags.duration, &run.duration_ms)) {
        *error = not_a("--duration", flags.duration, "a duration (90, 90s, 15m, 1.5h, 1h30m or 1d)");
        return false;
    }
    if (given("--split") && !parse_duration(flags.split, &run.split_ms)) {
        *error = not_a("--split", flags.split, "a duration (90, 90s, 15m, 1.5h, 1h30m or 1d)");
        return false;
    }
    if (given("--split-packages") && !parse_count(flags.split_packages, &run.split_packages)) {
        *error = not_a("--split-packages", flags.split_packages, "a number of packages (1 or more)");
        return false;
    }
    if (flags.format != "text" && flags.format != "hdf5") {
        *error = not_a("--format", flags.format, "a format (text or hdf5)");
        return false;
    }
    // Set before the function returns because the checks on --compress, --split and
    // --split-packages in parse_uiacq_command_line depend on it.
    run.hdf5 = flags.format == "hdf5";
    if (given("--compress")) {
        const std::string &level = flags.compress;
        if (level.empty()) {
            run.compress_level = 6;
        } else if (level.size() == 1 && level[0] >= '1' && level[0] <= '9') {
            // The size test comes first, so this is a single digit and the subtraction gives 1 to
            // 9: '7' - '0' is 7. A text such as "10" or "07" is refused.
            run.compress_level = level[0] - '0';
        } else {
            *error = not_a("--compress", level, "a level from 1 to 9");
            return false;
        }
    }
    // KEY of letters, digits, _ - and .; a KEY given again takes its new
    // value in its first place.
    for (const std::string &note : flags.meta) {
        // The first equals sign splits the note, so the value may hold more of them: "a=b=c" gives
        // the key a and the value "b=c". Without any sign, find returns npos and substr takes the
        // whole text; key_ok then refuses it before equals + 1 is used.
        const std::size_t equals = note.find('=');
        const std::string key = note.substr(0, equals);
        const bool key_ok = equals != std::string::npos && !key.empty() &&
                            std::all_of(key.begin(), key.end(), [](char c) {
                                // Spelled-out ranges keep the accepted letters to ASCII whatever
                                // the locale, which isalnum would not.
                                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                       c == '_' || c == '-' || c == '.';
                            });
        if (!key_ok) {
            *error = not_a("--meta", note, "KEY=VALUE (a KEY of letters, digits, _, - and .)");
            return false;
        }
        // May be empty: "note=" is accepted and stores an empty value.
        const std::string value = note.substr(equals + 1);
        const auto same = std::find_if(run.meta.begin(), run.meta.end(), [&](const auto &kv) { return kv.first == key; });
        if (same != run.meta.end()) same->second = value;
        else run.meta.emplace_back(key, value);
    }
    if (given("--hwm")) {
        std::uint64_t hwm = 0;
        // The upper bound also makes the cast to int below lossless, since 100000000 fits in 32
        // bits.
        if (!parse_count(flags.hwm, &hwm) || hwm > 100000000) {
            *error = not_a("--hwm", flags.hwm, "a number of messages (1 to 100000000)");
            return false;
        }
        run.hwm = static_cast<int>(hwm);
    }
    // The name is expanded at the start of the run; a field it can't
    // expand is refused now, before anything is done.
    std::string folder;
    std::string folder_error;
    // Only the verdict is used here: folder is thrown away and run.data keeps its fields, so the
    // zeroed time never reaches a real name. The default folder goes through this check as well.
    if (!expand_folder_name(run.data, std::tm{}, &folder, &folder_error)) {
        *error = "--data: " + folder_error;
        return false;
    }
    std::string address;
    int port = 0;
    if (given("--http") && !parse_http_address(run.http, &address, &port)) {
        *error = not_a("--http", run.http, "[ADDR:]PORT (a port from 1 to 65535)");
        return false;
    }
    // Both options are about a device's bytes, and a replay takes its bytes from a file, so either
    // one beside --replay is refused.
    for (const char *other : {"--device", "--record"}) {
        if (given("--replay") && given(other)) {
            *error = std::string("--replay does not go with ") + other + ": a replay has no device";
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse_http_address(const std::string &text, std::string *address, int *port) {
    const std::size_t colon = text.rfind(':');
    const std::string digits = colon == std::string::npos ? text : text.substr(colon + 1);
    std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    // Brackets are taken off, so the caller gets the bare IPv6 address. In "::1:8080" the last
    // colon leaves the host "::1", which still holds a colon without brackets and is refused,
    // because the port could not be told from the address.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos) return false;  // IPv6 goes in brackets
    // An empty host catches ":8080" and "[]:8080"; the default address applies only when there is
    // no colon at all. Five digits reach at most 99999, so value can't overflow an int before the
    // range check.
    if (host.empty() || digits.empty() || digits.size() > 5) return false;
    int value = 0;
    for (const char c : digits) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
        value = value * 10 + (c - '0');
    }
    // Blanks and control characters are refused; otherwise the host is taken as text, so a name
    // such as localhost passes here.
    for (const char c : host) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0 || std::iscntrl(static_cast<unsigned char>(c)) != 0)
            return false;
    }
    if (value < 1 || value > 65535) return false;
    *address = host;
    *port = value;
    return true;
}

// Reads number and unit pairs from left to right and adds them up: "1h30m" is 3600000 + 1800000 =
// 5400000 ms. Each number may have a fraction, so "1.5h" gives the same. On failure *ms is left
// untouched.
bool parse_duration(const std::string &text, std::int64_t *ms) {
    // Up to 100 years fits easily in 64 bits of milliseconds.
    constexpr std::int64_t MAX_MS = std::int64_t{100} * 366 * 24 * 3600 * 1000;
    // Nine digits keep fraction below 1000000000, so fraction * unit_ms stays under about 8.7e16
    // even for days, well inside 64 bits.
    constexpr std::int64_t FRACTION_SCALE_MAX = 1000000000;  // nine digits after the point
    struct unit {
        char letter;
        std::int64_t ms;
    };
    // Largest first: each may come once, in this order ("1h30m", not "30m1h").
    constexpr unit UNITS[] = {{'d', 24 * 3600 * 1000}, {'h', 3600 * 1000}, {'m', 60 * 1000}, {'s', 1000}};
    const auto digit = [&](std::size_t k) {
        return k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])) != 0;
    };
    std::size_t k = 0;
    std::size_t next_unit = 0;
    std::int64_t total = 0;
    while (k < text.size()) {
        // A number: digits, then maybe a point and more digits.
        if (!digit(k)) return false;
        std::int64_t whole = 0;
        for (; digit(k); ++k) {
            whole = whole * 10 + (text[k] - '0');
            // Tested after every digit, so whole is at most MAX_MS, about 3.2e12, before the next
            // multiplication by ten and can't overflow however many digits follow.
            if (whole > MAX_MS) return false;
        }
        std::int64_t fraction = 0;
        std::int64_t scale = 1;
        if (k < text.size() && text[k] == '.') {
            // Steps over the point and demands a digit after it, so "1." and "1.h" are refused.
            if (!digit(++k)) return false;
            for (; digit(k); ++k) {
                // Scale gets here after nine fraction digits; a tenth is refused rather than
                // dropped.
                if (scale == FRACTION_SCALE_MAX) return false;
                fraction = fraction * 10 + (text[k] - '0');
                scale *= 10;
            }
        }
        // Its unit; a lone number counts seconds.
        std::int64_t unit_ms = 0;
        // Applies only while no unit has been used: "90" is 90 seconds, but in "1h30" next_unit is
        // already past the hours, so the 30 goes to the search below and fails.
        if (k == text.size() && next_unit == 0) {
            unit_ms = 1000;
        } else {
            // The search resumes after the last unit used, which enforces the order and bars
            // repeats: in "30m1h" only seconds remain when the h comes up. At the end of the text
            // nothing can match, so the index runs out and the text is refused.
            while (next_unit < std::size(UNITS) && (k == text.size() || UNITS[next_unit].letter != text[k]))
                ++next_unit;
            if (next_unit == std::size(UNITS)) return false;
            unit_ms = UNITS[next_unit++].ms;
            ++k;
        }
        // Dividing what is left of the limit avoids forming a product that could overflow; total
        // never exceeds MAX_MS here, so the difference isn't negative.
        if (whole > (MAX_MS - total) / unit_ms) return false;
        // Multiplying before dividing keeps the precision: .5 of an hour is 5 * 3600000 / 10 =
        // 1800000. Anything below a millisecond is cut off. The fraction can still push the sum
        // past the limit, hence the test after it.
        total += whole * unit_ms + fraction * unit_ms / scale;
        if (total > MAX_MS) return false;
    }
    // Catches the empty text, for which the loop never ran, as well as "0" and fractions that were
    // cut to nothing, such as "0.0001s".
    if (total <= 0) return false;
    *ms = total;
    return true;
}

// Works in stages, each relying on the one before: CLI11 fills the fields, check_values converts
// them, the combinations are tested, and the action is chosen. Mistakes come back as usage_error
// with a text, not as an exception.
uiacq_command parse_uiacq_command_line(int argc, const char *const *argv) {
    uiacq_command command;
    if (argc <= 1) return command;
    CLI::App app;
    uiacq_flags flags;
    describe(app, flags, command.run);
    // Puts run back to its defaults, since parsing or check_values may have filled part of it
    // before the mistake was found.
    const auto refuse = [&](const std::string &error) {
        command.action = uiacq_action::usage_error;
        command.run = run_options{};
        command.error = error;
        return command;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return refuse(usage_error_text(e, app));
    }
    std::string error;
    if (!check_values(app, flags, command.run, &error)) return refuse(error);
    // Each test below overwrites the one before, so of several such mistakes the last is reported:
    // --split 1h with --split-packages 5 in a text run names --split-packages.
    const char *format_error = nullptr;
    if (app.count("--compress") != 0 && !command.run.hdf5) format_error = "--compress needs --format hdf5";
    if (app.count("--split") != 0 && !command.run.hdf5) format_error = "--split needs --format hdf5";
    if (app.count("--split-packages") != 0 && !command.run.hdf5) format_error = "--split-packages needs --format hdf5";
#if !defined(UIACQ_HAVE_HDF5)
    // Stands after the "needs --format hdf5" tests but can't hide them, as those fire only when
    // hdf5 is false.
    if (command.run.hdf5) format_error = "--format hdf5: this build of uiacq has no HDF5 support";
#endif
    if (app.count("--hwm") != 0 && command.run.publish.empty()) format_error = "--hwm needs --publish";
#if !defined(UIACQ_HAVE_ZMQ)
    if (!command.run.publish.empty()) format_error = "--publish: this build of uiacq has no ZeroMQ support";
#endif
#if !defined(UIACQ_HAVE_HTTP)
    if (!command.run.http.empty()) format_error = "--http: this build of uiacq has no HTTP server";
#endif
    // Wrong combinations and absent features are let pass beside --help, --version or --list,
    // which start no run. Bad values are not, as check_values has already refused them: --help
    // --split 1h shows the help, --help --split x is an error.
    if (format_error != nullptr && !flags.help && !flags.version && !flags.list) return refuse(format_error);
    bool run = false;
    // An option added in describe has to be added to RUN_OPTIONS too, or giving it alone would
    // leave the action at acquire. A name listed there but not described makes count throw, and
    // this line is outside the try.
    for (const char *name : RUN_OPTIONS) run = run || app.count(name) != 0;
    if (flags.help) command.action = uiacq_action::help;
    else if (flags.version) command.action = uiacq_action::version;
    else if (flags.list) command.action = uiacq_action::list;
    else if (run) command.action = uiacq_action::run;
    return command;
}

// Describes a throwaway parser and never parses with it; flags and run exist only because describe
// needs something to bind to.
std::string uiacq_help_text() {
    CLI::App app;
    uiacq_flags flags;
    run_options run;
    describe(app, flags, run);
    // The usage line first, then what the program does.
    std::string text = app.help();
    // The first blank line ends the usage part of CLI11's help. The offset of 2 steps past both
    // newlines, so the description starts on a line of its own, and the added newline sets it off
    // from what follows. Without a blank line the description is left out.
    const std::size_t after_usage = text.find("\n\n");
    if (after_usage != std::string::npos) text.insert(after_usage + 2, std::string(DESCRIPTION) + "\n");
    return text;
}

// Starting from a std::string makes each + a string append; two literals can't be added with it.
// UIACQ_VERSION therefore has to be defined as quoted text, not a bare number.
std::string uiacq_version_text() { return std::string("uiacq ") + UIACQ_VERSION + "\n"; }
