// The first frame of a message of uiacq --publish, read back: a flat JSON
// object (publish_output.h says what is in it). Fields it does not know are
// passed over, whatever their value.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/package_output.h"

struct message_header {
    std::uint64_t seq = 0;
    package_facts facts;       // number, status, start_ns, stop_ns, bytes, skipped
    std::string run;           // names the run, the same in every message of it
    std::string device;
    // The run's facts for its HDF5 file; empty (0) when the publisher did not send them.
    std::int64_t run_start_ns = 0;
    bool has_run_start = false;
    std::string program;
    std::string device_port;
    std::string device_serial;
    std::uint32_t baud_rate = 0;
};

// Reads text (size bytes) into *header. False, with what is wrong in *error,
// when it is no JSON object, or lacks seq, number, status, start_ns,
// stop_ns, bytes, skipped or run, or one of them is of the wrong kind.
bool parse_message_header(const char *text, std::size_t size, message_header *header, std::string *error);
