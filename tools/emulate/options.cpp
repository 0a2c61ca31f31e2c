/*
 * Turns the emulator's command line into an emulate_options, or into one error message. The words
 * are first cut at "--run": what follows is the command, and only what comes before goes to CLI11.
 * CLI11 merely sorts the values into texts; these are then converted and range-checked one option
 * at a time, and combinations that exclude each other are refused last. The first problem ends the
 * parsing. The help and version texts are here too, with build-time checks on the package numbers
 * the help names.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "cli_error_text.h"

#ifndef UIACQ_VERSION
#error "UIACQ_VERSION: the project's version, set by the build"
#endif
#include "pacing.h"

namespace {

// Reads a whole decimal number from lo to hi; out is written only on success.
bool to_unsigned(const std::string &text, std::uint64_t lo, std::uint64_t hi, std::uint64_t &out) {
    // strtoull by itself skips leading blanks and takes a sign, turning "-1" into the largest
    // value. Asking for a digit first rules out both, and the empty text.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // strtoull sets errno on overflow but doesn't clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // Anything left after the digits, as in "12x", is refused together with overflow and values
    // out of range.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Takes whatever strtod reads, so a sign, a fraction or an exponent is fine, but the whole text
// must be used up.
bool to_double(const std::string &text, double &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also understands "inf" and "nan"; isfinite keeps them out of the signal's arithmetic.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// "K" or "K:INDEX"
bool to_package_at(const std::string &text, int lo, int hi, std::int64_t &package, int &index) {
    const auto colon = text.find(':');
    std::uint64_t k = 0;
    // Without a colon substr(0, npos) is the whole text. The upper limit is that of int64, so the
    // cast below can't turn a package number negative.
    if (!to_unsigned(text.substr(0, colon), 0, std::numeric_limits<std::int64_t>::max(), k)) return false;
    package = static_cast<std::int64_t>(k);
    // index is left as the caller set it, so "3" means package 3 at the caller's default index.
    if (colon == std::string::npos) return true;
    std::uint64_t at = 0;
    // "3:" fails here because to_unsigned refuses an empty text, and "3:4:5" because of the second
    // colon.
    if (!to_unsigned(text.substr(colon + 1), static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi), at))
        return false;
    index = static_cast<int>(at);
    return true;
}

}  // namespace

namespace {

// The values of the options that take one, as given; converted and checked
// once CLI11 has matched the words to the options.
struct option_texts {
    // Kept as text so that an error can quote the value exactly as it was typed.
    std::string baud, burst, pause, packages, seed, frequency, noise, malformed, stop_inside, drop_byte,
        purge_timeout;  // of --stop-inside and --drop-byte the last; every one is in the option's results
    std::string u_amplitude, u_offset, u_phase, i_amplitude, i_offset, i_phase;
};

// Everything on the command line from "--run" on: the command follows it,
// after an optional "--".
int run_position(int argc, const char *const *argv) {
    // Starts after the program's name. The result is argc when there is no --run, so the words
    // before it are then simply all words.
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        // "--run=..." is found as well, so that parse_options can refuse it with a message of its
        // own.
        if (arg == "--run" || arg.starts_with("--run=")) return a;
    }
    return argc;
}

}  // namespace

// o is reset first. After false, error holds the reason and o may be partly filled, so it must not
// be used. --help and --version don't cut the checks short: a wrong value beside them is still an
// error.
bool parse_options(int argc, const char *const *argv, emulate_options &o, std::string &error) {
    o = emulate_options{};
    const int run_at = run_position(argc, argv);
    if (run_at < argc) {
        if (std::string_view(argv[run_at]) != "--run") {
            error = "--run takes the command after it: --run -- COMMAND...";
            return false;
        }
        int first = run_at + 1;
        // Only one "--" is skipped; a second one becomes the first word of the command.
        if (first < argc && std::string_view(argv[first]) == "--") ++first;
        // The command's words are copied unread, so an option such as --fast after --run belongs
        // to the command and not to the emulator.
        for (int c = first; c < argc; ++c) o.command.emplace_back(argv[c]);
        if (o.command.empty()) {
            error = "--run needs a command: --run -- COMMAND...";
            return false;
        }
    }

    CLI::App app("", "uiacq-emulate");
    app.set_help_flag();  // --help is an ordinary flag: parsing never prints or ends the program
    // A flag takes no value; of an option given twice the last one counts
    // (but see the faults that name a package, below).
    app.option_defaults()->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // CLI11 keeps references to these strings and to the fields of o, and fills them during parse,
    // so they must exist until then.
    option_texts t;
    app.add_flag("-h,--help", o.help);
    app.add_flag("--version", o.version);
    app.add_flag("--fast", o.fast);
    app.add_flag("--end", o.end);
    app.add_flag("--wait-purge", o.wait_purge);
    // The option pointers are kept because count() tells an option given with an empty value from
    // one not given at all.
    CLI::Option *port = app.add_option("--port", o.port);
    CLI::Option *from = app.add_option("--from", o.from);
    const struct {
        const char *name;
        std::string *text;
    } valued[] = {
        {"--baud", &t.baud}, {"--burst", &t.burst}, {"--pause", &t.pause}, {"--packages", &t.packages},
        {"--seed", &t.seed}, {"--frequency", &t.frequency}, {"--noise", &t.noise}, {"--malformed", &t.malformed},
        {"--stop-inside", &t.stop_inside}, {"--drop-byte", &t.drop_byte}, {"--purge-timeout", &t.purge_timeout},
        {"--u-amplitude", &t.u_amplitude}, {"--u-offset", &t.u_offset}, {"--u-phase", &t.u_phase},
        {"--i-amplitude", &t.i_amplitude}, {"--i-offset", &t.i_offset}, {"--i-phase", &t.i_phase},
    };
    for (const auto &v : valued) app.add_option(v.name, *v.text);
    // The words before --run, last first as CLI11 takes them; argv[0] is not
    // one of them.
    std::vector<std::string> words;
    // "--baud 9600" therefore becomes the list "9600", "--baud", which CLI11 works off from its
    // end.
    for (int a = run_at - 1; a >= 1; --a) words.emplace_back(argv[a]);
    try {
        app.parse(words);
    } catch (const CLI::ParseError &e) {
        // CLI11 reports unknown words and absent values by throwing; they become the same kind of
        // one-line error as the checks below.
        error = usage_error_text(e, app);
        return false;
    }

    // name: the option whose value is looked at.
    std::string name;
    // Also notes the option's name for bad(), so it has to be called before the value it guards is
    // checked.
    const auto given = [&](const char *option) {
        name = option;
        return app.count(option) > 0;
    };
    // The result is always false, which lets a check set the message and leave in a single return.
    const auto bad = [&](const std::string &v, const std::string &what) {
        error = name + ": '" + v + "' is not " + what;
        return false;
    };
    // Shared by the whole-number options below; each reads it only after its own conversion
    // succeeded.
    std::uint64_t n = 0;
    // An empty port selects a pseudo-terminal later on, so --port with an empty value has to be
    // refused rather than passed on.
    if (port->count() > 0 && o.port.empty()) {
        name = "--port";
        return bad(o.port, "a path");
    }
    if (given("--baud")) {
        if (!to_unsigned(t.baud, 1, MAX_BAUD, n)) return bad(t.baud, "a baud rate from 1 to " + std::to_string(MAX_BAUD));
        o.baud = static_cast<std::uint32_t>(n);
    }
    if (given("--burst")) {
        // 0 is refused because the sender's loop takes a burst of 0 as packages without pauses,
        // which is what leaving the option out is for.
        if (!to_unsigned(t.burst, 1, std::numeric_limits<std::uint32_t>::max(), n))
            return bad(t.burst, "a number of packages (1 or more)");
        o.burst = static_cast<std::uint32_t>(n);
    }
    if (given("--pause")) {
        // The limit is one day: 24 * 3600 * 1000 ms. In nanoseconds that is 8.64e13, well within
        // the 64 bits the sender uses.
        if (!to_unsigned(t.pause, 0, 86400000, n)) return bad(t.pause, "a pause in milliseconds");
        o.pause_ms = static_cast<std::uint32_t>(n);
    }
    if (given("--packages")) {
        // 0 is allowed and means sending without end.
        if (!to_unsigned(t.packages, 0, std::numeric_limits<std::int64_t>::max(), n))
            return bad(t.packages, "a number of packages");
        o.packages = n;
    }
    if (given("--seed")) {
        if (!to_unsigned(t.seed, 0, std::numeric_limits<std::uint64_t>::max(), n)) return bad(t.seed, "a seed (0 or more)");
        // One seed drives both the noise and the choice of malformed bytes, so a single number
        // repeats the whole stream.
        o.signal.seed = n;
        o.inject.seed = n;
    }
    if (given("--frequency")) {
        // The value goes straight into o, even a negative one that is then refused; the false
        // result makes that harmless.
        if (!to_double(t.frequency, o.signal.frequency_hz) || o.signal.frequency_hz < 0)
            return bad(t.frequency, "a frequency in Hz");
    }
    // Each row ties a text to the field it fills by reference, so the loop writes directly into o.
    const struct {
        const char *name;
        const std::string &text;
        double &field;
    } wave_values[] = {
        {"--u-amplitude", t.u_amplitude, o.signal.u.amplitude}, {"--u-offset", t.u_offset, o.signal.u.offset},
        {"--u-phase", t.u_phase, o.signal.u.phase_deg},         {"--i-amplitude", t.i_amplitude, o.signal.i.amplitude},
        {"--i-offset", t.i_offset, o.signal.i.offset},          {"--i-phase", t.i_phase, o.signal.i.phase_deg},
    };
    // given() must stay on the left: it sets the name that bad() reports. Any finite number is
    // accepted, negative ones too.
    for (const auto &w : wave_values)
        if (given(w.name) && !to_double(w.text, w.field)) return bad(w.text, "a number");
    if (given("--noise")) {
        // 1u << 30 is the 1073741824 written out in the message; change both together.
        if (!to_unsigned(t.noise, 0, 1u << 30, n)) return bad(t.noise, "a noise peak from 0 to 1073741824");
        o.signal.noise = static_cast<std::int32_t>(n);
    }
    if (given("--malformed")) {
        if (!to_unsigned(t.malformed, 0, PAYLOAD_BYTES_PER_PACKAGE, n))
            return bad(t.malformed, "a count from 0 to " + std::to_string(PAYLOAD_BYTES_PER_PACKAGE));
        o.inject.malformed = static_cast<int>(n);
    }
    // The faults that name a package: every one given counts, in its order.
    const struct {
        const char *name;
        // Both limits are inclusive. --stop-inside covers 1 to 24000, leaving out the start byte
        // at 0 and the stop byte at 24001; --drop-byte may take any of the 24002 bytes.
        int lo, hi;
        std::vector<fault_at> &faults;
    } package_faults[] = {
        {"--stop-inside", 1, PACKAGE_SIZE - 2, o.inject.stop_inside},
        {"--drop-byte", 0, PACKAGE_SIZE - 1, o.inject.drop_byte},
    };
    for (const auto &f : package_faults) {
        if (!given(f.name)) continue;
        // Walks through all results instead of the bound text, which holds only the last value.
        for (const std::string &v : app.get_option(f.name)->results()) {
            // Made anew for each value, so a K without INDEX gets MIDDLE_INDEX and not the index
            // of the fault before it.
            fault_at at;
            if (!to_package_at(v, f.lo, f.hi, at.package, at.index))
                return bad(v, "K or K:INDEX with INDEX from " + std::to_string(f.lo) + " to " + std::to_string(f.hi));
            f.faults.push_back(at);
        }
    }
    // Compares each pair once, by package alone: "5:1" and "5:2" clash as well. apply_injections
    // returns after the first dropped byte it finds, so a second one would be ignored without
    // notice.
    for (std::size_t a = 0; a < o.inject.drop_byte.size(); ++a)
        for (std::size_t b = 0; b < a; ++b)
            if (o.inject.drop_byte[a].package == o.inject.drop_byte[b].package) {
                error = "--drop-byte: package " + std::to_string(o.inject.drop_byte[a].package) +
                        " is named twice; a package loses one byte at most";
                return false;
            }
    if (given("--purge-timeout")) {
        if (!to_unsigned(t.purge_timeout, 0, 86400, n)) return bad(t.purge_timeout, "a number of seconds (0 for no limit)");
        // When the option is absent the field keeps its default; main reads a negative value as
        // "choose by mode", while 0 given here is a real setting.
        o.purge_timeout_s = static_cast<std::int64_t>(n);
    }

    if (from->count() > 0) {
        name = "--from";
        if (o.from.empty()) return bad(o.from, "a file");
        // The file is sent as it is: nothing generates or changes packages.
        for (const char *shaping : {"--packages", "--burst", "--pause", "--seed", "--frequency", "--u-amplitude",
                                    "--u-offset", "--u-phase", "--i-amplitude", "--i-offset", "--i-phase", "--noise",
                                    "--malformed", "--stop-inside", "--drop-byte"}) {
            // What counts is that the option was given, not its value, so even "--seed 1", which
            // equals the default, is refused. --baud, --fast and --end stay allowed.
            if (app.count(shaping) > 0) {
                error = std::string("--from sends the file as it is: not with ") + shaping;
                return false;
            }
        }
    }
    // Has to come after --baud is read, since the waves' time runs with the wire position at that
    // rate. It is set for the default rate too.
    o.signal.baud = o.baud;
    // The purge is watched through the pseudo-terminal, and a command is told the slave's path; a
    // serial port offers neither.
    if (!o.port.empty() && (o.wait_purge || !o.command.empty())) {
        error = "--wait-purge and --run need the emulator's own pseudo-terminal, not --port";
        return false;
    }
    return true;
}

// The help text is written out whole; it names these numbers as they are.
static_assert(PACKAGE_SIZE == 24002 && SAMPLE_COUNT == 2400 && FRAME_SIZE == 10, "the package in the help text");
// 2400 frames of two groups with four payload bytes give 19200, and 24002 / 2 gives 12001. A
// changed layout stops the build until the text follows. The defaults the text names, such as
// 950000 baud, are not checked here and must be kept in step by hand.
static_assert(PAYLOAD_BYTES_PER_PACKAGE == 19200 && MIDDLE_INDEX == 12001, "the fault options in the help text");

// Returns a string literal, so the caller has nothing to free.
const char *help_text() {
    return R"(Usage: uiacq-emulate [OPTION]... [--run -- COMMAND [ARG]...]

Sends packages as the measuring device would: start byte 0xF0, 2400 frames
of the samples u and i (10 bytes each), stop byte 0xFF; 24002 bytes each.

Output
  (default)           create a pseudo-terminal and print its slave path as
                      the first line of standard output (not with --run)
  --port PATH         send to an existing serial port instead (e.g. one end
                      of a loopback cable), set to raw 8N1 at --baud
  --wait-purge        start sending only once the reader has purged its
                      input (tcflush on the slave), as uiacq does after
                      configuring the port; pseudo-terminal only
  --purge-timeout S   give up waiting for the purge after S seconds
                      (default: 30 with --run, no limit otherwise; 0 = none)
  --run -- COMMAND... start COMMAND with UIACQ_PORTS set to the slave path
                      and standard input passed through; send once it has
                      purged the port; wait until it has read everything,
                      then for its end; exit with its exit status

Pace
  --baud N            wire rate in bits per second, 10 bits per byte
                      (default 950000: 95000 bytes/s), kept on the monotonic
                      clock without drift; a byte the line can't take when
                      it is due is dropped and counted, as a device without
                      flow control would lose it (only while the emulator
                      itself has fallen behind, its bytes may wait for room,
                      no longer than the time it lost)
  --fast              as fast as the reader takes: wait for room instead of
                      dropping (a ceiling measurement, not a device model)
  --burst N           N packages back to back (at the wire rate, or --fast),
                      then a pause
  --pause MS          the pause after each burst (default 500)

Count
  --packages N        packages to send (default 10; 0 = endless until
                      SIGINT or SIGTERM)
  --end               then a short package (0xF0 0xFF), which ends the
                      receiving program's run; also sent after a first
                      SIGINT/SIGTERM (a second one stops at once)

Content (u and i: sine waves with triangular noise)
  --seed N            seed of the noise and of the malformed bytes
                      (default 1); the same seed sends the same bytes
  --frequency HZ      frequency of both waves (default 50); time runs with
                      the wire position of each frame at --baud
  --u-amplitude A     peak of u (default 100000000)
  --u-offset O        offset of u (default 20000000)
  --u-phase DEG       phase of u (default 0)
  --i-amplitude A     peak of i (default 30000000)
  --i-offset O        offset of i (default 0)
  --i-phase DEG       phase of i (default -30)
  --noise PEAK        peak of the noise (default 1000; 0 = none)
                      Samples are clamped to the signed 32-bit range. The
                      defaults go below 0 and above 2^24, where the old
                      decoder's rounding shows.

Faults (packages are numbered from 0, as in the receiver's file names)
  --malformed N       set bit 7 of N payload bytes (up to 19200) in every
                      package, never of a byte 0x7F, which would become the
                      stop byte
  --stop-inside K[:I] put 0xFF at index I (default 12001) of package K
  --drop-byte K[:I]   leave out the byte at index I (default 12001) of
                      package K, which is then 24001 bytes long
                      Both may be given more than once, and each one given
                      counts (--drop-byte once per package); an index counts
                      in the package as it was generated.

Recorded bytes
  --from FILE         send the bytes of FILE (e.g. a record made with uiacq
                      --record) in order and unchanged instead of generated
                      packages, at --baud or --fast, with --run as for
                      packages; --end still adds the short package after
                      them. Not with the count, burst, content or fault
                      options.

  --help              this text
  --version           print "uiacq-emulate VERSION" and exit

At the end the emulator waits until the reader has taken every byte, since
closing the line would discard the rest; it gives up when the reader takes
nothing for 5 s. Then a summary goes to standard error: packages, bytes
sent, bytes dropped, elapsed time (from the first byte until the reader has
taken the last) and, when paced, how late the emulator was at worst.

A wrong command line is one line on standard error: uiacq-emulate: what
was wrong (see uiacq-emulate --help).

Exit status: 0; 1 on an error; 2 on a wrong command line; with --run the
command's exit status (128 + the signal, if a signal ended it), also when
it ends before it purged the port; 1 when the emulator fails with --run
(e.g. --from FILE can't be read), after it has stopped the command with
SIGTERM (SIGKILL 2 s later).
)";
}

// UIACQ_VERSION has to be defined as a quoted string, since it is appended as text.
std::string version_text() { return std::string("uiacq-emulate ") + UIACQ_VERSION + "\n"; }
