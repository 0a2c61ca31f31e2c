// The real uiacq-emulate on its pseudo-terminal, read by the test itself or
// by a stand-in receiver started with --run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "decoding/decoding.h"
#include "frame_encoder.h"
#include "injections.h"
#include "options.h"
#include "signal_generator.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using bytes = std::vector<std::uint8_t>;

constexpr auto GUARD = 60s;  // only against a hang; never a measure of speed

// The stream the emulator means to send for args (which must name a number
// of packages), made from the same settings.
bytes expected_stream(const std::vector<std::string> &args, std::uint64_t packages_if_endless = 0) {
    std::vector<const char *> argv{"uiacq-emulate"};
    for (const auto &a : args) argv.push_back(a.c_str());
    emulate_options o;
    std::string error;
    if (!parse_options(static_cast<int>(argv.size()), argv.data(), o, error)) ADD_FAILURE() << error;
    const std::uint64_t count = o.packages != 0 ? o.packages : packages_if_endless;
    bytes stream;
    static package_buffer package;
    static sample_array u, i;
    for (std::uint64_t p = 0; p < count; ++p) {
        generate_samples(o.signal, p, u, i);
        frame_encoder::encode_package(u, i, package);
        const int length = apply_injections(o.inject, p, package);
        stream.insert(stream.end(), package, package + length);
    }
    if (o.end) stream.insert(stream.end(), {START_BYTE, STOP_BYTE});
    return stream;
}

std::string summary_of(const std::string &packages, std::size_t sent) {
    return packages + ", " + std::to_string(sent) + " bytes sent, 0 bytes dropped,";
}

// Each package of the stream decodes to the samples of its number.
void expect_packages_decode(const bytes &stream, int packages) {
    for (int p = 0; p < packages; ++p) {
        static package_buffer package;
        static sample_array u, i, want_u, want_i;
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(p) * PACKAGE_SIZE, PACKAGE_SIZE, package);
        ASSERT_EQ(package[0], START_BYTE) << "package " << p;
        ASSERT_EQ(package[PACKAGE_SIZE - 1], STOP_BYTE) << "package " << p;
        decode_direct(package, u, i);
        signal_settings s;
        s.seed = 7;
        generate_samples(s, static_cast<std::uint64_t>(p), want_u, want_i);
        EXPECT_TRUE(std::equal(std::begin(u), std::end(u), std::begin(want_u))) << "package " << p;
        EXPECT_TRUE(std::equal(std::begin(i), std::end(i), std::begin(want_i))) << "package " << p;
    }
}

// Reads fd until at least want bytes came (0: until the line ends), or
// until nothing came for 30 s.
void read_stream(int fd, bytes &into, std::size_t want = 0) {
    while (want == 0 || into.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) return;
        std::uint8_t buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) into.insert(into.end(), buf, buf + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) return;
    }
}

// The emulator on its own: the test reads its pseudo-terminal.
class standalone_emulator {
public:
    explicit standalone_emulator(const std::vector<std::string> &args) {
        std::vector<std::string> argv{UIACQ_EMULATE};
        argv.insert(argv.end(), args.begin(), args.end());
        process.emplace(test_support::spawn(argv, dir.path(), {}, dir.path()));
        const auto end = std::chrono::steady_clock::now() + GUARD;
        while (process->out().find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        const std::string out = process->out();
        slave_path = out.substr(0, out.find('\n'));
        fd = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The purge the emulator waits for, as uiacq makes it.
        if (fd >= 0) tcflush(fd, TCIFLUSH);
    }
    ~standalone_emulator() {
        if (fd >= 0) close(fd);
    }

    // Reads until at least want bytes came (0: until the emulator closes
    // the line, which it does once everything was taken).
    void read(bytes &into, std::size_t want = 0) const { read_stream(fd, into, want); }

    test_support::temp_dir dir;
    std::optional<test_support::child_process> process;
    std::string slave_path;
    int fd = -1;
};

TEST(EmulateRun, PacedPackagesArriveIntactThenTheEndPackage) {
    const std::vector<std::string> args{"--packages", "3", "--end", "--wait-purge", "--seed", "7"};
    standalone_emulator emulator(args);
    ASSERT_GE(emulator.fd, 0) << "slave '" << emulator.slave_path << "'";
    bytes stream;
    emulator.read(stream);
    ASSERT_TRUE(emulator.process->wait(GUARD));
    EXPECT_EQ(emulator.process->exit_status, 0);
    ASSERT_EQ(stream.size(), 3u * PACKAGE_SIZE + 2) << emulator.process->err();
    expect_packages_decode(stream, 3);
    EXPECT_EQ(stream[3 * PACKAGE_SIZE], START_BYTE);
    EXPECT_EQ(stream[3 * PACKAGE_SIZE + 1], STOP_BYTE);
    EXPECT_NE(emulator.process->err().find(summary_of("3 packages + end package", stream.size())), std::string::npos)
        << emulator.process->err();
}

TEST(EmulateRun, FastStreamWithFaultsIsExactlyTheIntendedOne) {
    const std::vector<std::string> args{"--fast",      "--packages", "4",     "--end",       "--wait-purge",
                                        "--malformed", "3",          "--stop-inside", "1:500", "--drop-byte",
                                        "2"};
    standalone_emulator emulator(args);
    ASSERT_GE(emulator.fd, 0);
    bytes stream;
    emulator.read(stream);
    ASSERT_TRUE(emulator.process->wait(GUARD));
    EXPECT_EQ(emulator.process->exit_status, 0);
    const bytes want = expected_stream(args);
    EXPECT_EQ(want.size(), 4u * PACKAGE_SIZE + 2 - 1);
    EXPECT_TRUE(stream == want) << stream.size() << " bytes came, " << want.size() << " meant";
    EXPECT_NE(emulator.process->err().find(summary_of("4 packages + end package", want.size())), std::string::npos)
        << emulator.process->err();
}

TEST(EmulateRun, EndlessStreamEndsWithTheEndPackageAfterSigint) {
    const std::vector<std::string> args{"--fast", "--packages", "0", "--end", "--wait-purge"};
    standalone_emulator emulator(args);
    ASSERT_GE(emulator.fd, 0);
    bytes stream;
    emulator.read(stream, 100000);
    kill(emulator.process->pid, SIGINT);
    emulator.read(stream);
    ASSERT_TRUE(emulator.process->wait(GUARD));
    EXPECT_EQ(emulator.process->exit_status, 0);
    ASSERT_GE(stream.size(), 100002u);
    // Packages up to the signal, the one cut short by it, then F0 FF.
    const std::size_t before_end = stream.size() - 2;
    const bytes want = expected_stream(args, before_end / PACKAGE_SIZE + 1);
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(before_end), want.begin()));
    EXPECT_EQ(stream[before_end], START_BYTE);
    EXPECT_EQ(stream[before_end + 1], STOP_BYTE);
    const std::string full = std::to_string(before_end / PACKAGE_SIZE) + " packages + end package";
    EXPECT_NE(emulator.process->err().find(summary_of(full, stream.size())), std::string::npos)
        << emulator.process->err();
}

