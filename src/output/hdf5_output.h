// The package data of an unattended run with --format hdf5: one HDF5 file
// for the whole run, in place of four text files per package. Built where
// HDF5's C library was found (UIACQ_HAVE_HDF5).
//
// At the root, six datasets, one row per package of the right length, in
// the order of the run (a package of the wrong length leaves no row; the
// index still lists it):
//   u, i          int32 (packages, 2400): the direct decoder's samples
//   u_old, i_old  int32 (packages, 2400): the old decoder's samples
//   package       int32 (packages): the package's file number, as in
//                 index.csv (with --keep-going not the row's)
//   start_ns      int64 (packages): when the package's start byte came off
//                 the port, in nanoseconds since 1970 UTC (index.csv's time)
// The sample datasets are chunked one package to a chunk, optionally
// deflated with shuffle. Root attributes: program, device_port,
// device_serial_number, baud_rate, run_start_utc and run_start_ns.
//
// The file is written in SWMR mode (single writer, multiple readers): once
// created, readers may open it with SWMR read access while the run goes on.
// Every package is flushed as soon as it is written, the four sample
// datasets and package first and start_ns last, so start_ns's length is the
// number of whole packages a reader (or the file after a SIGKILL) has; the
// others may be one row longer for a moment. Then the file itself is
// flushed: its superblock's end of allocation takes in the package, so that
// after a SIGKILL between packages even `h5clear -s` (which cuts the file to
// that end) keeps every one; `h5clear -s --increment=0` keeps the file whole
// wherever the kill fell. The file is synced onto the disk at most once a
// second, so a power cut loses at most the last second.
//
// A failure is one line on standard error, "uiacq: FILE: cannot WHAT:
// REASON", the reason the system's (errno) where a call to it failed, else
// HDF5's innermost message.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decoding/frame_layout.h"
#include "acquisition/package_output.h"

struct hdf5_run_facts {
    std::string program;         // "uiacq 0.1.0"
    std::string device_port;     // e.g. "/dev/ttyUSB0"; empty when not known
    std::string device_serial;   // the adapter's USB serial number; empty when not known
    std::uint32_t baud_rate = 0;
    std::int64_t start_ns = 0;   // the run's start, ns since 1970 UTC
    int compress_level = 0;      // 0: not compressed; 1..9: deflate at that level, with shuffle
    // More text attributes at the root, by name (uiacq-collect's publisher).
    std::vector<std::pair<std::string, std::string>> more_attributes;
};

// The file's name in the run's folder: "run-YYYYMMDDTHHMMSSZ.h5" from the
// run's start (UTC), e.g. "run-20261215T174012Z.h5".
std::string hdf5_file_name(std::int64_t start_ns);

class hdf5_output final : public package_output {
public:
    hdf5_output() = default;
    ~hdf5_output() override;  // closes the file
    hdf5_output(const hdf5_output &) = delete;
    hdf5_output &operator=(const hdf5_output &) = delete;

    // Creates the file at path (which must not exist) with its datasets and
    // attributes, and starts SWMR writing. False (and one line on standard
    // error) when it can't.
    bool create(const std::string &path, const hdf5_run_facts &facts);
    // Appends a package of the right length and flushes it; a package of the
    // wrong length is left out.
    bool put(const package_facts &facts, const decoded_package *decoded) override;

private:
    static constexpr int SAMPLE_SETS = 4;  // u, i, u_old, i_old
    // Says what failed, with the reason the failing call left (the errno
    // it set, else HDF5's error stack), and returns false.
    bool fail(const char *what, int error);
    bool say_failure(const char *what, const std::string &reason);
    void close();
    // HDF5 identifiers (hid_t), -1 when not open.
    std::int64_t file_ = -1;
    std::int64_t samples_[SAMPLE_SETS] = {-1, -1, -1, -1};
    std::int64_t start_ns_ = -1;
    std::int64_t package_ = -1;
    std::int64_t row_space_ = -1;   // memory: one package's row
    std::int64_t time_space_ = -1;  // memory: one time
    std::uint64_t rows_ = 0;
    // The file goes onto the disk (fdatasync) at most this often.
    static constexpr std::chrono::milliseconds SYNC_INTERVAL{1000};
    std::chrono::steady_clock::time_point next_sync_{};
    std::string path_;
};
