/*
 * Reads what the service manager asks for from the environment and sends it single datagrams. The
 * functions share no state: the caller passes the socket's address back in, and each send opens
 * and closes its own socket. Malformed input yields 0 or false, with nothing printed.
 */
#include "platform/service_notify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

std::string service_notify_socket() {
    const char *address = std::getenv("NOTIFY_SOCKET");
    return address != nullptr ? address : "";
}

std::int64_t service_watchdog_us() {
    const char *period = std::getenv("WATCHDOG_USEC");
    // strtoll would skip leading spaces and accept a sign, so the first character has to be a
    // digit.
    if (period == nullptr || *period < '0' || *period > '9') return 0;
    char *end = nullptr;
    errno = 0;
    const long long us = std::strtoll(period, &end, 10);
    if (errno != 0 || *end != '\0' || us <= 0) return 0;
    const char *pid = std::getenv("WATCHDOG_PID");
    if (pid != nullptr && *pid != '\0') {
        errno = 0;
        const long long owner = std::strtoll(pid, &end, 10);
        if (errno != 0 || *end != '\0' || owner != static_cast<long long>(getpid())) return 0;
    }
    return us;
}

bool service_notify(const std::string &address, const std::string &message) {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // A path (with its closing 0 byte), or '@' for the abstract namespace:
    // a 0 byte, then the name as long as it is.
    if (address.size() < 2 || (address[0] != '/' && address[0] != '@')) return false;
    const bool abstract = address[0] == '@';
    if (address.size() + (abstract ? 0 : 1) > sizeof to.sun_path) return false;
    std::memcpy(to.sun_path, address.data(), address.size());
    if (abstract) to.sun_path[0] = '\0';
    // The length tells the kernel where an abstract name ends, since 0 bytes count as part of it:
    // "@ab" gives the offset plus 3, "/ab" the offset plus 4.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t sent = -1;
    do {
        sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), size);
    } while (sent < 0 && errno == EINTR);
    close(fd);
    return sent == static_cast<ssize_t>(message.size());
}
