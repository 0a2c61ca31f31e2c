// Plain functions over an open serial port's file descriptor: line settings
// through termios2 (any baud rate, BOTHER), flushing, exclusive use and the
// port's error counters.
//
// The kernel's termios2 declarations clash with <termios.h>, so all of it
// lives in serial_port_linux.cpp alone. Every function returns 0 on success
// or an errno value.
#pragma once

#include <cstdint>

// What a port is set to: raw bytes, no flow control, receiver on.
struct serial_settings {
    std::uint32_t baud_rate = 0;  // 0: leave the port's rate as it is
    unsigned word_length = 8;     // 5 to 8 data bits
    unsigned stop_bits = 1;       // 1 or 2
    char parity = 'N';            // 'N', 'O', 'E', 'M' (mark) or 'S' (space)
};

// Puts the port into raw mode with the given settings: every byte value
// passes unchanged (no echo, no line editing, no signals, no CR/LF mapping,
// no XON/XOFF, no output processing), no modem control lines are waited on.
// VMIN 1, VTIME 0: on a port opened with O_NONBLOCK a read with nothing to
// deliver fails with EAGAIN, so a read returning 0 always means the port hung up.
// When settings.baud_rate is not 0, input and output speed are set to it.
int serial_configure(int fd, const serial_settings &settings);

// Reads the port's output baud rate back into *baud_rate.
int serial_read_baud(int fd, std::uint32_t *baud_rate);
// The call the layer reads the rate back through: serial_read_baud. A test
// sets it to a port of its own (one that runs off the asked rate) before it
// opens a device, and back after closing it.
extern int (*serial_get_baud)(int fd, std::uint32_t *baud_rate);

// Discards what the port's kernel queues hold: received bytes not read yet
// (input) and/or bytes not sent yet (output).
int serial_flush(int fd, bool input, bool output);

// Asks the kernel to refuse further opens of the tty (TIOCEXCL), or lifts it.
int serial_set_exclusive(int fd, bool exclusive);

// The number of received bytes the port hardware or its driver had to drop
// (overrun and buffer-overrun counters). ENOTTY/EINVAL: the port keeps no
// such counters (pseudo-terminals, for one).
int serial_read_lost_count(int fd, std::uint64_t *lost);
// The call the layer reads the counters through: serial_read_lost_count; a
// test's counters in its place, as for serial_get_baud.
extern int (*serial_lost_count)(int fd, std::uint64_t *lost);
