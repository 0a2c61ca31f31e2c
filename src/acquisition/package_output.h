// What the receiver hands its outputs: one call per package it took in, in
// order, as soon as the package is decoded or rejected. Each kind of output
// (the data folder without options, a run's text files, its index, its HDF5
// file) is one implementation in a file of its own under output/; the
// receiver knows only this interface.
#pragma once

#include <cstdint>

#include "decoding/frame_layout.h"

enum class package_status {
    written,       // the right length: decoded, its files written
    wrong_length,  // rejected: no package files
};

// The facts of one package, for the index.
struct package_facts {
    std::int32_t number = 0;      // its file number (00 for the first)
    std::int64_t start_ns = 0;    // when its start byte came off the port (ns since 1970, UTC)
    std::int64_t stop_ns = 0;     // when its last byte did
    std::uint32_t bytes = 0;      // its length, both framing bytes included
    std::uint64_t skipped = 0;    // bytes dropped while hunting for its start byte
    package_status status = package_status::written;
    std::uint32_t malformed = 0;  // malformed channel groups (decoding.h); 0 for a package of the wrong length
};

// A package of the right length, decoded both ways by the receiver, once:
// the direct decoder's samples and the old decoder's. No output decodes.
struct decoded_package {
    const sample_array &u;
    const sample_array &i;
    const sample_array &u_old;
    const sample_array &i_old;
};

// How a run ended, for outputs that keep it (the last HDF5 part).
struct run_ending {
    const char *how = "as_asked";  // "as_asked", "signal", "output_failed" or "device"
    int signal = 0;                // the signal's number when how is "signal"
    std::int64_t ended_ns = 0;     // when, ns since 1970 UTC
    std::uint64_t written = 0;     // the summary's counts
    std::uint64_t rejected = 0;
    std::uint64_t skipped = 0;
    bool dropped = false;          // the package being collected at the end was dropped
};

class package_output {
public:
    virtual ~package_output() = default;
    // One package: decoded is null for a package of the wrong length. False
    // when the output failed (said on standard error, one line); the run
    // then ends.
    virtual bool put(const package_facts &facts, const decoded_package *decoded) = 0;
    // The name, in the run's folder, of the file that holds the package put
    // last (e.g. "u03.txt", the part of an HDF5 run); "" for an output that
    // keeps no package files. The index asks it after each written package.
    virtual const char *file_of_last_package() const { return ""; }
    // The run ended, as end says: the output writes what it keeps of the
    // end and closes its files. False when it can't (said on standard error,
    // one line). Called once, after the receiver returned.
    virtual bool finish(const run_ending &end) {
        (void)end;
        return true;
    }
};

