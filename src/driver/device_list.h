// uiacq --list: the devices the program sees, numbered as it numbers them
// (device 0 is the one it opens), with what the system tells about each.
#pragma once

#include <cstdio>

// Writes the list to out. Returns the exit status: 0 when the devices could
// be listed (also when there are none), 1 when the driver could not be asked.
int print_device_list(std::FILE *out);
