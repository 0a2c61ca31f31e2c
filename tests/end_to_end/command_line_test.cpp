// uiacq's options, run as a user runs them: --help, --version, --list,
// --quiet, --utc, the count line of a run on a port path, and mistakes, these
// last two also of uiacq-emulate, uiacq-compare and uiacq-plot. Without
// arguments the program acquires (the other suites).
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "console_texts.h"
#include "decoding/frame_layout.h"
#include "reference_packages.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct run_result {
    int status = -1;
    std::string out, err;
};

// program with args in the folder work (its output files beside them).
run_result run_in(const std::string &work, const std::string &program, const std::vector<std::string> &args,
                  const std::vector<std::string> &env = {}) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::child_process child = test_support::spawn(argv, work, env, work);
    run_result r;
    if (!child.wait(test_support::PATIENCE)) {
        ADD_FAILURE() << program << " " << (args.empty() ? "" : args[0]) << " did not end";
        return r;
    }
    r.status = child.exit_status;
    r.out = child.out();
    r.err = child.err();
    return r;
}

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {}) {
    test_support::temp_dir work;
    return run_in(work.path(), program, args, env);
}

run_result run_uiacq(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    return run_program(UIACQ_BINARY, args, env);
}

// The programs as a user calls them, each with its name.
struct program {
    const char *name;
    const char *path;
};
const program PROGRAMS[] = {
    {"uiacq", UIACQ_BINARY}, {"uiacq-emulate", UIACQ_EMULATE}, {"uiacq-compare", UIACQ_COMPARE}, {"uiacq-plot", UIACQ_PLOT}};

