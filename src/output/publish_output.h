// --publish: every package the run takes in, as it comes, to other programs
// over a ZeroMQ PUB socket bound for the whole run. One multipart message
// per package, in order:
//   frame 1     a UTF-8 JSON object (publish_header.h): seq (0 for the run's
//               first message, +1 per message), number, status ("written" or
//               "wrong_length"), start_ns, stop_ns, bytes, skipped, run (the
//               same text in every message of the run), device, and the run's
//               facts as its HDF5 file has them: run_start_ns, program,
//               device_port, device_serial, baud_rate
//   frames 2-5  a written package only: u, i, u_old, i_old, each 2400
//               little-endian int32 (9600 bytes)
// The publisher never waits for a subscriber: a message its send high-water
// mark has no room for is dropped (the subscriber sees the gap in seq), and
// at the end it lingers at most a second for the messages still queued.
//
// The output that links ZeroMQ lives in a module of its own (uiacq-zmq.so,
// zmq_publisher.h), loaded only by a run with --publish; this header is all
// the program knows of it.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/package_output.h"

// What names a run in its messages, set once before its first package.
struct publish_run_facts {
    std::string run;            // e.g. "2026-12-15T17:40:12.123456Z /dev/ttyUSB0"
    std::string device;         // the device as the run names it (its port, or the replayed record)
    std::int64_t start_ns = 0;  // the run's start, ns since 1970 UTC
    std::string program;        // "uiacq 0.1.0"
    std::string device_port;    // as the HDF5 file's attributes
    std::string device_serial;
    std::uint32_t baud_rate = 0;
};

class publish_output : public package_output {
public:
    virtual void name_run(const publish_run_facts &facts) = 0;
};

// Why the socket could not be bound.
enum class publish_failure {
    none,
    malformed,    // no ZeroMQ endpoint (a usage error)
    unavailable,  // in use, or not an address of this host, or ZeroMQ failed
};

constexpr int PUBLISH_HWM_DEFAULT = 1000;  // ZeroMQ's own default, in messages
constexpr const char *ZMQ_MODULE_FILE = "uiacq-zmq.so";
constexpr const char *ZMQ_MODULE_ENTRY = "uiacq_zmq_publisher_create";

// The module's entry point: the publisher bound at *endpoint with send
// high-water mark hwm, to be deleted by the caller; null, with *failure set
// and one line on standard error, when it can't be bound.
extern "C" publish_output *uiacq_zmq_publisher_create(const std::string *endpoint, int hwm, publish_failure *failure);
