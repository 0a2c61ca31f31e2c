// One run that uiacq-collect hears, written as uiacq --format hdf5 writes
// its own: a folder of its own in the collector's folder, with the run's
// HDF5 file (hdf5_output.h, the same code as the program's, so the same
// layout) and its index.csv (index_output.h). The folder is named by the
// run's start and device, run-YYYYMMDDTHHMMSSZ-DEVICE (a -2, -3, ... after
// it when that is taken); the HDF5 file also names the publisher
// (publisher, publisher_run attributes).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "decoding/frame_layout.h"
#include "message_header.h"
#include "output/hdf5_output.h"
#include "output/index_output.h"
#include "output/run_folder.h"

class collected_run {
public:
    // Creates the run's folder in dir and its files, from the run's first
    // message heard (header) from endpoint. False (said in one line) when
    // it can't.
    bool create(const std::string &dir, const std::string &endpoint, const message_header &header);
    // One message: a package written (samples u, i, u_old, i_old) or
    // rejected (samples null). False (said) when a file can't be written.
    bool put(const message_header &header, const std::array<sample_array, 4> *samples);
    const std::string &run() const { return run_; }
    const std::string &folder() const { return folder_.path(); }

private:
    std::string run_;
    run_folder folder_;
    hdf5_output file_;
    index_output index_;
};

// The name of a run's folder: "run-20261215T174012Z-dev_ttyUSB0", from its
// start and its device (a byte other than a letter, digit, '.', '-' or '_'
// becomes '_').
std::string collected_run_name(std::int64_t start_ns, const std::string &device);
