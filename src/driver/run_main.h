// An unattended run: the program with at least one run option.
#pragma once

#include "driver/command_line.h"

// Sets the outputs up, lists, opens and configures the device, receives
// until the run ends, closes the device and says on standard error what the
// run took in. Never waits for a key. Standard output carries the device
// count line and the three lines per package, as without options, or
// nothing with --quiet. Returns the exit status (exit_status.h).
int uiacq_run(const run_options &options);
