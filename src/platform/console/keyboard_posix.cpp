// The console keyboard on POSIX systems.
//
// On a terminal in the foreground the program runs with the terminal in
// non-canonical mode without echo (ISIG stays on, so Ctrl+C works), and the
// settings found at start are put back on every way out: at exit, on SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (then the signal takes its default
// course), and around a stop (Ctrl+Z) and continue (fg).
//
// A key press is taken from standard input into a one-byte holding place as
// soon as it is seen, so the key test can leave it waiting whatever standard
// input is (terminal, pipe, file or null device).
#include "platform/console/keyboard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The key test waits this long at most when no key is waiting; a key that
// comes ends the wait at once.
constexpr int KEY_POLL_MS = 50;

struct keyboard_state {
    bool is_terminal = false;
    termios saved{};             // the terminal's own settings
    std::atomic<bool> raw{false};  // whether our settings are in force
    int held_key = -1;             // a key press taken from input, not yet read
    bool at_end = false;           // input ended (or failed)
};

keyboard_state kb;

// A terminal that is not our controlling terminal has no foreground job to
// keep to.
bool in_foreground() {
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    return group == -1 || group == getpgrp();
}

// Async-signal-safe: called from signal handlers.
void restore_terminal() {
    if (kb.is_terminal && kb.raw.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &kb.saved);
}

void apply_terminal() {
    if (!kb.is_terminal || kb.raw || !in_foreground()) return;
    termios t = kb.saved;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) kb.raw = true;
}

void on_exit_restore() { restore_terminal(); }

void set_handler(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// Terminating signals: restore, then die of the same signal.
void on_terminating_signal(int sig) {
    const int saved_errno = errno;
    restore_terminal();
    set_handler(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
}

void on_stop_signal(int sig);

// Ctrl+Z: restore, stop; when continued, take the terminal again.
void on_stop_signal(int sig) {
    const int saved_errno = errno;
    restore_terminal();
    set_handler(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Continued.
    set_handler(sig, on_stop_signal);
    apply_terminal();
    errno = saved_errno;
}

// Continued after a stop not caught above (SIGSTOP, SIGTTIN, SIGTTOU).
void on_continue(int) {
    const int saved_errno = errno;
    apply_terminal();
    errno = saved_errno;
}

// Takes one byte from standard input into the holding place when one can be
// read within wait_ms. True when a key press or end of input is waiting.
bool look_for_key(int wait_ms) {
    if (kb.held_key >= 0 || kb.at_end) return true;
    // A terminal can be read only by the foreground job; a background read
    // would stop the program.
    if (kb.is_terminal && !in_foreground()) {
        poll(nullptr, 0, wait_ms);
        return false;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready <= 0) return false;
    if ((p.revents & POLLNVAL) != 0) {
        kb.at_end = true;
        return true;
    }
    unsigned char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) {
        kb.held_key = byte;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        kb.at_end = true;  // end of input, hang-up or a failing input
    }
    return kb.held_key >= 0 || kb.at_end;
}

}  // namespace

void keyboard_open() {
    // A closed standard input is the null device; otherwise the next file
    // opened (a serial port, say) would take descriptor 0.
    if (fcntl(STDIN_FILENO, F_GETFD) == -1 && errno == EBADF) {
        const int fd = open("/dev/null", O_RDONLY);
        if (fd > STDIN_FILENO) {
            dup2(fd, STDIN_FILENO);
            close(fd);
        }
    }
    kb.is_terminal = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &kb.saved) == 0;
    if (!kb.is_terminal) return;
    std::atexit(on_exit_restore);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) set_handler(sig, on_terminating_signal);
    // A write to a pipe whose reader has gone (`uiacq | head`) ends the
    // program as it would without us, only with the terminal restored; where
    // SIGPIPE is ignored (inherited), such writes just fail.
    struct sigaction pipe_action {};
    if (sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler != SIG_IGN)
        set_handler(SIGPIPE, on_terminating_signal);
    set_handler(SIGTSTP, on_stop_signal);
    set_handler(SIGCONT, on_continue);
    apply_terminal();
}

bool keyboard_key_waiting() { return look_for_key(KEY_POLL_MS); }

int keyboard_read_key() {
    if (kb.held_key < 0 && !kb.at_end) look_for_key(0);
    if (kb.held_key >= 0) {
        const int key = kb.held_key;
        kb.held_key = -1;
        return key;
    }
    return KEYBOARD_END_OF_INPUT;
}
