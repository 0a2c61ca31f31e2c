#include "output_port.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "pacing.h"
#include "sender.h"
#include "platform/ftd2xx/serial_port_linux.h"
#include "platform/error_text.h"

namespace {

// Empty queues seen in a row, 2 ms apart, before the line counts as drained:
// each false "empty" needs the reader to take a further queue-full (4 KiB)
// right then, and the kernel holds far fewer than this many of them.
constexpr int DRAIN_CONFIRMATIONS = 10;
constexpr long DRAIN_CHECK_NS = 2 * 1000 * 1000;
constexpr int PURGE_POLL_MS = 100;

std::string os_error(const std::string &what) { return what + ": " + error_text(errno).text; }

bool set_flags(int fd) {
    const int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

bool open_pseudo_terminal(output_port &port, std::string &error) {
    port.fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (port.fd < 0) {
        error = os_error("posix_openpt");
        return false;
    }
    if (!set_flags(port.fd) || grantpt(port.fd) != 0 || unlockpt(port.fd) != 0) {
        error = os_error("pseudo-terminal setup");
        return false;
    }
    char name[128];
    const int named = ptsname_r(port.fd, name, sizeof name);
    if (named != 0) {
        errno = named;
        error = os_error("ptsname");
        return false;
    }
    port.slave_path = name;
    port.slave_fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port.slave_fd < 0) {
        error = os_error("open " + port.slave_path);
        return false;
    }
    termios t{};
    if (tcgetattr(port.slave_fd, &t) != 0) {
        error = os_error("tcgetattr " + port.slave_path);
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(port.slave_fd, TCSANOW, &t) != 0) {
        error = os_error("tcsetattr " + port.slave_path);
        return false;
    }
    return true;
}

bool open_serial_port(output_port &port, const std::string &path, std::uint32_t baud, std::string &error) {
    port.fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port.fd < 0) {
        error = os_error("open " + path);
        return false;
    }
    serial_settings settings;  // raw 8N1, no flow control
    settings.baud_rate = baud;
    const int rc = serial_configure(port.fd, settings);
    if (rc != 0) {
        errno = rc;
        error = os_error("configure " + path + " at " + std::to_string(baud) + " baud");
        return false;
    }
    tcflush(port.fd, TCIOFLUSH);
    return true;
}

bool enable_packet_mode(const output_port &port, std::string &error) {
    int on = 1;
    if (ioctl(port.fd, TIOCPKT, &on) != 0) {
        error = os_error("TIOCPKT");
        return false;
    }
    return true;
}

int take_purge_status(const output_port &port) {
    unsigned char buf[512];
    int purged = 0;
    for (;;) {
        const ssize_t n = read(port.fd, buf, sizeof buf);
        if (n > 0) {
            // A status packet is one byte; 0 opens a packet of data the slave
            // wrote, which the emulator has no use for.
            if (buf[0] & TIOCPKT_FLUSHREAD) purged = 1;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return purged;
        return -1;
    }
}

int undelivered_bytes(const output_port &port) {
    int queued = 0;
    if (!is_pseudo_terminal(port)) return ioctl(port.fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
    // The slave's input queue (at most 4 KiB) is fed from the kernel's
    // pending input by a worker, which stops while the queue is full and is
    // restarted when the reader has emptied it. The count alone can thus be
    // 0 while bytes are still pending. Asking the count first waits for a
    // read in progress (and the restart it makes); polling then runs the
    // worker, and only an empty queue after that counts as empty.
    if (ioctl(port.slave_fd, FIONREAD, &queued) != 0) return -1;
    if (queued > 0) return queued;
    pollfd p{port.slave_fd, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0 && errno != EINTR) return -1;
    if (ioctl(port.slave_fd, FIONREAD, &queued) != 0) return -1;
    if (queued == 0 && ready > 0 && (p.revents & POLLIN)) queued = 1;
    return queued;
}

purge_wait wait_for_purge(const output_port &port, std::int64_t timeout_s, const stop_check &keep_going) {
    const timespec limit = add_ns(monotonic_now(), timeout_s * NS_PER_SECOND);
    for (;;) {
        const int purged = take_purge_status(port);
        if (purged < 0) return purge_wait::failed;
        if (purged > 0) return purge_wait::purged;
        if (!keep_going()) return purge_wait::stopped;
        if (timeout_s > 0 && seconds_between(limit, monotonic_now()) >= 0) return purge_wait::timed_out;
        // A status packet makes the master readable (POLLPRI in packet mode).
        pollfd p{port.fd, POLLIN | POLLPRI, 0};
        poll(&p, 1, PURGE_POLL_MS);
    }
}

bool wait_until_delivered(const output_port &port, int stall_limit_s, const stop_check &keep_going, int &left,
                          timespec &delivered_at) {
    int last = -1;
    int empty_in_a_row = 0;
    timespec last_change = monotonic_now();
    for (;;) {
        const timespec now = monotonic_now();
        left = undelivered_bytes(port);
        if (left < 0) return false;
        if (left > 0) empty_in_a_row = 0;
        else if (empty_in_a_row++ == 0) delivered_at = now;
        if (empty_in_a_row >= DRAIN_CONFIRMATIONS) return true;
        if (!keep_going()) return left == 0;
        if (left != last) {
            last = left;
            last_change = now;
        } else if (left > 0 && seconds_between(last_change, now) >= stall_limit_s) {
            return false;
        }
        const timespec pause{0, DRAIN_CHECK_NS};
        nanosleep(&pause, nullptr);
    }
}

void close_port(output_port &port) {
    if (port.fd >= 0) {
        if (!is_pseudo_terminal(port)) tcdrain(port.fd);
        close(port.fd);
    }
    if (port.slave_fd >= 0) close(port.slave_fd);
    port.fd = -1;
    port.slave_fd = -1;
}
