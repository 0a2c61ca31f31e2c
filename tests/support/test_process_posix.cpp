// The POSIX half of the test helpers: pseudo-terminals and child processes.
#include "test_support.h"
#include "platform/error_text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace test_support {

// Reads errno, so call it directly after the system call that failed, before another call can
// change it.
static std::runtime_error os_error(const std::string &what) {
    return std::runtime_error(what + ": " + error_text(errno).text);
}

// The slave is opened here only to learn its name and set its mode; the program under test opens
// it again by slave_path.
pty_pair::pty_pair() {
    int slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw os_error("openpty");
    // Raw on both sides so that every byte value passes even before the
    // program under test configures its end.
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    slave_path = name;
}

pty_pair::~pty_pair() {
    if (master >= 0) close(master);
}

void pty_pair::write_all(const std::vector<std::uint8_t> &data) const {
    // Without blocking, so that a line nobody reads any more fails the test
    // with a reason instead of hanging it until the suite's timeout.
    struct nonblocking {
        // Sets O_NONBLOCK for the length of write_all and restores the earlier flags on each way
        // out, exceptions included, so that later reads of the master block or not as before.
        int fd, flags;
        explicit nonblocking(int f) : fd(f), flags(fcntl(f, F_GETFL)) {
            if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw os_error("fcntl on pseudo-terminal");
        }
        ~nonblocking() { fcntl(fd, F_SETFL, flags); }
        nonblocking(const nonblocking &) = delete;
        nonblocking &operator=(const nonblocking &) = delete;
    } const mode(master);
    std::size_t done = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (done < data.size()) {
        ssize_t n = ::write(master, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // The limit is on a standstill, not on the whole transfer: each accepted piece starts
            // PATIENCE afresh, so a slow reader of much data does not fail.
            last_progress = std::chrono::steady_clock::now();
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (std::chrono::steady_clock::now() - last_progress > PATIENCE)
                throw std::runtime_error("pseudo-terminal: the line stayed full with " +
                                         std::to_string(data.size() - done) + " of " +
                                         std::to_string(data.size()) + " bytes to go; nothing reads it");
            pollfd p{master, POLLOUT, 0};
            // Sleeps until the line has room, at most 10 ms. The result is not needed, because the
            // next write shows whether there is room.
            poll(&p, 1, 10);
        } else {
            throw os_error("write to pseudo-terminal");
        }
    }
}

void pty_pair::write_all(const std::string &data) const {
    write_all(std::vector<std::uint8_t>(data.begin(), data.end()));
}

void pty_pair::write_all(std::initializer_list<std::uint8_t> data) const {
    write_all(std::vector<std::uint8_t>(data));
}

void pty_pair::enable_packet_mode() const {
    int on = 1;
    if (ioctl(master, TIOCPKT, &on) != 0) throw os_error("TIOCPKT");
}

// Needs enable_packet_mode() first: only then is the first byte of each read a set of status
// flags, and otherwise it would be plain data. Whatever else is read here is dropped.
bool pty_pair::wait_for_input_flush(std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // In packet mode a status change is also signalled as priority input, hence POLLPRI beside
        // POLLIN.
        pollfd p{master, POLLIN | POLLPRI, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        unsigned char packet[4096];
        ssize_t n = ::read(master, packet, sizeof packet);
        // A failed read, or a packet without the flush flag, does not end the wait; the loop goes
        // on until the limit.
        if (n > 0 && (packet[0] & TIOCPKT_FLUSHREAD) != 0) return true;
    }
    return false;
}

bool child_process::wait(std::chrono::milliseconds limit) {
    // A pid of -1 means there is no child to wait for: none was started, it was moved away, or it
    // has been collected already.
    if (pid < 0) return true;
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // One of the two fields is set, by how the child ended: after a signal exit_status
            // stays -1, and after a normal exit term_signal stays 0.
            if (WIFEXITED(status)) exit_status = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) term_signal = WTERMSIG(status);
            // Once collected, the number may be given to another process, which the destructor
            // would kill if pid were kept.
            pid = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // SIGKILL can't be caught, so this blocking wait ends soon and leaves no zombie. The
            // status is not stored.
            waitpid(pid, &status, 0);
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

child_process::child_process(child_process &&other) noexcept
    : pid(other.pid), stdout_path(std::move(other.stdout_path)), stderr_path(std::move(other.stderr_path)),
      exit_status(other.exit_status), term_signal(other.term_signal) {
    // Without this the destructor of the moved-from object would kill the child that now belongs
    // to this one.
    other.pid = -1;
}

child_process &child_process::operator=(child_process &&other) noexcept {
    if (this != &other) {
        // The child held so far is ended and collected first, since its pid is about to be
        // overwritten and nothing else could reach it.
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        pid = other.pid;
        stdout_path = std::move(other.stdout_path);
        stderr_path = std::move(other.stderr_path);
        exit_status = other.exit_status;
        term_signal = other.term_signal;
        other.pid = -1;
    }
    return *this;
}

child_process::~child_process() {
    // A test that fails or throws before wait() thus leaves no process running.
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

child_process spawn(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::vector<std::string> &env_overrides, const std::string &output_dir,
                    const std::string &stdin_path, int stdin_fd) {
    static int counter = 0;
    child_process child;
    // Numbers the output files over all calls in this process (stdout.1, stderr.1, then stdout.2),
    // so that several children can share output_dir.
    ++counter;
    child.stdout_path = output_dir + "/stdout." + std::to_string(counter);
    child.stderr_path = output_dir + "/stderr." + std::to_string(counter);

    // Build the environment before forking.
    std::vector<std::string> env;
    // Strings and pointer arrays are made before fork because another thread may hold the
    // allocator's lock at that moment; in the child it would never be released, and allocating
    // could hang.
    for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const auto &o : env_overrides) {
        std::string name = o.substr(0, o.find('='));
        // Comparing with "NAME=" and not just "NAME" means that overriding A leaves AB alone. The
        // old entry goes in either case, and a new one is added only when the override has a '='.
        std::erase_if(env, [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        if (o.find('=') != std::string::npos) env.push_back(o);
    }
    std::vector<char *> envp;
    // These pointers lead into the strings of env, so env must not change from here until execve.
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char *> argp;
    for (auto &a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw os_error("fork");
    if (pid == 0) {
        // The files are opened before chdir, so a relative output_dir or stdin_path is taken from
        // the test's directory. A relative argv[0] is looked up after it, from cwd.
        int out = open(child.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(child.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Failures in the child show up only as its exit status: 126 when the setup fails, 127
        // when execve does. _exit leaves out the exit handlers and buffered output copied from the
        // test.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (stdin_fd < 0 && stdin_path.empty()) {
            close(0);
        } else {
            int in = stdin_fd >= 0 ? stdin_fd : open(stdin_path.c_str(), O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0) _exit(126);
        }
        // Nothing else of the test (a pseudo-terminal's master, say) is inherited.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        // A new session: no controlling terminal is inherited from the test.
        setsid();
        // Must follow setsid: only a session leader without a controlling terminal can take one.
        if (isatty(0)) ioctl(0, TIOCSCTTY, 0);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    child.pid = pid;
    return child;
}

}  // namespace test_support
