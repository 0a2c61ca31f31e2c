// The program driver: lists, opens and configures the device, hands it to
// read_packages, closes it and waits for a key.
#pragma once

// Everything main does after keyboard_open. Returns 0 on every path.
int uiacq_main();

// Drops key presses made during the run, prints "Press any key...\n" and
// waits until a key press is waiting, leaving it unread. End of input also
// ends the wait.
void wait_for_key();
