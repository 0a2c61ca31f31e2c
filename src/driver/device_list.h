// uiacq --list: the devices the program sees, numbered as it numbers them
// (device 0 is the one it opens), with what the system tells about each.
#pragma once

#include <cstdio>

// Writes the list to out. Returns the exit status: 0 when the devices could
// be listed (also when there are none), 1 when the driver could not be asked
// or the list could not be written (with a line on standard error).
int print_device_list(std::FILE *out);

// The end of a list written to out: flushes it and checks that every write
// got there. 0 when so, else 1 after a line on standard error.
int finish_device_list(std::FILE *out);

#include <cstdint>
#include <string>

#include "driver/device_choice.h"

// The count a run gives in its line " The number of devices = N ": the
// listed devices, and the port that id names as one more where it is a
// path (Linux) to a file that is none of them. The line then counts the
// device the run opens as it counts any other.
std::uint32_t devices_counted(const device_id &id, std::uint32_t listed);

// The devices in one line, for a message that says what is there:
// "2 devices: 0 /dev/ttyUSB0 (serial A1B2C3D4), 1 /dev/ttyUSB1 (no serial number)"
// on Linux, "1 device: 0 (serial UIACQSIM0)" on Windows, "no devices".
std::string device_summary();