TEST(EmulateRun, BytesTheReaderDoesNotTakeAreDroppedAndCounted) {
    // No flow control: the reader purges, then never reads. The line holds a
    // few KiB; the rest of the stream is lost, as from a device, and the
    // emulator gives up waiting for the reader to take what the line holds.
    standalone_emulator emulator({"--packages", "3", "--wait-purge"});
    ASSERT_GE(emulator.fd, 0);
    ASSERT_TRUE(emulator.process->wait(GUARD));
    EXPECT_EQ(emulator.process->exit_status, 0);
    const std::string err = emulator.process->err();
    unsigned long long sent = 0, dropped = 0, left = 0;
    const auto summary = err.find("3 packages, ");
    ASSERT_NE(summary, std::string::npos) << err;
    ASSERT_EQ(std::sscanf(err.c_str() + summary, "3 packages, %llu bytes sent, %llu bytes dropped", &sent, &dropped), 2)
        << err;
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(sent + dropped, 3u * PACKAGE_SIZE);
    const auto not_taken = err.find("the reader has not taken the last ");
    ASSERT_NE(not_taken, std::string::npos) << err;
    ASSERT_EQ(std::sscanf(err.c_str() + not_taken, "the reader has not taken the last %llu bytes", &left), 1) << err;
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, sent);
}

// A pseudo-terminal standing in for a serial port, in the cooked mode a
// terminal starts in (pty_pair makes it raw), with the test's own descriptor
// of the port held open: the master's reads then wait for the emulator
// instead of ending at once on a line nobody has open.
struct cooked_port {
    test_support::pty_pair pty;
    int held = -1;
    cooked_port() {
        held = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        if (held < 0 || tcgetattr(held, &t) != 0) return;
        t.c_iflag |= ICRNL | IXON;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ISIG | ICANON | ECHO | IEXTEN;
        if (tcsetattr(held, TCSANOW, &t) != 0) {
            close(held);
            held = -1;  // not cooked: no port to test with
        }
    }
    ~cooked_port() {
        if (held >= 0) close(held);
    }
};

TEST(EmulateRun, PortIsSetRawAndCarriesTheStreamUnchanged) {
    // Output processing would turn every 0x0A of the frames into 0D 0A
    // unless the emulator sets the port raw.
    cooked_port port;
    ASSERT_GE(port.held, 0) << port.pty.slave_path;
    const std::vector<std::string> args{"--fast", "--packages", "2", "--end"};
    test_support::temp_dir dir;
    std::vector<std::string> argv{UIACQ_EMULATE, "--port", port.pty.slave_path};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = test_support::spawn(argv, dir.path(), {}, dir.path());
    const bytes want = expected_stream(args);
    bytes stream;
    read_stream(port.pty.master, stream, want.size());
    ASSERT_TRUE(process.wait(GUARD));
    EXPECT_EQ(process.exit_status, 0) << process.err();
    EXPECT_TRUE(stream == want) << stream.size() << " bytes came, " << want.size() << " meant";
    EXPECT_EQ(process.out(), "");  // no slave path of its own
}

