// Setting an open device up for the link: 950000 baud, 8N1, USB transfer
// sizes 16384, time-outs 5 ms, bit mode reset, both queues purged.
#pragma once

#include <cstdint>

#include "platform/ftd2xx/ftd2xx.h"

constexpr std::uint32_t BAUD_RATE = 950000;

// Makes the setup calls in order, each only when all before it succeeded.
// Returns FT_OK, or the status of the first call that failed, whose name
// goes into *failed_call.
FT_STATUS configure_device(FT_HANDLE handle, const char **failed_call);

// The setup of a run's device: configure_device's calls, and for a run whose
// packages go on at once (prompt: --publish, --http) then FT_SetChars with
// the stop byte 0xFF as the event character, so that the driver hands a
// package's last bytes over as they arrive instead of gathering them first.
// Returns as configure_device does.
constexpr unsigned char PACKAGE_EVENT_CHAR = 0xFF;
FT_STATUS configure_run_device(FT_HANDLE handle, bool prompt, const char **failed_call);
