// The signals that end an unattended run: SIGINT (Ctrl+C) and, where the
// system has them, SIGTERM and SIGHUP (the terminal or the ssh session
// gone). Their handlers only note the signal; the run looks at the note
// between bytes, and every wait of a run at least every tenth of a second,
// and ends in order. Calls interrupted by them go on (SA_RESTART), so that
// no call of the run fails for a signal.
#pragma once

#include <atomic>
#include <cstdint>

// Installs the handlers. From then on the first of the signals to arrive
// is in the returned note (0 until one came), and any of them that comes
// after it ends the program at once, as if it had no handler.
const std::atomic<int> &catch_stop_signals();

// In a run with --format hdf5, SIGHUP (logrotate's habit) starts a new part
// of the run's series of files (hdf5_parts.h) in place of ending the run:
// from this call on (after catch_stop_signals) it only counts one more in
// new_part_requests, and no other signal makes it end the program. Where
// the system has no SIGHUP, nothing changes.
void catch_hangup_as_new_part();
// The SIGHUPs counted since catch_hangup_as_new_part (0 before, and always
// where the system has none).
const std::atomic<std::uint32_t> &new_part_requests();
// SIGUSR1, where the system has it, asks a run for one status line and
// does not end it: its handler only counts it, and a thread of the run
// prints the line (run_watch.h). Installs the handler and returns the
// count of requests so far (always 0 where there is no such signal).
const std::atomic<unsigned> &catch_status_signal();
