#include "platform/console/standard_fds.h"

// Devices are opened through FTD2XX.dll, whose handles never become the C
// runtime's descriptors 0, 1 or 2: nothing to do.
bool open_closed_standard_fds() { return true; }
