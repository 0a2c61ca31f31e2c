// What tells a serial port's device from another that later takes the same
// path, so that the reader reopens a port only for the device that left.
#pragma once

#include <string>

// The identity of the device behind port (a path under /dev, links
// followed), from the tty class folder class_dir (normally /sys/class/tty):
// for a USB adapter its vendor and product ids with its serial number, or,
// for one without a serial number, with the USB port it is plugged into
// ("usb 0403:6001 serial A1B2C3D4", "usb 0403:6001 port 1-2"). Empty for a
// port that has none which survives an unplug (a pseudo-terminal, a built-in
// port) and for a path that leads to no tty.
std::string port_identity_of(const std::string &port, const std::string &class_dir);

// The tty class folder the driver layer reads identities from:
// /sys/class/tty unless a test chose another (set it before opening).
const std::string &tty_class_dir();
void set_tty_class_dir(const std::string &dir);
