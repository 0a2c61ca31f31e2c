#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"

using namespace std::chrono_literals;

namespace {

const std::string PROMPT = "Press any key...\n";
const std::string AT_PROMPT = " The number of devices = 1 \n" + PROMPT;
// A port that does not exist: the program goes straight to its prompt.
const std::string NO_PORT = "UIACQ_PORTS=/nonexistent/ttyUSB9";

bool wait_for_output(const test_support::child_process &child, const std::string &text) {
    for (int n = 0; n < 3000; ++n) {
        if (child.out() == text) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The program at its prompt with a terminal as standard input (and as its
// controlling terminal).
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
    EXPECT_TRUE(is_raw()) << "no echo, no line editing while the program runs; signals still on";
    keys.write_all("x");
    ASSERT_TRUE(child.wait(10s));
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_TRUE(is_restored());
}

TEST_F(terminal_keyboard, signals_that_end_the_program_restore_the_terminal) {
    // Ctrl+C, a termination request, a hang-up: one program each.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        if (child.pid < 0) {
            child = test_support::spawn({UIACQ_BINARY}, dir.path(), {NO_PORT}, dir.path(), "", slave);
            ASSERT_TRUE(wait_for_output(child, AT_PROMPT));
        }
        ASSERT_TRUE(is_raw());
        kill(child.pid, sig);
        ASSERT_TRUE(child.wait(10s));
        EXPECT_EQ(child.term_signal, sig);
        EXPECT_TRUE(is_restored());
    }
}

TEST_F(terminal_keyboard, a_stop_restores_the_terminal_and_continuing_takes_it_again) {
    ASSERT_TRUE(is_raw());
    kill(child.pid, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(is_restored()) << "the shell gets the terminal as it was";

    kill(child.pid, SIGCONT);
    bool raw_again = false;
    for (int n = 0; n < 2000 && !raw_again; ++n) {
        raw_again = is_raw();
        if (!raw_again) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(raw_again);
    keys.write_all("x");
    ASSERT_TRUE(child.wait(10s));
    EXPECT_EQ(child.exit_status, 0);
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
