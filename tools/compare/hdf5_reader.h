// The packages of a run's HDF5 file as uiacq-compare reads them, behind a
// small interface: on Linux HDF5's reading lives in a module of its own,
// uiacq-compare-hdf5.so, loaded only when the program is given an HDF5 file,
// so that the program itself links no HDF5 (and a system without the
// module, the package uiacq-hdf5, still compares text files). On Windows the
// module is uiacq-compare-hdf5.dll beside the program. The reader is
// hdf5_run_file (hdf5_run_file.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decoding/frame_layout.h"

class hdf5_reader {
public:
    virtual ~hdf5_reader() = default;

    // Opens path; false, with the reason in error (one line), when it can't.
    virtual bool open(const std::string &path, std::string &error) = 0;
    // The whole packages of the open file.
    virtual std::int64_t packages() const = 0;
    // The package number of row `row` (< packages()).
    virtual std::int32_t package_number(std::int64_t row) const = 0;
    // Reads row `row` (< packages()) of channel (0 u, 1 i), the old decoding
    // when old is set. False, with the reason in error, when it can't.
    virtual bool read_row(int channel, bool old, std::int64_t row, sample_array &values,
                          std::string &error) const = 0;
};

#if defined(_WIN32)
constexpr const char *COMPARE_HDF5_MODULE_FILE = "uiacq-compare-hdf5.dll";
#else
constexpr const char *COMPARE_HDF5_MODULE_FILE = "uiacq-compare-hdf5.so";
#endif
constexpr const char *COMPARE_HDF5_MODULE_ENTRY = "uiacq_compare_hdf5_reader_create";
// What installs the module: the package, or on Windows the zip.
#if defined(_WIN32)
constexpr const char *COMPARE_HDF5_PACKAGE = "uiacq-compare-hdf5.dll and libhdf5.dll from the zip";
#else
constexpr const char *COMPARE_HDF5_PACKAGE = "uiacq-hdf5";
#endif

// The module's one entry point: a new reader with no file open, to be
// deleted by the caller.
extern "C" hdf5_reader *uiacq_compare_hdf5_reader_create();

// A new reader: from the module, or the one linked in. Null where there is
// none, with the reason in error (one line, that HDF5 support is not
// installed).
std::unique_ptr<hdf5_reader> make_hdf5_reader(std::string &error);