TEST(command_line, help_and_version_print_and_end) {
    for (const char *help : {"--help", "-h"}) {
        const run_result r = run_uiacq({help});
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.out.rfind("Usage: uiacq [OPTIONS]\n", 0), 0u) << r.out;
        for (const char *text : {"--version", "--list", "--quiet", "--utc", "UIACQ_PORTS", "./data/", "Exit status"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
        EXPECT_EQ(r.err, "");
    }
}

// Every program: --version prints its name and the project's version; --help
// names --version and shows none of the parser's own notation (which the
// manual pages, made from --help, would show too).
TEST(command_line, every_program_has_version_and_a_help_in_its_own_words) {
    for (const program &p : PROGRAMS) {
        SCOPED_TRACE(p.name);
        const run_result version = run_program(p.path, {"--version"});
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out, std::string(p.name) + " " + UIACQ_VERSION + "\n");
        EXPECT_EQ(version.err, "");
        const run_result help = run_program(p.path, {"--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_NE(help.out.find("--version"), std::string::npos);
        for (const char *fragment :
             {"Excludes", "Needs:", "REQUIRED", " TEXT", ":TEXT", " INT\n", " INT ", ":INT", ":{", " in [", "]=", "=6"})
            EXPECT_EQ(help.out.find(fragment), std::string::npos) << fragment;
        // --help wins over --version.
        EXPECT_EQ(run_program(p.path, {"--version", "--help"}).out, help.out);
    }
}

struct mistake {
    std::vector<std::string> args;
    std::string what;  // the line between "NAME: " and " (see NAME --help)"
};

// A bad command line: status 2, nothing on standard output and exactly one
// line on standard error, "NAME: what (see NAME --help)".
void expect_refused(const program &p, const std::vector<mistake> &mistakes) {
    for (const mistake &m : mistakes) {
        std::string args;
        for (const std::string &a : m.args) args += a + " ";
        SCOPED_TRACE(std::string(p.name) + " " + args);
        const run_result r = run_program(p.path, m.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(p.name) + ": " + m.what + " (see " + p.name + " --help)\n");
    }
}

// The same mistake in the same words, whichever program it is made to.
TEST(command_line, every_program_says_a_mistake_in_the_same_words) {
    for (const program &p : PROGRAMS) {
        const std::string name = p.name;
        // uiacq-emulate has no --data; its --packages needs a value as well.
        const char *valued = name == "uiacq-emulate" ? "--packages" : "--data";
        // The first word no option takes: uiacq and the emulator take none,
        // uiacq-compare one directory, uiacq-plot one package number.
        const std::vector<std::string> stray =
            name == "uiacq" || name == "uiacq-emulate" ? std::vector<std::string>{"7"} : std::vector<std::string>{"7", "8"};
        const std::string &extra = stray.back();
        expect_refused(p, {
                              {{"--bogus"}, "unknown option --bogus"},
                              {{"--bogus=1"}, "unknown option --bogus"},
                              {{"-x"}, "unknown option -x"},
                              {{"--help=yes"}, "--help takes no value"},
                              {{"--version=1"}, "--version takes no value"},
                              {{valued}, std::string(valued) + " needs a value"},
                              {stray, "unexpected argument " + extra},
                              // A mistake wins over --help.
                              {{"--help", "--bogus"}, "unknown option --bogus"},
                          });
    }
}

TEST(command_line, a_mistake_of_uiacq_names_the_option_and_what_it_takes) {
    std::vector<mistake> mistakes = {
        {{"--list", "extra"}, "unexpected argument extra"},
        {{"--list=0"}, "--list takes no value"},
        {{"--packages", "0"}, "--packages: '0' is not a number of packages (1 or more)"},
        {{"--duration", "5x"}, "--duration: '5x' is not a duration (90, 90s, 15m, 1.5h, 1h30m or 1d)"},
        {{"--device", ""}, "--device: '' is not a device"},
        {{"--format", "csv"}, "--format: 'csv' is not a format (text or hdf5)"},
        {{"--compress"}, "--compress needs --format hdf5"},
        {{"--format", "text", "--compress", "3"}, "--compress needs --format hdf5"},
        {{"--format", "hdf5", "--compress", "0"}, "--compress: '0' is not a level from 1 to 9"},
        {{"--format", "hdf5", "--compress", "10"}, "--compress: '10' is not a level from 1 to 9"},
        // A series of files is HDF5's; its TIME and N are --duration's and --packages'.
        {{"--split", "1h"}, "--split needs --format hdf5"},
        {{"--format", "text", "--split-packages", "100"}, "--split-packages needs --format hdf5"},
        {{"--format", "hdf5", "--split", "0"}, "--split: '0' is not a duration (90, 90s, 15m, 1.5h, 1h30m or 1d)"},
        {{"--format", "hdf5", "--split", "1h-"}, "--split: '1h-' is not a duration (90, 90s, 15m, 1.5h, 1h30m or 1d)"},
        {{"--format", "hdf5", "--split-packages", "0"},
         "--split-packages: '0' is not a number of packages (1 or more)"},
        {{"--format", "hdf5", "--split-packages", "-3"},
         "--split-packages: '-3' is not a number of packages (1 or more)"},
        // A replay has no device to choose and nothing to record.
        {{"--replay", "r.bin", "--device", "1"}, "--replay does not go with --device: a replay has no device"},
        {{"--replay", "r.bin", "--record", "copy.bin"}, "--replay does not go with --record: a replay has no device"},
        {{"--replay="}, "--replay needs a value"},
        {{"--record"}, "--record needs a value"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        // A field the folder name can't have is a mistake of the command
        // line, said before anything is done.
        {{"--data", "runs/%F"}, "--data: %F in the folder name: only %Y %m %d %H %M %S and %% are expanded"},
        {{"--data", "runs/%"}, "--data: a lone % at the end of the folder name"},
        {{"--meta", "two words=x"}, "--meta: 'two words=x' is not KEY=VALUE (a KEY of letters, digits, _, - and .)"},
        {{"--meta", "operator"}, "--meta: 'operator' is not KEY=VALUE (a KEY of letters, digits, _, - and .)"},
    };
#if !defined(UIACQ_HAVE_HDF5)
    mistakes.push_back({{"--format", "hdf5"}, "--format hdf5: this build of uiacq has no HDF5 support"});
#endif
    expect_refused(PROGRAMS[0], mistakes);
}

TEST(command_line, a_folder_name_that_cannot_be_expanded_creates_nothing) {
    // A folder name that can't be expanded, and a note whose KEY is none.
    const std::vector<std::vector<std::string>> mistakes = {{"--data", "runs/%F", "--packages", "1"},
                                                            {"--data", "runs/x", "--meta", "k/ey=1", "--packages", "1"}};
    for (const std::vector<std::string> &args : mistakes) {
        test_support::temp_dir work;
        const run_result r = run_in(work.path(), UIACQ_BINARY, args);
        EXPECT_EQ(r.status, 2) << r.err;
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(work.path())) names.push_back(entry.path().filename().string());
        // Only the test's own files of standard output and error.
        for (const std::string &name : names) EXPECT_EQ(name.find("runs"), std::string::npos) << name;
    }
}

// A record of two packages and the end package, replayed: a run that needs
// no device.
class replayed_run : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<reference_packages::expected_package> expected;
        const std::vector<std::uint8_t> bytes = reference_packages::stream(2, expected);
        test_support::write_file(work / "record.bin", std::string(bytes.begin(), bytes.end()));
    }
    run_result replay(const std::vector<std::string> &options, const std::vector<std::string> &env = {}) {
        std::vector<std::string> args = {"--replay", "record.bin"};
        args.insert(args.end(), options.begin(), options.end());
        return run_in(work.path(), UIACQ_BINARY, args, env);
    }
    test_support::temp_dir work;
};

