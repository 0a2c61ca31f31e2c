// A run's HDF5 file read back through HDF5's C API, for the tests of
// --format hdf5: the datasets whole, the root attributes, the filters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct hdf5_run {
    bool opened = false;
    std::string error;  // what failed, when something did
    // Row r of a sample dataset is entries r*2400 .. r*2400+2399.
    std::vector<std::int32_t> u, i, u_old, i_old;
    std::vector<std::int64_t> start_ns;
    std::vector<std::int32_t> package;  // each row's package number
    std::vector<std::int64_t> stop_ns;
    std::vector<std::uint64_t> skipped;
    std::vector<std::uint32_t> malformed;
    struct rejected_package {
        std::int32_t package;
        std::int64_t start_ns, stop_ns;
        std::uint32_t bytes;
        bool operator==(const rejected_package &) const = default;
    };
    std::vector<rejected_package> rejected;  // the table of the packages of the wrong length
    std::map<std::string, std::string> texts;  // the text attributes (run_end "" but in the file a run ended in)
    // The integer attributes part, samples_per_package and the run's end
    // (run_end_signal, run_end_ns, run_packages_written, ...).
    std::map<std::string, std::int64_t> numbers;
    double frames_per_second = 0;
    std::map<std::string, std::string> meta;   // the text attributes of /meta
    std::uint32_t baud_rate = 0;
    std::int64_t run_start_ns = 0;
    std::vector<int> u_filters;  // H5Z_FILTER_* of u's chunks, in order
    // The rows of a sample dataset.
    static std::size_t rows(const std::vector<std::int32_t> &samples) { return samples.size() / 2400; }
    static std::vector<std::int32_t> row(const std::vector<std::int32_t> &samples, std::size_t r) {
        return {samples.begin() + static_cast<std::ptrdiff_t>(r * 2400),
                samples.begin() + static_cast<std::ptrdiff_t>((r + 1) * 2400)};
    }
};

// Opens path read-only, with SWMR read access when swmr is set (as a reader
// does while the run goes on, or after the writer died), and reads it all.
hdf5_run read_hdf5_run(const std::string &path, bool swmr);

// The one file of folder whose name ends in ".h5"; empty when there is none
// or more than one.
std::string only_hdf5_file(const std::string &folder);

}  // namespace test_support
