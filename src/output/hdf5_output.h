// The package data of an unattended run with --format hdf5: one HDF5 file
// for the whole run, in place of four text files per package. Built where
// HDF5's C library was found (UIACQ_HAVE_HDF5).
//
// At the root, one row per package of the right length, in the order of
// the run (a package of the wrong length leaves no row, but one in the
// table rejected):
//   u, i          int32 (packages, 2400): the direct decoder's samples
//   u_old, i_old  int32 (packages, 2400): the old decoder's samples
//   package       int32 (packages): the package's file number, as in
//                 index.csv (with --keep-going not the row's)
//   stop_ns       int64 (packages): when its stop byte came off the port
//   skipped       uint64 (packages): the bytes dropped while hunting for it
//   malformed     uint32 (packages): its malformed channel groups (a payload
//                 byte with bit 7 set; the decoders read such a group
//                 differently, neither as the device meant it)
//   start_ns      int64 (packages): when the package's start byte came off
//                 the port, in nanoseconds since 1970 UTC (index.csv's time)
// and one row per package of the wrong length:
//   rejected      compound: package int32, start_ns int64, stop_ns int64,
//                 bytes uint32
// The sample datasets are chunked one package to a chunk, optionally
// deflated with shuffle. Root attributes: program, device_port,
// device_serial_number, baud_rate, run_start_utc, run_start_ns, part (the
// file's number in the run's series, 0 for the first), frames_per_second
// (what the wire carries: 9500 at 950000 baud, 10 bits a byte, 10 bytes a
// frame), samples_per_package (2400) and sample (what a sample is, in
// words). And the run's end, empty (run_end "", the numbers 0) but in the
// file the run ends in, which gets them as it closes: run_end ("as_asked",
// "signal", "output_failed" or "device"), run_end_utc (fixed-size texts,
// as SWMR writes no variable-size data), run_end_signal, run_end_ns and the
// summary's counts run_packages_written, run_packages_rejected,
// run_bytes_skipped, run_package_dropped. The group
// /meta holds the run's notes (--meta KEY=VALUE), a text attribute each; it
// is there, empty, without notes.
//
// The file is written in SWMR mode (single writer, multiple readers): once
// created, readers may open it with SWMR read access while the run goes on.
// Every package is flushed as soon as it is written: the four sample rows
// (each one chunk, written whole with H5Dwrite_chunk, shuffled and deflated
// here for --compress), package, stop_ns, skipped and malformed, then the
// file (H5Fflush: its superblock's end of allocation takes them in, so that
// after a SIGKILL between packages even `h5clear -s`, which cuts the file
// to that end, keeps every one), and only then start_ns, flushed on its
// own. So start_ns's length is the number of whole packages a reader (or
// the file after a SIGKILL) has; the others may be one row longer for a
// moment. A package of the wrong length is a row of rejected, flushed with
// the file. `h5clear -s --increment=0` keeps the file whole wherever the
// kill fell. A run writes through output_thread.h, on a thread of its own.
// The file is synced onto the disk at most once a
// second, so a power cut loses at most the last second.
//
// A failure is one line on standard error, "uiacq: FILE: cannot WHAT:
// REASON", the reason the system's (errno) where a call to it failed, else
// HDF5's innermost message.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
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
    int part = 0;                // the file's number in the run's series of parts (hdf5_parts.h)
    // When the series starts a new part (hdf5_parts.h); 0 and null: never.
    std::int64_t split_ms = 0;        // --split: every this long from the run's start
    std::uint64_t split_packages = 0; // --split-packages: every this many packages written
    const std::atomic<std::uint32_t> *new_part = nullptr;  // counts the requests for a new part (SIGHUP)
    std::vector<std::pair<std::string, std::string>> meta;  // --meta: text attributes of the group /meta
    // More text attributes at the root, by name (uiacq-collect's publisher).
    std::vector<std::pair<std::string, std::string>> more_attributes;
};

// The name in the run's folder of part number part:
// "run-YYYYMMDDTHHMMSSZ-NNNN.h5" from the run's start (UTC), e.g.
// "run-20261215T174012Z-0000.h5" for the first (the first has its number
// too, so that the names sort in the order of the parts up to 9999).
std::string hdf5_file_name(std::int64_t start_ns, int part);

struct sample_chunk_filters;  // shuffle and deflate of --compress, in hdf5_output.cpp

class hdf5_output final : public package_output {
public:
    hdf5_output();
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
    // The run's end into the file's attributes (written in SWMR mode:
    // readers may have the file open), then the file is closed.
    bool finish(const run_ending &end) override;
    // Closes the file, which readers then open without SWMR. False (said)
    // when HDF5 could not close it whole.
    bool close_file();
    const std::string &path() const { return path_; }
    // The file's name in its folder (index.csv's file column).
    const char *file_of_last_package() const override {
        const std::size_t slash = path_.find_last_of("/\\");
        return path_.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    }
    std::uint64_t rows() const { return rows_; }

private:
    static constexpr int SAMPLE_SETS = 4;  // u, i, u_old, i_old
    // Says what failed, with the reason the failing call left (the errno
    // it set, else HDF5's error stack), and returns false.
    bool fail(const char *what, int error);
    bool say_failure(const char *what, const std::string &reason);
    void close();
    // The file's flush, then sync_now_and_then; false (said) when either fails.
    bool flush_file();
    // The file onto the disk when the last sync is a second old.
    bool sync_now_and_then();
    // HDF5 identifiers (hid_t), -1 when not open.
    std::int64_t file_ = -1;
    std::int64_t samples_[SAMPLE_SETS] = {-1, -1, -1, -1};
    std::int64_t start_ns_ = -1;
    std::int64_t package_ = -1;
    std::int64_t stop_ns_ = -1;
    std::int64_t skipped_ = -1;
    std::int64_t malformed_ = -1;
    std::int64_t rejected_ = -1;           // the table of the packages of the wrong length
    std::int64_t rejected_type_ = -1;      // its row in memory (rejected_row)
    std::uint64_t rejected_rows_ = 0;
    std::int64_t row_space_ = -1;   // memory: one package's row
    std::int64_t time_space_ = -1;  // memory: one time
    std::uint64_t rows_ = 0;
    // The file goes onto the disk (fdatasync) at most this often.
    static constexpr std::chrono::milliseconds SYNC_INTERVAL{1000};
    std::chrono::steady_clock::time_point next_sync_{};
    std::string path_;
    std::unique_ptr<sample_chunk_filters> filters_;  // null when not compressed
};
