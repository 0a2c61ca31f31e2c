// Which device a run opens (--device ID) and how.
//
// An ID of digits only is a device number as --list gives it; "serial:"
// followed by anything is that USB serial number (for serial numbers made of
// digits); on Linux an ID with a slash is a port path; anything else is a
// USB serial number.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ftd2xx/ftd2xx.h"

enum class device_id_kind { number, serial, path };

struct device_id {
    device_id_kind kind = device_id_kind::number;
    int number = 0;    // kind number
    std::string text;  // kind serial or path: the serial number or the path
};

// Reads id as above; an empty id is device 0. False for a number too large
// to be one, with error set.
bool parse_device_id(const std::string &id, device_id *out, std::string *error);

// The device as a message names it: "device 1", "the device with serial
// number A1B2C3D4", "/dev/ttyUSB1".
std::string device_id_text(const device_id &id);

// Opens the device: FT_Open for a number (FT_DEVICE_NOT_FOUND without a call
// when it is device_count or more), FT_OpenEx for a serial number or a path.
FT_STATUS open_device(const device_id &id, std::uint32_t device_count, FT_HANDLE *handle);
