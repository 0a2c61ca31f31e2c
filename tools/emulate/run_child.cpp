/*
 * Launches one child process, reaps it and ends it on request, with all state kept in the caller's
 * child_program. start_child stores the pid; child_has_ended polls and wait_child blocks, and
 * whichever reaps the child records its result through take_status. A status can be collected just
 * once, so the ended flag keeps later calls from waiting on a pid the system may have reused.
 */
#include "run_child.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include "platform/error_text.h"

extern char **environ;

namespace {

// For example, a child ended by SIGTERM (15) gets exit code 143, as a shell would report it.
void take_status(child_program &child, int status) {
    child.ended = true;
    if (WIFEXITED(status)) child.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) child.exit_code = 128 + WTERMSIG(status);
    else child.exit_code = 1;
}

}  // namespace

bool start_child(child_program &child, const std::vector<std::string> &command, const std::string &slave_path,
                 std::string &error) {
    // Before the child and any thread of ours start: no one reads it meanwhile.
    if (setenv("UIACQ_PORTS", slave_path.c_str(), 1) != 0) {  // NOLINT(concurrency-mt-unsafe)
        error = std::string("setenv: ") + error_text(errno).text;
        return false;
    }
    // These pointers borrow the strings of command, which needs at least one element because
    // argv[0] names the program.
    std::vector<char *> argv;
    for (const auto &a : command) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The child starts with the default dispositions, not the emulator's
    // handlers, and with no signal blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // The child sees UIACQ_PORTS through environ; a failure comes back as the return value, not in
    // errno.
    const int rc = posix_spawnp(&child.pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = "cannot start " + command[0] + ": " + error_text(rc).text;
        child.pid = -1;
        return false;
    }
    return true;
}

// A pid of -1, nothing started, also counts as ended, with exit_code left untouched.
bool child_has_ended(child_program &child) {
    if (child.ended || child.pid < 0) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == child.pid) take_status(child, status);
    return child.ended;
}

void wait_child(child_program &child) {
    if (child.ended || child.pid < 0) return;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == child.pid) take_status(child, status);
    else child.ended = true;
}

void stop_child(child_program &child, int sig, int grace_ms) {
    if (child_has_ended(child)) return;
    kill(child.pid, sig);
    // With grace_ms 25 this checks at about 0, 10 and 20 ms, then kills after the third sleep.
    for (int waited = 0; waited < grace_ms; waited += 10) {
        if (child_has_ended(child)) return;
        timespec ten_ms{0, 10 * 1000 * 1000};
        nanosleep(&ten_ms, nullptr);
    }
    kill(child.pid, SIGKILL);
    // SIGKILL can't be caught, so this wait is short; it reaps the child and leaves no zombie.
    wait_child(child);
}
