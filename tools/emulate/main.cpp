// uiacq-emulate: sends packages as the measuring device would, to a
// pseudo-terminal of its own or to a serial port. See --help.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "cli_error_text.h"
#include "frame_encoder.h"
#include "injections.h"
#include "options.h"
#include "output_port.h"
#include "run_child.h"
#include "sender.h"
#include "signal_generator.h"
#include "platform/error_text.h"

namespace {

constexpr int RUN_PURGE_TIMEOUT_S = 30;
constexpr int DRAIN_STALL_LIMIT_S = 5;  // the reader took nothing for this long
constexpr int CHILD_STOP_GRACE_MS = 2000;
constexpr long CHILD_POLL_NS = 10 * 1000 * 1000;  // how often the end of the command is looked for
constexpr int EXIT_ERROR = 1;
constexpr int EXIT_USAGE = 2;

volatile std::sig_atomic_t signals_received = 0;
volatile std::sig_atomic_t last_signal = 0;

void on_signal(int sig) {
    signals_received = signals_received + 1;
    last_signal = sig;
}

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a signal cuts a sleep or a wait short
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Sending goes on while fewer than stop_at signals came and the child (if
// any) runs: the first signal ends the packages, a second one everything.
struct go_on {
    int stop_at = 1;
    child_program *child = nullptr;
};

bool keep_going(void *context) {
    const auto *g = static_cast<const go_on *>(context);
    if (signals_received >= g->stop_at) return false;
    return g->child == nullptr || !child_has_ended(*g->child);
}

void report(const std::string &message) { std::fprintf(stderr, "uiacq-emulate: %s\n", message.c_str()); }

// from: the file sent in place of packages, or empty.
void print_summary(std::uint64_t packages, const std::string &from, bool end_sent, const sender &s, double elapsed) {
    const double rate = elapsed > 0 ? static_cast<double>(s.counters.sent) / elapsed : 0.0;
    const std::string what =
        from.empty() ? std::to_string(packages) + (packages == 1 ? " package" : " packages") : from;
    std::fprintf(stderr,
                 "uiacq-emulate: %s%s, %llu bytes sent, %llu bytes dropped, %.3f s elapsed "
                 "(%.0f bytes/s)",
                 what.c_str(), end_sent ? " + end package" : "",
                 static_cast<unsigned long long>(s.counters.sent), static_cast<unsigned long long>(s.counters.dropped),
                 elapsed, rate);
    if (!s.fast) std::fprintf(stderr, ", sender up to %.1f ms late", static_cast<double>(s.counters.max_late_ns) / 1e6);
    std::fprintf(stderr, "\n");
}

// Waits for the command to end. A SIGTERM meant for the emulator is meant
// for its command too; a terminal's SIGINT has reached the command already.
// A second signal stops the command at once, whatever the first one was: a
// command may well outlive its line.
int finish_child(child_program &child, int emulator_status) {
    if (child.pid < 0) return emulator_status;
    bool term_passed_on = false;
    while (!child_has_ended(child)) {
        if (signals_received >= 2) {
            stop_child(child, SIGTERM, CHILD_STOP_GRACE_MS);
            break;
        }
        if (signals_received > 0 && last_signal == SIGTERM && !term_passed_on) {
            kill(child.pid, SIGTERM);
            term_passed_on = true;
        }
        // A signal cuts the sleep short.
        const timespec pause{0, CHILD_POLL_NS};
        nanosleep(&pause, nullptr);
    }
    return emulator_status != 0 ? emulator_status : child.exit_code;
}

// Waits for the reader's purge. False when sending must not start; status
// is then the exit status.
bool await_purge(const emulate_options &o, const output_port &port, child_program *child, int &status) {
    const bool run_mode = child != nullptr;
    const std::int64_t timeout = o.purge_timeout_s >= 0 ? o.purge_timeout_s : (run_mode ? RUN_PURGE_TIMEOUT_S : 0);
    go_on purge_go{1, child};
    const purge_wait w = wait_for_purge(port, timeout, stop_check{keep_going, &purge_go});
    if (w == purge_wait::purged) return true;
    status = EXIT_ERROR;
    if (w == purge_wait::timed_out)
        report("the port was not purged within " + std::to_string(timeout) + " s; nothing sent");
    else if (w == purge_wait::failed)
        report(std::string("reading the pseudo-terminal's status: ") + error_text(errno).text);
    else if (signals_received > 0)
        status = 0;  // stopped before anything was due
    else {
        report(o.command[0] + " ended (exit status " + std::to_string(child->exit_code) +
               ") before it purged the port; nothing sent");
        status = child->exit_code;  // the command's end, not the emulator's error
    }
    return false;
}

struct stream_result {
    std::uint64_t packages = 0;  // whole packages offered
    bool end_sent = false;
    int status = 0;
};

// The bytes of the file, in chunks of 64 KiB, as they are.
send_result send_file(std::FILE *file, sender &s, const stop_check &check) {
    static std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0) break;
        const send_result result = send_bytes(s, chunk, static_cast<int>(got), check);
        if (result != send_result::done) return result;
    }
    if (std::ferror(file) == 0) return send_result::done;
    if (errno == 0) errno = EIO;
    return send_result::failed;
}

