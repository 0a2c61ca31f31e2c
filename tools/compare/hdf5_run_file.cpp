/*
 * Reads samples and package numbers from a run's HDF5 file through HDF5's C interface. open checks
 * everything first: the length of start_ns sets packages_, read_numbers loads the package numbers
 * up to that count, and the four sample datasets are opened and stay open. read_row then fetches
 * one row at a time from those handles, so it needs a successful open. A failure in open goes
 * through close, which leaves the object as if nothing had been opened.
 */
#include "hdf5_run_file.h"

#include <hdf5.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/error_text.h"

namespace {

// The order is the index that read_row computes, channel + 2 for the old decoding, and samples_
// follows it. Reordering the names alone would swap the data.
constexpr const char *SAMPLE_SET_NAMES[] = {"u", "i", "u_old", "i_old"};

// The innermost message of HDF5's error stack, or what was being done.
std::string hdf5_reason(const std::string &what) {
    std::string reason;
    // The upward walk starts at the innermost error, and the test for empty text keeps the first
    // description found. The callback returns 0 so that the walk goes on.
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned, const H5E_error2_t *error, void *data) -> herr_t {
            auto *text = static_cast<std::string *>(data);
            if (text->empty() && error->desc != nullptr) *text = error->desc;
            return 0;
        },
        &reason);
    // Emptied so that a later failure does not report this one's message again.
    H5Eclear2(H5E_DEFAULT);
    for (char &c : reason)
        if (c == '\n') c = ' ';
    return reason.empty() ? what : what + ": " + reason;
}

// Every failure is one line of ours, not HDF5's printed error stack.
void quiet_hdf5() {
    // The static's initialiser runs once per process, however many files are opened.
    static const bool quiet = [] {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        return true;
    }();
    (void)quiet;
}

hid_t open_file(const std::string &path, std::string &error) {
    // Opened and closed only to learn whether the file can be read, so that a missing file gives
    // the system's reason and not HDF5's.
    std::FILE *readable = std::fopen(path.c_str(), "rb");
    if (readable == nullptr) {
        error = error_text(errno).text;  // HDF5's own reason is a line of its internals
        return -1;
    }
    std::fclose(readable);
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    if (access < 0 || H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST) < 0) {
        error = hdf5_reason("can't set up HDF5");
        if (access >= 0) H5Pclose(access);
        return -1;
    }
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access);
    H5Pclose(access);
    if (file < 0) {
        // Not written for SWMR readers (an older file format): an ordinary reader.
        H5Eclear2(H5E_DEFAULT);
        // The stack was cleared before this second attempt, so a reason reported below belongs to
        // it and not to the SWMR attempt.
        file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    }
    if (file < 0) error = hdf5_reason("can't open it as an HDF5 file");
    return file;
}

// The dimensions of dataset, into dims; the rank, or -1.
int dataset_dims(hid_t dataset, hsize_t (&dims)[2]) {
    const hid_t space = H5Dget_space(dataset);
    if (space < 0) return -1;
    const int rank = H5Sget_simple_extent_ndims(space);
    // dims has two places, so the extents are fetched only for rank 1 or 2. Another rank, such as
    // 0 or 3, is returned with dims untouched, for the caller to refuse.
    const int got = rank >= 1 && rank <= 2 ? H5Sget_simple_extent_dims(space, dims, nullptr) : rank;
    H5Sclose(space);
    return got < 0 ? -1 : rank;
}

// True when dataset holds integers of size bytes.
bool is_integer(hid_t dataset, std::size_t size) {
    const hid_t type = H5Dget_type(dataset);
    if (type < 0) return false;
    // Only class, size and sign are compared. Byte order may differ from the machine's, because
    // H5Dread converts to the native type asked for.
    const bool integer = H5Tget_class(type) == H5T_INTEGER && H5Tget_size(type) == size &&
                         H5Tget_sign(type) == H5T_SGN_2;
    H5Tclose(type);
    return integer;
}

