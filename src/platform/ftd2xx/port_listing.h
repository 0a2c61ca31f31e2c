// What the Linux driver layer knows of the devices it lists beyond the
// fields of FT_GetDeviceInfoDetail: the port's path and by-id link, the USB
// adapter's texts in full (FT_GetDeviceInfoDetail's have a fixed size) and
// the port's state as far as can be seen without opening it. Our own
// addition beside ftd2xx.h, for uiacq --list and the message that names the
// devices. The vendor's driver (Windows) keeps none of it: there both calls
// answer FT_NOT_SUPPORTED.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ftd2xx/ftd2xx.h"

struct port_listing {
    std::string port;          // the path the device opens by: "/dev/ttyUSB0"
    std::string by_id;         // its /dev/serial/by-id link; empty when none leads to it
    bool usb = false;          // false: no USB device above the port (a pseudo-terminal, a built-in port)
    std::string manufacturer;  // the USB adapter's texts as it reports them; any may be empty
    std::string product;
    std::string serial;
    // Whether a program is seen using it: "not seen in use", "taken by
    // another program: minicom (pid 1234)", "no access (...; see the
    // dialout group)", "missing (No such file or directory)", "unusable (...)",
    // "open in this program".
    std::string state;
};

// Where the list comes from, into *origin: "from UIACQ_PORTS", or "serial
// ports of the ftdi_sio driver; UIACQ_PORTS chooses others".
FT_STATUS port_list_origin(std::string *origin);

// Entry index of the list FT_CreateDeviceInfoList built last, into *listing.
// FT_DEVICE_NOT_FOUND for an index past it.
FT_STATUS port_listing_of(std::uint32_t index, port_listing *listing);