TEST_F(replayed_run, quiet_leaves_standard_output_empty_and_says_the_rest_on_standard_error) {
    using console_texts::announced;
    const run_result loud = replay({"--data", "loud"});
    ASSERT_EQ(loud.status, 0) << loud.err;
    EXPECT_EQ(loud.out, console_texts::COUNT_1 + announced(1, PACKAGE_SIZE) + announced(2, PACKAGE_SIZE) + announced(3, 2));

    const run_result quiet = replay({"--data", "quiet", "--quiet"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    const std::vector<std::string> summary = test_support::split_lines(quiet.err);
    ASSERT_EQ(summary.size(), 3u) << quiet.err;
    EXPECT_EQ(summary[0], "uiacq: 2 packages written, 1 rejected (wrong length)");
    // The files are as without --quiet.
    for (const char *name : {"u00.txt", "i01_old.txt", "index.csv"})
        EXPECT_TRUE(test_support::file_exists(work / (std::string("quiet/") + name))) << name;
    EXPECT_EQ(test_support::read_file(work / "quiet/u01.txt"), test_support::read_file(work / "loud/u01.txt"));

    // A problem still reaches standard error.
    const run_result refused = replay({"--data", "quiet", "--quiet"});
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(test_support::split_lines(refused.err).size(), 1u) << refused.err;
}

// The folder name's fields in local time, or in UTC with --utc: in a zone 14
// hours east of UTC the two never give the same hour.
TEST_F(replayed_run, utc_expands_the_folder_name_in_utc) {
    const struct {
        bool utc;
        std::time_t offset_s;  // of the names' zone from UTC
    } cases[] = {{false, 14 * 3600}, {true, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.utc ? "--utc" : "local time");
        const std::string parent = c.utc ? "utc" : "local";
        std::vector<std::string> options = {"--data", parent + "/%Y%m%d-%H"};
        if (c.utc) options.push_back("--utc");
        const std::time_t before = std::time(nullptr);
        const run_result r = replay(options, {"TZ=XST-14"});
        const std::time_t after = std::time(nullptr);
        ASSERT_EQ(r.status, 0) << r.err;
        // The run started between before and after: either hour may be it.
        std::vector<std::string> possible;
        for (const std::time_t t : {before, after}) {
            const std::time_t shifted = t + c.offset_s;
            std::tm fields{};
            gmtime_r(&shifted, &fields);
            char name[32];
            std::strftime(name, sizeof name, "%Y%m%d-%H", &fields);
            possible.push_back(name);
        }
        std::vector<std::string> made;
        for (const auto &entry : fs::directory_iterator(work / parent)) made.push_back(entry.path().filename().string());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_TRUE(made[0] == possible[0] || made[0] == possible[1]) << made[0] << " not " << possible[0];
    }
}

// The count line of a run counts the device it opens: a port path outside
// the listed ports is one more device, a listed one (by any name) is not.
TEST(command_line, the_count_line_counts_the_port_path_a_run_opens) {
    test_support::pty_pair port;
    test_support::pty_pair other;
    test_support::temp_dir work;
    const std::string link = work / "by-id-port";
    fs::create_symlink(port.slave_path, link);
    const struct {
        const char *label;
        std::string ports;   // UIACQ_PORTS
        std::string device;  // --device
        int count;
        int status;
    } cases[] = {
        {"no port listed", "::", port.slave_path, 1, 0},
        {"the port listed", port.slave_path, port.slave_path, 1, 0},
        {"the port listed under another name", port.slave_path, link, 1, 0},
        {"another port listed", other.slave_path, port.slave_path, 2, 0},
        {"nothing at the path", other.slave_path, "/nonexistent/ttyUSB9", 1, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const run_result r =
            run_in(work.path(), UIACQ_BINARY, {"--device", c.device, "--duration", "1", "--data", "out-%H%M%S"},
                   {"UIACQ_PORTS=" + c.ports});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(console_texts::device_count(c.count), 0), 0u) << r.out;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(work.path(), ec))
            if (entry.path().filename().string().rfind("out-", 0) == 0) fs::remove_all(entry.path(), ec);
    }
}

// The devices of UIACQ_PORTS in their order, each with its state: not seen in
// use, then taken while a uiacq acquires from it; an entry without a file is
// missing.
TEST(command_line, list_numbers_the_ports_and_tells_which_are_taken) {
    test_support::pty_pair pty;
    const std::string ports = "UIACQ_PORTS=" + pty.slave_path + ":/nonexistent/ttyUSB7";

    const run_result before = run_uiacq({"--list"}, {ports});
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_TRUE(test_support::same_text(before.out, "2 devices (from UIACQ_PORTS)\n"
                                                    "device 0: " + pty.slave_path + "\n"
                                                    "  by-id:   -\n"
                                                    "  usb:     - (not a USB device)\n"
                                                    "  state:   not seen in use\n"
                                                    "device 1: /nonexistent/ttyUSB7\n"
                                                    "  by-id:   -\n"
                                                    "  usb:     - (not a USB device)\n"
                                                    "  state:   missing (No such file or directory)\n"));

    test_support::temp_dir work;
    test_support::child_process acquiring =
        test_support::spawn({UIACQ_BINARY}, work.path(), {ports}, work.path());
    const std::string taken = "  state:   taken by another program: uiacq (pid " + std::to_string(acquiring.pid) + ")\n";
    std::string listed;
    EXPECT_TRUE(test_support::eventually([&] {
        listed = run_uiacq({"--list"}, {ports}).out;
        return listed.find(taken) != std::string::npos;
    }))
        << listed;
    kill(acquiring.pid, SIGTERM);
    EXPECT_TRUE(acquiring.wait(test_support::PATIENCE));
}

TEST(command_line, list_without_devices) {
    // An empty UIACQ_PORTS counts as unset: the ftdi_sio ports, which a
    // test machine may have; a list of only colons names none.
    const run_result r = run_uiacq({"--list"}, {"UIACQ_PORTS=::"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 devices (from UIACQ_PORTS)\n");
}

// Output that can't be written (a full disk) is a failure: a non-zero status
// and one line on standard error, for every option that prints.
TEST(command_line, output_that_cannot_be_written_fails) {
    test_support::pty_pair pty;
    for (const char *option : {"--help", "--version", "--list"}) {
        test_support::temp_dir work;
        test_support::child_process child =
            test_support::spawn({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", UIACQ_BINARY, option},
                                work.path(), {"UIACQ_PORTS=" + pty.slave_path}, work.path());
        ASSERT_TRUE(child.wait(test_support::PATIENCE)) << option;
        EXPECT_EQ(child.exit_status, 1) << option;
        const std::string err = child.err();
        EXPECT_EQ(test_support::split_lines(err).size(), 1u) << option << ": " << err;
        EXPECT_EQ(err.rfind("uiacq: ", 0), 0u) << option << ": " << err;
    }
}

// --list only looks: it never opens a port (an open raises DTR and RTS and
// the close drops them, which resets some devices). inotify sees every open.
TEST(command_line, list_does_not_open_the_ports) {
    test_support::pty_pair pty;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, pty.slave_path.c_str(), IN_OPEN), 0);
    const run_result r = run_uiacq({"--list"}, {"UIACQ_PORTS=" + pty.slave_path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  state:   not seen in use\n"), std::string::npos) << r.out;
    alignas(inotify_event) char events[4096];
    EXPECT_LE(read(watch, events, sizeof events), 0) << "the port was opened";
    close(watch);
}

// Texts from other programs and from devices reach the terminal with their
// control bytes escaped: here the name of a process holding the port, set to
// a terminal escape sequence (which would retitle the window).
TEST(command_line, list_escapes_control_bytes_of_names) {
    test_support::pty_pair pty;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        prctl(PR_SET_NAME, "\x1b]2;x\x07\x9b", 0, 0, 0);
        const int fd = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
        (void)!write(ready[1], "x", 1);
        if (fd >= 0) pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const run_result r = run_uiacq({"--list"}, {"UIACQ_PORTS=" + pty.slave_path});
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("taken by another program: \\x1B]2;x\\x07\\x9B (pid " + std::to_string(holder) + ")\n"),
              std::string::npos)
        << r.out;
    for (const char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
}

}  // namespace