// The packages (or the file), then the end package if asked for.
stream_result send_stream(const emulate_options &o, std::FILE *from, sender &s, child_program *child) {
    static package_buffer package;
    static sample_array u, i;
    go_on packages_go{1, child};
    const stop_check packages_check{keep_going, &packages_go};
    stream_result r;
    send_result result = send_result::done;
    if (from != nullptr) result = send_file(from, s, packages_check);
    for (std::uint64_t p = 0; from == nullptr && (o.packages == 0 || p < o.packages); ++p) {
        if (o.burst > 0 && p > 0 && p % o.burst == 0) {
            result = pause_sending(s, packages_check);
            if (result != send_result::done) break;
        }
        generate_samples(o.signal, p, u, i);
        frame_encoder::encode_package(u, i, package);
        const int length = apply_injections(o.inject, p, package);
        result = send_bytes(s, package, length, packages_check);
        if (result != send_result::done) break;
        ++r.packages;
    }
    // The end package still goes after a first signal.
    go_on end_go{2, child};
    if (result != send_result::failed && o.end && keep_going(&end_go)) {
        const std::uint8_t short_package[2] = {START_BYTE, STOP_BYTE};
        result = send_bytes(s, short_package, 2, stop_check{keep_going, &end_go});
        r.end_sent = result == send_result::done;
    }
    if (result == send_result::failed) {
        report(std::string(from != nullptr && std::ferror(from) != 0 ? "reading " + o.from : "write") + ": " +
               error_text(errno).text);
        r.status = EXIT_ERROR;
    }
    return r;
}

// The file --from names, open for reading; closed when it goes.
struct from_file {
    std::FILE *file = nullptr;
    ~from_file() {
        if (file != nullptr) std::fclose(file);
    }
};

// Opens the file --from names. A folder opens, but can't be read: it is
// refused here, before a command starts that would wait for its bytes.
bool open_from(const std::string &path, from_file &from) {
    errno = 0;
    from.file = std::fopen(path.c_str(), "rb");
    struct stat st {};
    if (from.file != nullptr && fstat(fileno(from.file), &st) == 0 && S_ISDIR(st.st_mode)) errno = EISDIR;
    else if (from.file != nullptr) return true;
    report("cannot open " + path + ": " + error_text(errno != 0 ? errno : EIO).text);
    return false;
}

int run(const emulate_options &o) {
    from_file from;
    if (!o.from.empty() && !open_from(o.from, from)) return EXIT_ERROR;
    output_port port;
    std::string error;
    const bool run_mode = !o.command.empty();
    const bool wait_purge = o.wait_purge || run_mode;
    const bool opened = o.port.empty() ? open_pseudo_terminal(port, error) : open_serial_port(port, o.port, o.baud, error);
    if (!opened || (wait_purge && !enable_packet_mode(port, error))) {
        report(error);
        close_port(port);
        return EXIT_ERROR;
    }
    if (!run_mode && is_pseudo_terminal(port)) {
        std::printf("%s\n", port.slave_path.c_str());
        std::fflush(stdout);
    }
    child_program child;
    if (run_mode && !start_child(child, o.command, port.slave_path, error)) {
        report(error);
        close_port(port);
        return EXIT_ERROR;
    }
    child_program *watched = run_mode ? &child : nullptr;

    int status = 0;
    if (wait_purge && !await_purge(o, port, watched, status)) {
        close_port(port);
        if (run_mode && status != 0) stop_child(child, SIGTERM, CHILD_STOP_GRACE_MS);
        return finish_child(child, status);
    }

    sender s;
    s.fd = port.fd;
    s.baud = o.baud;
    s.fast = o.fast;
    s.pause_ns = static_cast<std::int64_t>(o.pause_ms) * 1000000;
    start_sending(s);
    const stream_result r = send_stream(o, from.file, s, watched);

    // Closing the line discards what the reader has not taken yet.
    go_on drain_go{2, watched};
    int left = 0;
    timespec delivered_at = monotonic_now();
    if (r.status == 0 &&
        !wait_until_delivered(port, DRAIN_STALL_LIMIT_S, stop_check{keep_going, &drain_go}, left, delivered_at)) {
        const int wait_error = errno;
        delivered_at = monotonic_now();
        if (left > 0) report("the reader has not taken the last " + std::to_string(left) + " bytes");
        else if (left < 0) report(std::string("reading the line's queue: ") + error_text(wait_error).text);
    }
    print_summary(r.packages, o.from, r.end_sent, s, seconds_between(s.start, delivered_at));
    close_port(port);
    // What went wrong is the emulator's: its command, which may wait on for
    // bytes that never come, is stopped.
    if (run_mode && r.status != 0) stop_child(child, SIGTERM, CHILD_STOP_GRACE_MS);
    return finish_child(child, r.status);
}

}  // namespace

int main(int argc, char **argv) {
    emulate_options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        std::fputs(usage_line("uiacq-emulate", error).c_str(), stderr);
        return EXIT_USAGE;
    }
    if (options.help || options.version) {
        std::fputs(options.help ? help_text() : version_text().c_str(), stdout);
        return 0;
    }
    install_signal_handlers();
    return run(options);
}
