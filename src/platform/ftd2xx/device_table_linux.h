// What the device-information calls ask of the Linux layer's table of open
// devices (ftd2xx_linux.cpp).
#pragma once

#include <string>

#include "platform/ftd2xx/ftd2xx.h"

// The handle of the device this program has open on port (the same path, or
// another path to the same character device), or null when it has none.
FT_HANDLE open_handle_of(const std::string &port);
