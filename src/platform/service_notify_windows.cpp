#include "platform/service_notify.h"

// No service manager listens for these messages on Windows.

std::string service_notify_socket() { return ""; }

std::int64_t service_watchdog_us() { return 0; }

bool service_notify(const std::string &, const std::string &) { return false; }
