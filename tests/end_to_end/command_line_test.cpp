// uiacq's options, run as a user runs them: --help, --version, --list, and
// mistakes. Without arguments the program acquires (the other suites).
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct run_result {
    int status = -1;
    std::string out, err;
};

run_result run_uiacq(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    test_support::temp_dir work;
    std::vector<std::string> argv = {UIACQ_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::child_process child = test_support::spawn(argv, work.path(), env, work.path());
    run_result r;
    if (!child.wait(test_support::PATIENCE)) {
        ADD_FAILURE() << "uiacq " << (args.empty() ? "" : args[0]) << " did not end";
        return r;
    }
    r.status = child.exit_status;
    r.out = child.out();
    r.err = child.err();
    return r;
}

TEST(command_line, help_and_version_print_and_end) {
    for (const char *help : {"--help", "-h"}) {
        const run_result r = run_uiacq({help});
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.out.rfind("Usage: uiacq [OPTIONS]\n", 0), 0u) << r.out;
        for (const char *text : {"--version", "--list", "UIACQ_PORTS", "./data/", "Exit status"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
        EXPECT_EQ(r.err, "");
    }
    const run_result version = run_uiacq({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("uiacq ") + UIACQ_VERSION + "\n");
}

TEST(command_line, a_mistake_is_one_line_pointing_to_help_and_status_2) {
    std::vector<std::vector<std::string>> mistakes = {
        {"--bogus"}, {"-x"}, {"data"}, {"--list", "extra"}, {"--list=0"}, {"--version=yes"},
        {"--format", "csv"}, {"--compress"}, {"--format", "text", "--compress", "3"},
        {"--format", "hdf5", "--compress", "0"}, {"--format", "hdf5", "--compress", "10"},
        // A replay has no device to choose and nothing to record.
        {"--replay", "r.bin", "--device", "1"}, {"--replay", "r.bin", "--record", "copy.bin"}, {"--replay="},
        {"--record"}};
#if !defined(UIACQ_HAVE_HDF5)
    mistakes.push_back({"--format", "hdf5"});  // this build can't write it
#endif
    for (const auto &args : mistakes) {
        const run_result r = run_uiacq(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(test_support::split_lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("uiacq: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("uiacq --help"), std::string::npos) << r.err;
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
