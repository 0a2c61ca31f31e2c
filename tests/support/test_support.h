// Helpers shared by the test programs: folders, files and text everywhere;
// pseudo-terminals and child processes on POSIX systems.
#pragma once

#include <chrono>
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#ifndef _WIN32
#include <sys/types.h>
#endif
#include <vector>

namespace test_support {

// A fresh directory under the system's temporary directory, removed with all
// its content when the object goes.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes dir the working directory for as long as the object lives.
class scoped_chdir {
public:
    explicit scoped_chdir(const std::string &dir);
    ~scoped_chdir();
    scoped_chdir(const scoped_chdir &) = delete;
    scoped_chdir &operator=(const scoped_chdir &) = delete;

private:
    std::string previous_;
};

// The file as text (on Windows its CR LF line ends come back as LF).
std::string read_file(const std::string &path);
// The file's bytes as they are.
std::string read_binary_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);
// Whether a test can make symbolic links here (wine, for one, can't).
bool symlinks_work();
std::vector<std::string> split_lines(const std::string &text);  // on '\n', no trailing empty line

// A generous limit for conditions that should come true quickly.
constexpr std::chrono::milliseconds PATIENCE{30000};

// Checks condition every interval until it holds (true) or limit has passed
// (false).
bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit = PATIENCE,
                std::chrono::milliseconds interval = std::chrono::milliseconds(1));

// Compares two texts line by line and, when they differ, names the first
// line that does (instead of printing whole files).
::testing::AssertionResult same_text(const std::string &actual, const std::string &expected);

#ifndef _WIN32

// A pseudo-terminal pair: master fd open, slave path known (slave not kept
// open). The master is closed by the destructor; keep it open until the other
// side has read everything (closing it discards what is queued).
struct pty_pair {
    pty_pair();
    ~pty_pair();
    pty_pair(const pty_pair &) = delete;
    pty_pair &operator=(const pty_pair &) = delete;
    int master = -1;
    std::string slave_path;
    // Writes all of data to the master, waiting while the line is full;
    // throws when it stays full for PATIENCE (nothing reads the slave side).
    void write_all(const std::vector<std::uint8_t> &data) const;
    void write_all(const std::string &data) const;
    void write_all(std::initializer_list<std::uint8_t> data) const;
    // Packet mode on the master: from then on the master's reads report the
    // slave's queue flushes (and the slave's own output is not expected).
    void enable_packet_mode() const;
    // Waits (packet mode) until the slave side flushes its input queue, as a
    // program does when it purges the port before its first read.
    bool wait_for_input_flush(std::chrono::milliseconds limit) const;
};

// A child process with its standard output and error going into files.
struct child_process {
    pid_t pid = -1;
    std::string stdout_path;
    std::string stderr_path;
    int exit_status = -1;  // valid once wait() returned true
    int term_signal = 0;
    // Waits for the child to end; false when the limit passed (the child is
    // then killed).
    bool wait(std::chrono::milliseconds limit);
    std::string out() const { return read_file(stdout_path); }
    std::string err() const { return read_file(stderr_path); }
    child_process() = default;
    child_process(child_process &&other) noexcept;
    child_process &operator=(child_process &&other) noexcept;
    child_process(const child_process &) = delete;
    ~child_process();
};

// Starts argv[0] with argv in working directory cwd, with env_overrides
// ("NAME=value", or "NAME" alone to remove it) applied to this environment.
// stdin_path: a file opened as standard input ("/dev/null" for none, "" for
// a closed standard input); when
// stdin_fd is 0 or more, that fd is used instead, and when it is a terminal
// it becomes the child's controlling terminal, with the child in its
// foreground. Output files go into output_dir.
child_process spawn(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::vector<std::string> &env_overrides, const std::string &output_dir,
                    const std::string &stdin_path = "/dev/null", int stdin_fd = -1);

#endif  // _WIN32

}  // namespace test_support
