// An unattended run: the program with at least one run option.
#pragma once

#include <string>
#include <vector>

#include "driver/command_line.h"

// Sets the outputs up, lists, opens and configures the device, receives
// until the run ends, closes the device and says on standard error what the
// run took in. Never waits for a key. Standard output carries the device
// count line and the three lines per package, as without options, or
// nothing with --quiet. Returns the exit status (exit_status.h).
// arguments: the command line after the program's name, as given (for
// run.json).
int uiacq_run(const run_options &options, const std::vector<std::string> &arguments = {});