// The emulator starting a stand-in receiver with --run.
struct run_result {
    int exit_status = -1;
    std::string out, err;
    bytes received;
};

// Starts the emulator with options, running the stand-in with reader_args;
// the stand-in writes what it read to dir/received.
test_support::child_process start_with_reader(const test_support::temp_dir &dir,
                                              const std::vector<std::string> &options,
                                              const std::vector<std::string> &reader_args) {
    std::vector<std::string> argv{UIACQ_EMULATE};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--run", "--", EMULATE_PTY_READER, dir / "received"});
    argv.insert(argv.end(), reader_args.begin(), reader_args.end());
    return test_support::spawn(argv, dir.path(), {"UIACQ_PORTS"}, dir.path());
}

run_result run_with_reader(const std::vector<std::string> &options, const std::vector<std::string> &reader_args) {
    test_support::temp_dir dir;
    const std::string received_path = dir / "received";
    auto process = start_with_reader(dir, options, reader_args);
    run_result r;
    if (!process.wait(GUARD)) ADD_FAILURE() << "uiacq-emulate did not end";
    r.exit_status = process.exit_status;
    r.out = process.out();
    r.err = process.err();
    const std::string text = test_support::read_file(received_path);
    r.received.assign(text.begin(), text.end());
    return r;
}

TEST(EmulateRun, RunStartsTheCommandSendsAfterItsPurgeAndEndsWithItsStatus) {
    const std::vector<std::string> options{"--fast", "--packages", "2", "--end"};
    const bytes want = expected_stream(options);
    const run_result r = run_with_reader(options, {std::to_string(want.size()), "7"});
    EXPECT_EQ(r.exit_status, 7);
    EXPECT_TRUE(r.received == want) << r.received.size() << " bytes came, " << want.size() << " meant";
    EXPECT_EQ(r.out, "");  // no slave path on standard output with --run
    EXPECT_NE(r.err.find(summary_of("2 packages + end package", want.size())), std::string::npos) << r.err;
}

TEST(EmulateRun, RunEndsWithTheCommandsStatusWhenItEndsBeforeItsPurge) {
    const run_result r = run_with_reader({"--packages", "2"}, {"0", "4", "--no-purge"});
    EXPECT_EQ(r.exit_status, 4);
    EXPECT_NE(r.err.find("before it purged the port"), std::string::npos) << r.err;
}

TEST(EmulateRun, RunStopsTheCommandWhenItsFileCannotBeRead) {
    // The stand-in would wait two minutes for its bytes: the emulator, having
    // nothing to send, must not wait for it.
    struct file_case {
        const char *name;
        std::string path;
        const char *reason;
    };
    test_support::temp_dir files;
    const file_case cases[] = {
        {"a folder", files.path(), "Is a directory"},
        {"a file whose read fails", "/proc/self/mem", "Input/output error"},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!test_support::file_exists(c.path)) continue;
        const run_result r = run_with_reader({"--from", c.path, "--end"}, {"1000", "0", "--hold"});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(r.received.empty()) << r.received.size() << " bytes came";
    }
}

TEST(EmulateRun, RunStopsSendingWhenTheCommandEndsMidStream) {
    const std::vector<std::string> options{"--fast", "--packages", "0"};
    const run_result r = run_with_reader(options, {"30000", "5"});
    EXPECT_EQ(r.exit_status, 5);
    ASSERT_EQ(r.received.size(), 30000u);
    const bytes want = expected_stream(options, 2);
    EXPECT_TRUE(std::equal(r.received.begin(), r.received.end(), want.begin()));
}

// True once the process has ended, leaving it to be reaped by wait().
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST(EmulateRun, RunStopsACommandThatOutlivesItsLine) {
    // The stand-in stays on once its line has ended, as a receiver may (one
    // that waits for its adapter to come back). The emulator, waiting for
    // it, passes a SIGTERM on to it and stops it at a second signal of any
    // kind.
    struct signal_case {
        const char *name;
        int sig;
        bool repeated;  // sent again until the emulator ends (two sent at once may arrive as one)
    };
    const signal_case cases[] = {{"one SIGTERM", SIGTERM, false}, {"SIGINT, then another", SIGINT, true}};
    for (const signal_case &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::temp_dir dir;
        auto process = start_with_reader(dir, {"--fast", "--packages", "1"}, {"1000000", "0", "--hold"});
        // The stand-in writes its file once the emulator has closed the line.
        const auto end = std::chrono::steady_clock::now() + GUARD;
        while (!test_support::file_exists(dir / "received") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        kill(process.pid, c.sig);
        while (c.repeated && !has_ended(process.pid) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(200ms);
            kill(process.pid, c.sig);
        }
        ASSERT_TRUE(process.wait(GUARD)) << "uiacq-emulate did not end";
        EXPECT_EQ(process.exit_status, 128 + SIGTERM);  // the command's status: ended by SIGTERM
        EXPECT_NE(process.err().find(summary_of("1 package", PACKAGE_SIZE)), std::string::npos) << process.err();
    }
}

}  // namespace
