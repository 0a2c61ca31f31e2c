#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "console_texts.h"
#include "test_support.h"

using namespace std::chrono_literals;
using test_support::eventually;

namespace {

const std::string AT_PROMPT = console_texts::COUNT_1 + console_texts::PROMPT;
// A port that does not exist: the program goes straight to its prompt.
const std::string NO_PORT = "UIACQ_PORTS=/nonexistent/ttyUSB9";
// How often the tests look at a file or a process they wait for.
constexpr std::chrono::milliseconds LOOK_EVERY = 5ms;

bool wait_for_output(const test_support::child_process &child, const std::string &text) {
    return eventually([&] { return child.out() == text; }, 15s, LOOK_EVERY);
}

// A terminal for the program's standard input (and its controlling
// terminal); start_program() runs the program on it up to its prompt.
class terminal_keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        slave = open(keys.slave_path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        // A terminal as a user has it: canonical, with echo.
        termios t{};
        tcgetattr(slave, &t);
        t.c_lflag |= ICANON | ECHO | ISIG;
        tcsetattr(slave, TCSANOW, &t);
    }
    void start_program() {
        child = test_support::spawn({UIACQ_BINARY}, dir.path(), {NO_PORT}, dir.path(), "", slave);
        ASSERT_TRUE(wait_for_output(child, AT_PROMPT)) << child.out();
    }
    void TearDown() override {
        if (slave >= 0) close(slave);
    }
    tcflag_t local_modes() const {
        termios t{};
        tcgetattr(slave, &t);
        return t.c_lflag;
    }
    bool is_raw() const { return (local_modes() & (ICANON | ECHO)) == 0 && (local_modes() & ISIG) != 0; }
    bool is_restored() const { return (local_modes() & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG); }

    test_support::temp_dir dir;
    test_support::pty_pair keys;
    int slave = -1;
    test_support::child_process child;
};

TEST_F(terminal_keyboard, a_key_press_ends_the_wait_and_the_terminal_is_restored) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    EXPECT_TRUE(is_raw()) << "no echo, no line editing while the program runs; signals still on";
    keys.write_all("x");
    ASSERT_TRUE(child.wait(10s));
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_TRUE(is_restored());
}

TEST_F(terminal_keyboard, signals_that_end_the_program_restore_the_terminal) {
    // Ctrl+C, a termination request, a hang-up: one program each.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        ASSERT_NO_FATAL_FAILURE(start_program());
        ASSERT_TRUE(is_raw());
        kill(child.pid, sig);
        ASSERT_TRUE(child.wait(10s));
        EXPECT_EQ(child.term_signal, sig);
        EXPECT_TRUE(is_restored());
    }
}

// `uiacq | head -n 3` once head has gone: the program's next write raises
// SIGPIPE, which ends it (status 141, as a shell expects) with the terminal
// restored. The reader closes its end before the program starts, so the
// first write already finds no reader.
TEST_F(terminal_keyboard, a_broken_pipe_on_standard_output_restores_the_terminal) {
    const std::string script =
        "cd \"$1\" && { until [ -e closed ]; do sleep 0.01; done; \"$0\"; echo $? >status; } |"
        " { exec 0<&-; : >closed; }";
    child = test_support::spawn({"/bin/sh", "-c", script, UIACQ_BINARY, dir.path()}, dir.path(), {NO_PORT},
                                dir.path(), "", slave);
    ASSERT_TRUE(child.wait(10s));
    EXPECT_EQ(test_support::read_file(dir / "status"), "141\n");
    EXPECT_TRUE(is_restored());
}

// Ctrl+Z and fg need a job as a shell makes it: a process group of its own in
// the foreground of the terminal, with a parent in the same session (a job
// without one is orphaned, and the kernel does not stop it).
struct shell_job {
    pid_t leader = -1;  // our child: session leader, like a shell; -1 once reaped
    pid_t job = -1;     // the program, the leader's child

    shell_job() = default;
    shell_job(const shell_job &) = delete;
    shell_job &operator=(const shell_job &) = delete;
    // A test that failed half-way leaves nothing running: the job (while its
    // leader, which reaps it, still runs) and the leader are killed, and the
    // leader reaped.
    ~shell_job() {
        if (leader <= 0) return;
        if (job > 0 && waitpid(leader, nullptr, WNOHANG) == 0) kill(job, SIGKILL);
        kill(leader, SIGKILL);
        waitpid(leader, nullptr, 0);
    }
    // Waits up to limit for the leader, which ends with the job's exit status.
    bool wait(int &status, std::chrono::milliseconds limit) {
        if (!eventually([&] { return waitpid(leader, &status, WNOHANG) == leader; }, limit, LOOK_EVERY)) return false;
        leader = -1;
        return true;
    }
};

