// The standard descriptors at start.
#pragma once

// Opens the null device onto each of standard input, output and error that is
// closed, so that no file the program opens later (a serial port, say) takes
// descriptor 0, 1 or 2 and receives the console's messages or is read as the
// keyboard. Call first thing in main. Returns false when a closed one could
// not be filled (the program then goes on as it is).
bool open_closed_standard_fds();