std::string shape_text(int rank, const hsize_t (&dims)[2]) {
    std::string text = "(";
    text += std::to_string(dims[0]);
    if (rank == 2) text += ", " + std::to_string(dims[1]);
    // Gives "(5,)" for one dimension and "(5, 2400)" for two.
    text += rank == 1 ? ",)" : ")";
    return text;
}

}  // namespace

hdf5_run_file::~hdf5_run_file() { close(); }

void hdf5_run_file::close() {
    // Datasets are closed before the file, because HDF5 keeps a file open while objects in it are.
    // Each handle returns to -1, so close can be called again, as open and the destructor do.
    for (std::int64_t &dataset : samples_) {
        if (dataset >= 0) H5Dclose(dataset);
        dataset = -1;
    }
    if (file_ >= 0) H5Fclose(file_);
    file_ = -1;
    packages_ = 0;
    numbers_.clear();
}

bool hdf5_run_file::open(const std::string &path, std::string &error) {
    quiet_hdf5();
    // Lets one object open several files in turn: handles and numbers of the previous file are
    // released first.
    close();
    file_ = open_file(path, error);
    if (file_ < 0) return false;

    const hid_t times = H5Dopen2(file_, "start_ns", H5P_DEFAULT);
    if (times < 0) {
        // The reason is fetched before close(), whose HDF5 calls would reset the error stack.
        error = hdf5_reason("no dataset start_ns");
        close();
        return false;
    }
    hsize_t dims[2] = {0, 0};
    const int rank = dataset_dims(times, dims);
    const bool times_ok = rank == 1 && is_integer(times, 8);
    H5Dclose(times);
    if (!times_ok) {
        error = rank < 0 ? hdf5_reason("start_ns: can't read its shape")
                         : "start_ns: not one 64-bit integer per package";
        close();
        return false;
    }
    // Every time takes 8 bytes of the file (uiacq stores start_ns as it is):
    // a file that declares more is not read row by row for ever.
    std::error_code size_error;
    const std::uintmax_t file_size = std::filesystem::file_size(path, size_error);
    // Dividing the file size avoids the overflow that dims[0] * 8 could have. A file of 8000 bytes
    // may declare up to 1000 times. When the size can't be had, this test is passed over.
    if (!size_error && dims[0] > file_size / 8) {
        error = "start_ns: " + std::to_string(dims[0]) + " times, more than a file of " + std::to_string(file_size) +
                " bytes can hold";
        close();
        return false;
    }
    // package_number returns a row as a 32-bit number when there is no dataset package, so the
    // count has to fit.
    if (dims[0] > static_cast<hsize_t>(INT32_MAX)) {
        error = "start_ns: " + std::to_string(dims[0]) + " times, more than package numbers count";
        close();
        return false;
    }
    // Set before read_numbers and the loop below, which both measure against it. The length is not
    // read again, so packages added to a growing file after this are not seen.
    packages_ = static_cast<std::int64_t>(dims[0]);
    if (!read_numbers(error)) {
        close();
        return false;
    }

    for (int set = 0; set < SAMPLE_SETS; ++set) {
        const std::string name = SAMPLE_SET_NAMES[set];
        samples_[set] = H5Dopen2(file_, name.c_str(), H5P_DEFAULT);
        if (samples_[set] < 0) {
            error = hdf5_reason("no dataset " + name);
            close();
            return false;
        }
        const int sample_rank = dataset_dims(samples_[set], dims);
        if (sample_rank < 0) {
            error = hdf5_reason(name + ": can't read its shape");
        } else if (!is_integer(samples_[set], 4)) {
            error = name + ": not 32-bit integers";
        } else if (sample_rank != 2 || dims[1] != SAMPLE_COUNT) {
            error = name + ": shape " + shape_text(sample_rank, dims) + ", not (packages, " +
                    std::to_string(SAMPLE_COUNT) + ")";
        } else if (dims[0] < static_cast<hsize_t>(packages_)) {
            // Only too few rows are refused: with 10 times, 9 rows end here, while 11 pass and the
            // last is left unread.
            error = name + ": " + std::to_string(dims[0]) + " rows for the " + std::to_string(packages_) +
                    " times of start_ns";
        } else {
            // Reached only when the dataset passed every test; each branch above has set error and
            // falls through to close.
            continue;
        }
        close();
        return false;
    }
    return true;
}

