// The signals that end an unattended run: SIGINT (Ctrl+C) and, where the
// system has it, SIGTERM. Their handlers only note the signal; the run looks
// at the note between bytes and ends in order.
#pragma once

#include <atomic>

// Installs the handlers. From then on the first of the signals to arrive
// is in the returned note (0 until one came).
const std::atomic<int> &catch_stop_signals();