// Starts the program as a job on the terminal slave, in dir, its standard
// output and error going into dir's job.out and job.err. Neither the leader
// nor the job keeps any other descriptor of the test (the pseudo-terminal's
// master, the report pipe).
void start_job(shell_job &started, int slave, const std::string &dir) {
    int report[2];
    if (pipe(report) != 0) return;
    const std::string binary = UIACQ_BINARY;
    const std::string out = dir + "/job.out";
    const std::string err = dir + "/job.err";
    started.leader = fork();
    if (started.leader == 0) {
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != slave && fd != report[1]) close(fd);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(slave, getpid());
            signal(SIGTTOU, SIG_DFL);
            const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out_fd < 0 || err_fd < 0 || dup2(slave, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
                _exit(126);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("UIACQ_PORTS", "/nonexistent/ttyUSB9", 1);  // NOLINT(concurrency-mt-unsafe): a forked child, one thread
            execl(binary.c_str(), binary.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        setpgid(job, job);
        if (write(report[1], &job, sizeof job) != sizeof job) _exit(1);
        close(report[1]);
        int status = 0;
        waitpid(job, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(report[1]);
    if (started.leader < 0 || read(report[0], &started.job, sizeof started.job) != sizeof started.job)
        started.job = -1;
    close(report[0]);
}

char process_state(pid_t pid) {
    const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

TEST_F(terminal_keyboard, a_stop_restores_the_terminal_and_continuing_takes_it_again) {
    shell_job j;
    start_job(j, slave, dir.path());
    ASSERT_GT(j.job, 0);
    ASSERT_TRUE(eventually([&] { return test_support::read_file(dir / "job.out") == AT_PROMPT; }, 10s, LOOK_EVERY))
        << test_support::read_file(dir / "job.err");
    ASSERT_TRUE(eventually([&] { return is_raw(); }, 10s, LOOK_EVERY));

    kill(j.job, SIGTSTP);
    ASSERT_TRUE(eventually([&] { return process_state(j.job) == 'T'; }, 10s, LOOK_EVERY)) << "the job did not stop";
    EXPECT_TRUE(is_restored()) << "the shell gets the terminal as it was";

    kill(j.job, SIGCONT);
    EXPECT_TRUE(eventually([&] { return is_raw(); }, 10s, LOOK_EVERY)) << "taken again after fg";
    keys.write_all("x");
    int status = 0;
    ASSERT_TRUE(j.wait(status, 10s)) << "the job did not end after a key press";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(is_restored());
}

// Standard input that is not a terminal.
TEST(piped_keyboard, keys_sent_during_the_run_are_dropped_and_a_later_one_ends_the_wait) {
    test_support::temp_dir dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);  // typed before the prompt
    test_support::child_process child =
        test_support::spawn({UIACQ_BINARY}, dir.path(), {NO_PORT}, dir.path(), "", fds[0]);
    close(fds[0]);
    ASSERT_TRUE(wait_for_output(child, AT_PROMPT));
    std::this_thread::sleep_for(300ms);
    int status = 0;
    EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0) << "still waiting for a key after the early ones";
    ASSERT_EQ(write(fds[1], "z", 1), 1);
    ASSERT_TRUE(child.wait(10s));
    EXPECT_EQ(child.exit_status, 0);
    close(fds[1]);
}

struct ended_input_case {
    const char *name;
    std::string stdin_path;  // "" for a closed standard input, "keys" for a file of keys
};
// Named in test listings by its name, not by its bytes.
void PrintTo(const ended_input_case &c, std::ostream *os) { *os << c.name; }

class ended_input : public ::testing::TestWithParam<ended_input_case> {};

TEST_P(ended_input, ends_the_final_wait) {
    test_support::temp_dir dir;
    std::string stdin_path = GetParam().stdin_path;
    if (stdin_path == "keys") {
        stdin_path = dir / "keys";  // a file of keys: they are dropped, then the input ends
        test_support::write_file(stdin_path, "abc\n");
    }
    test_support::child_process child =
        test_support::spawn({UIACQ_BINARY}, dir.path(), {NO_PORT}, dir.path(), stdin_path);
    ASSERT_TRUE(child.wait(30s)) << "waited for ever at the prompt";
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.out(), AT_PROMPT);
}

INSTANTIATE_TEST_SUITE_P(inputs, ended_input,
                         ::testing::Values(ended_input_case{"null_device", "/dev/null"},
                                           ended_input_case{"closed", ""},
                                           ended_input_case{"file", "keys"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
