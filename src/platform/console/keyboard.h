// The console keyboard: a test for a waiting key press and a read of one
// key press without echo.
//
// When standard input is a terminal in the foreground, keyboard_open puts it
// into non-canonical mode without echo (signals such as Ctrl+C still work)
// and the terminal's own settings come back on every way out: normal end,
// Ctrl+C, SIGTERM, SIGHUP, and across Ctrl+Z / fg. When standard input is
// not a console (pipe, file, null device), any byte that can be read counts
// as a key press, and end of input counts as a key press that never goes
// away, so a final wait always ends.
#pragma once

// keyboard_read_key's result at end of input: nothing was removed.
constexpr int KEYBOARD_END_OF_INPUT = -1;

// Takes the console for the run. Call once, first thing in main: a closed
// standard input is replaced by the null device here.
void keyboard_open();

// True when a key press (or end of input) is waiting; leaves it waiting.
// When nothing is waiting it may wait a little (a few tens of milliseconds at
// most) before answering, so that a caller polling it in a loop costs next to
// no CPU.
bool keyboard_key_waiting();

// Takes one key press without echo and returns its byte (0 to 255); at end
// of input returns KEYBOARD_END_OF_INPUT. Call only after
// keyboard_key_waiting() reported true.
int keyboard_read_key();