bool hdf5_run_file::read_numbers(std::string &error) {
    // Asked before opening, so that a file without the dataset is no failure. numbers_ then stays
    // empty, which is what makes package_number return the row itself.
    if (H5Lexists(file_, "package", H5P_DEFAULT) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        return true;  // an older file: rows numbered from 0
    }
    const hid_t numbers = H5Dopen2(file_, "package", H5P_DEFAULT);
    if (numbers < 0) {
        error = hdf5_reason("package: can't open it");
        return false;
    }
    hsize_t dims[2] = {0, 0};
    const int rank = dataset_dims(numbers, dims);
    bool ok = false;
    if (rank < 0) {
        error = hdf5_reason("package: can't read its shape");
    } else if (rank != 1 || !is_integer(numbers, 4)) {
        error = "package: not one 32-bit integer per package";
    } else if (dims[0] < static_cast<hsize_t>(packages_)) {
        error = "package: " + std::to_string(dims[0]) + " numbers for the " + std::to_string(packages_) +
                " times of start_ns";
    } else if (packages_ == 0) {
        // Nothing to read, and the empty numbers_ does no harm, as there is no row to ask for.
        ok = true;
    } else {
        // The first packages_ entries (bounded by the file's size above).
        numbers_.resize(static_cast<std::size_t>(packages_));
        const hsize_t start[1] = {0};
        const hsize_t count[1] = {static_cast<hsize_t>(packages_)};
        const hid_t file_space = H5Dget_space(numbers);
        const hid_t memory_space = H5Screate_simple(1, count, nullptr);
        // The chain stops at the first call that fails, so H5Dread runs only with both spaces
        // valid and the selection made. The dataset may be longer than packages_; the selection
        // limits the read to what numbers_ has room for.
        ok = file_space >= 0 && memory_space >= 0 &&
             H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
             H5Dread(numbers, H5T_NATIVE_INT32, memory_space, file_space, H5P_DEFAULT, numbers_.data()) >= 0;
        if (!ok) error = hdf5_reason("package: can't read it");
        if (memory_space >= 0) H5Sclose(memory_space);
        if (file_space >= 0) H5Sclose(file_space);
    }
    H5Dclose(numbers);
    return ok;
}

bool hdf5_run_file::read_row(int channel, bool old, std::int64_t row, sample_array &values,
                             std::string &error) const {
    // For the old decoding of channel 1 this is 1 + 2 = 3, "i_old".
    const int set = channel + (old ? 2 : 0);
    const hid_t dataset = samples_[set];
    const hsize_t start[2] = {static_cast<hsize_t>(row), 0};
    // Row 5 is selected as start {5, 0} and count {1, SAMPLE_COUNT}. The memory side is
    // one-dimensional with count[1] elements; HDF5 needs only the number of elements to agree, not
    // the shape.
    const hsize_t count[2] = {1, SAMPLE_COUNT};
    const hid_t file_space = H5Dget_space(dataset);
    const hid_t memory_space = H5Screate_simple(1, &count[1], nullptr);
    const bool ok = file_space >= 0 && memory_space >= 0 &&
                    H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
                    H5Dread(dataset, H5T_NATIVE_INT32, memory_space, file_space, H5P_DEFAULT, values) >= 0;
    if (!ok)
        error = hdf5_reason(std::string(SAMPLE_SET_NAMES[set]) + ": can't read row " + std::to_string(row));
    // Each space is closed on its own test, since one may exist when the other failed. The dataset
    // stays open for the next row.
    if (memory_space >= 0) H5Sclose(memory_space);
    if (file_space >= 0) H5Sclose(file_space);
    return ok;
}
