// Reading the packages of a run's HDF5 file, as uiacq --format hdf5 writes it:
// at the root u, i (the direct decoder) and u_old, i_old (the old decoder),
// 32-bit integers of shape (packages, 2400), and start_ns, one time per
// package, written last, so that its length is the number of whole packages;
// and package, each row's package number (files of older uiacq have none:
// their rows are numbered from 0). Built where HDF5's C library was found
// (UIACQ_HAVE_HDF5), into the module uiacq-compare-hdf5.so on Linux
// (hdf5_reader.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoding/frame_layout.h"
#include "hdf5_reader.h"

class hdf5_run_file final : public hdf5_reader {
public:
    hdf5_run_file() = default;
    ~hdf5_run_file() override;  // closes the file
    hdf5_run_file(const hdf5_run_file &) = delete;
    hdf5_run_file &operator=(const hdf5_run_file &) = delete;

    // Opens path read-only as a SWMR reader, so that a file uiacq is still
    // writing (or one left by a crash) can be read; a file not written for
    // SWMR is opened as an ordinary reader. Checks the datasets: the sample
    // sets 32-bit integers of 2400 columns with a row for each time of
    // start_ns (a row more is the package being written, left out), and
    // package, where there is one, a 32-bit integer for each time. A file
    // whose start_ns declares more times than its size can hold (8 bytes
    // each), or more than a package number can count, is refused before
    // anything is read. False, with the reason in error (one line), when it
    // can't.
    bool open(const std::string &path, std::string &error) override;

    // The whole packages: the length of start_ns.
    std::int64_t packages() const override { return packages_; }

    // The package number of row `row` (< packages()): its entry of package,
    // or the row itself in a file without one.
    std::int32_t package_number(std::int64_t row) const override {
        return numbers_.empty() ? static_cast<std::int32_t>(row) : numbers_[static_cast<std::size_t>(row)];
    }

    // Reads row `row` (< packages()) of channel (0 u, 1 i), the old decoding
    // when old is set. False, with the reason in error, when it can't.
    bool read_row(int channel, bool old, std::int64_t row, sample_array &values, std::string &error) const override;

private:
    static constexpr int SAMPLE_SETS = 4;  // u, i, u_old, i_old
    void close();
    // Reads package's entries into numbers_, where the file has it.
    bool read_numbers(std::string &error);
    // HDF5 identifiers (hid_t), -1 when not open.
    std::int64_t file_ = -1;
    std::int64_t samples_[SAMPLE_SETS] = {-1, -1, -1, -1};
    std::int64_t packages_ = 0;
    std::vector<std::int32_t> numbers_;  // package's first packages_ entries; empty without it
};
