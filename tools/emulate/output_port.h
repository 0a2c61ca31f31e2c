// Where the packages go: a pseudo-terminal the emulator creates, or an
// existing serial port. Either way the descriptor is non-blocking, so that
// writing never waits: what the line can't take now is the sender's to count.
//
// Pseudo-terminal: the emulator writes to the master; the reader opens the
// slave. The emulator keeps a descriptor of the slave itself, in raw mode
// from the start, so that no byte is changed by the line discipline before
// the reader has set the port up, and so that it can tell when the reader
// has taken every byte (closing the master discards what is still queued).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "stop_check.h"

struct output_port {
    int fd = -1;             // master or serial port, non-blocking
    int slave_fd = -1;       // pseudo-terminal only
    std::string slave_path;  // pseudo-terminal only: what the reader opens
};

bool open_pseudo_terminal(output_port &port, std::string &error);
bool open_serial_port(output_port &port, const std::string &path, std::uint32_t baud, std::string &error);
inline bool is_pseudo_terminal(const output_port &port) { return port.slave_fd >= 0; }

// Pseudo-terminal only: packet mode on the master (TIOCPKT). From then on
// every read from the master starts with a status byte; the emulator reads
// the master only for these, to see the reader purge its input.
bool enable_packet_mode(const output_port &port, std::string &error);

// Pseudo-terminal only, packet mode on: reads what the master has now.
// 1 when a status packet reported that the slave's input was flushed
// (TIOCPKT_FLUSHREAD, as tcflush(TCIFLUSH) on the slave gives), 0 when not,
// -1 on an error.
int take_purge_status(const output_port &port);

enum class purge_wait { purged, stopped, timed_out, failed };

// Pseudo-terminal only, packet mode on: waits until the reader purges its
// input, at most timeout_s seconds (0: no limit).
purge_wait wait_for_purge(const output_port &port, std::int64_t timeout_s, const stop_check &keep_going);

// Bytes written that the reader has not taken yet, or -1 on an error.
// Pseudo-terminal: the slave's input queue, after the kernel's pending input
// has been pushed into it. A reader busy at that very moment can leave
// pending bytes behind an empty queue, so only a 0 seen several times in a
// row (each time pushing again) means everything has been read. Serial
// port: the driver's output queue.
int undelivered_bytes(const output_port &port);

// Waits until the reader has taken every byte written, and tells when it
// had (delivered_at). False when it took nothing for stall_limit_s seconds,
// when stopped first, or on an error; left then holds what was still queued.
bool wait_until_delivered(const output_port &port, int stall_limit_s, const stop_check &keep_going, int &left,
                          timespec &delivered_at);

// Closes everything; a serial port first finishes sending what it holds.
void close_port(output_port &port);
