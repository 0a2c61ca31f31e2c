// Messages to the service manager, in systemd's notification protocol: one
// datagram of "NAME=value" lines ("READY=1", "STATUS=...", "WATCHDOG=1",
// "STOPPING=1") to the AF_UNIX socket the manager names in NOTIFY_SOCKET:
// a path, or "@name" for a name in the abstract namespace. Windows has no
// such manager: there nothing is asked for and nothing is sent.
#pragma once

#include <cstdint>
#include <string>

// The socket the manager named (NOTIFY_SOCKET), "" when none.
std::string service_notify_socket();

// The watchdog's period the manager asks for (WATCHDOG_USEC, in
// microseconds) when it is meant for this process (WATCHDOG_PID unset or
// this process's id); 0 when none is asked for.
std::int64_t service_watchdog_us();

// Sends message as one datagram to the socket at address (as
// NOTIFY_SOCKET names it). False when it could not be sent; the caller
// does not say so: a manager that went away must not end a run.
bool service_notify(const std::string &address, const std::string &message);
