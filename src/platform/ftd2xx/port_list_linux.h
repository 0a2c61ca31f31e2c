// Which serial ports the driver layer offers as devices 0, 1, ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The ports in device order. When the environment variable UIACQ_PORTS is set
// and not empty it is a colon-separated list of device paths, taken in that
// order (empty entries are skipped; the paths need not exist). Otherwise the
// tty devices bound to the kernel's ftdi_sio driver, found through sysfs.
std::vector<std::string> list_ports();

// Whether list_ports takes its ports from UIACQ_PORTS.
bool ports_from_variable();

// Splits a colon-separated list of paths, skipping empty entries.
std::vector<std::string> split_port_list(std::string_view list);

// The ttys under class_dir (normally /sys/class/tty) whose device is bound to
// the ftdi_sio driver, as "/dev/NAME", in natural name order (ttyUSB2 before
// ttyUSB10). The driver is recognised by the name of the device's driver
// link, not by vendor ids, so every chip that driver serves is found.
std::vector<std::string> list_ftdi_ports(const std::string &class_dir);
