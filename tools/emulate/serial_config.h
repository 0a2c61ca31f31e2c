// Setting up an existing serial port for the emulator: raw 8N1 at any baud
// rate, through the kernel's termios2 interface (BOTHER), which takes the
// rate as a number rather than one of the B* constants.
#pragma once

#include <cstdint>

// Raw mode, 8 data bits, no parity, 1 stop bit, no flow control, receiver
// on, modem lines ignored; input and output at baud bits per second.
// False (errno set) when the port refuses.
bool configure_serial_port(int fd, std::uint32_t baud);
