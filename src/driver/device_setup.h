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

// For a run whose packages go on at once (--publish, --http): the stop byte
// 0xFF as the event character, so that the driver hands a package's last
// bytes over as they arrive instead of gathering them (FT_SetChars). Returns
// FT_OK, or its status with "FT_SetChars" in *failed_call.
constexpr unsigned char PACKAGE_EVENT_CHAR = 0xFF;
FT_STATUS set_package_event_char(FT_HANDLE handle, const char **failed_call);
