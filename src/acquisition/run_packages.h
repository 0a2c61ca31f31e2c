// The receiver: hunts for a package's start byte, collects the package up
// to its stop byte, announces it on standard output, decodes a package of
// the right length both ways and hands every package to its outputs
// (package_output.h), until a limit ends the run. The program without
// options (read_packages.h) is this receiver with no limits and the data
// folder as its one output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "acquisition/byte_source.h"
#include "platform/ftd2xx/ftd2xx.h"
#include "acquisition/package_output.h"

// When a run ends besides at a package of the wrong length.
struct run_limits {
    std::uint64_t packages = 0;  // end once this many are written; 0: no limit
    bool has_deadline = false;
    std::chrono::steady_clock::time_point deadline{};  // end when it has passed
    bool keep_going = false;  // a package of the wrong length does not end the run
    const std::atomic<int> *stop_signal = nullptr;  // not 0: a signal asked the run to end
    // Not null: bumped each time the receiver asks its source what is
    // waiting (every few milliseconds at most while it is not stuck in a
    // call or an output), for a watchdog.
    std::atomic<std::uint64_t> *heartbeat = nullptr;
};

// What a run took in.
struct run_tally {
    std::uint64_t written = 0;   // packages of the right length, handed to the outputs
    std::uint64_t rejected = 0;  // packages of the wrong length
    std::uint64_t skipped = 0;   // bytes dropped while hunting
    bool dropped = false;        // the package still being collected at the end was dropped
    int signal = 0;              // the signal that ended the run, or 0
};

enum class run_end {
    as_asked,       // the packages were written, the time passed, or the end package came
    output_failed,  // an output failed (said on standard error)
    signal,         // a signal asked the run to end (run_tally::signal)
    source_failed,  // the byte source failed (said on standard error), e.g. a record that can't be written
};

// The receiver over the device: every package is handed to the outputs in
// order (a package of the wrong length too, as rejected, decoded null), and
// the run ends at the limits. Console messages, per collection that ended:
// "start_byte = 0xF0", " stop_byte = 0x%X" (the last byte taken) and
// "Package number = %d: %d bytes was readed" (counting from 1; the length
// is one more than the buffer holds for a package too long). The limits are
// looked at between bytes at least every few milliseconds, so that a signal
// or the deadline ends a run that receives nothing. At a signal or the
// deadline the bytes that had come in by then (port_bytes_arrived) are
// still taken in: every package they complete is handed on as always (up
// to --packages, an end package or one of the wrong length without
// keep_going), the one they leave unfinished is dropped, and no byte after
// them is taken. The end package F0 FF ends a run with keep_going too.
// Calls FT_GetStatus, FT_Read, port_byte_time, port_bytes_arrived and
// port_gone_for_good only.
run_end run_packages(FT_HANDLE *handle, const run_limits &limits, package_output *const *outputs,
                     int output_count, run_tally &tally);

// The same receiver over any byte source (byte_source.h), making the same
// calls of it as of the device; the device's handle above is
// device_byte_source(handle). The source's state is looked at with the
// limits: a source that failed ends the run as a limit does
// (run_end::source_failed); one that ended (the end of a replay) ends it as
// asked, and a package it cut off is dropped as at any end of a run.
run_end run_packages(byte_source &source, const run_limits &limits, package_output *const *outputs,
                     int output_count, run_tally &tally);
