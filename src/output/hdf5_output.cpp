#include "output/hdf5_output.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <hdf5.h>
#include <type_traits>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/error_text.h"
#include "output/index_output.h"

static_assert(std::is_same_v<hid_t, std::int64_t>, "hid_t is kept as std::int64_t in the header");

namespace {

constexpr const char *SAMPLE_NAMES[] = {"u", "i", "u_old", "i_old"};
constexpr const char *START_NS_NAME = "start_ns";
constexpr const char *PACKAGE_NAME = "package";
// start_ns and package grow by one entry per package; their chunks hold 1024.
constexpr hsize_t TIMES_PER_CHUNK = 1024;

// The file's data onto the disk (the file descriptor of HDF5's sec2 driver,
// which Windows' C runtime has too).
int sync_data(int fd) {
#if defined(_WIN32)
    return _commit(fd);
#else
    return fdatasync(fd);
#endif
}

// Why the HDF5 call that just failed did, as one line: the system's reason
// where a call to the system failed (HDF5's file driver records its errno in
// its message, "..., errno = 28, error message = ..."; else error, the errno
// the call left, 0 for none), otherwise the innermost error HDF5 recorded.
// To be taken before any other HDF5 call, which would clear the record.
std::string hdf5_reason(int error) {
    struct found_reason {
        std::string innermost;
        int system_error = 0;
    } found;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_DOWNWARD,
        [](unsigned, const H5E_error2_t *record, void *data) -> herr_t {
            auto *into = static_cast<found_reason *>(data);
            if (record->desc == nullptr || record->desc[0] == '\0') return 0;
            into->innermost = record->desc;
            if (const char *at = std::strstr(record->desc, "errno = ")) {
                const int number = std::atoi(at + 8);
                if (number > 0) into->system_error = number;
            }
            return 0;
        },
        &found);
    H5Eclear2(H5E_DEFAULT);
    if (found.system_error != 0) return error_text(found.system_error).text;
    if (error != 0) return error_text(error).text;
    for (char &c : found.innermost)
        if (c == '\n') c = ' ';
    return found.innermost.empty() ? "HDF5 gave no reason" : found.innermost;
}

// HDF5 prints its error stacks to standard error by default; here every
// failure is one line of ours instead.
void quiet_hdf5() {
    static const bool quiet = [] {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        return true;
    }();
    (void)quiet;
}

// HDF5's record of a failure, kept across the calls that clean up after it
// (every HDF5 call clears the record first): taken when failed, -1 when not.
hid_t keep_errors(bool failed) { return failed ? H5Eget_current_stack() : -1; }
// Puts back a record keep_errors took.
void restore_errors(hid_t kept) {
    if (kept >= 0) H5Eset_current_stack(kept);  // which also closes kept
}

// Closes id with close when it is open, and marks it closed.
void close_id(std::int64_t &id, herr_t (*close)(hid_t)) {
    if (id >= 0) close(id);
    id = -1;
}

// An extendible dataset of rows of width (0 for a one-dimensional one),
// chunked chunk_rows at a time, deflated at level with shuffle unless 0.
hid_t create_rows(hid_t file, const char *name, hid_t type, hsize_t width, hsize_t chunk_rows, int level) {
    const int rank = width == 0 ? 1 : 2;
    const hsize_t dims[2] = {0, width};
    const hsize_t max_dims[2] = {H5S_UNLIMITED, width};
    const hsize_t chunk[2] = {chunk_rows, width};
    const hid_t space = H5Screate_simple(rank, dims, max_dims);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    hid_t dataset = -1;
    if (space >= 0 && create >= 0 && H5Pset_chunk(create, rank, chunk) >= 0 &&
        (level == 0 || (H5Pset_shuffle(create) >= 0 && H5Pset_deflate(create, static_cast<unsigned>(level)) >= 0))) {
        dataset = H5Dcreate2(file, name, type, space, H5P_DEFAULT, create, H5P_DEFAULT);
    }
    const hid_t kept = keep_errors(dataset < 0);
    if (create >= 0) H5Pclose(create);
    if (space >= 0) H5Sclose(space);
    restore_errors(kept);
    return dataset;
}

bool put_text_attribute(hid_t file, const char *name, const std::string &value) {
    const hid_t type = H5Tcopy(H5T_C_S1);
    const hid_t space = H5Screate(H5S_SCALAR);
    bool ok = type >= 0 && space >= 0 && H5Tset_size(type, H5T_VARIABLE) >= 0 &&
              H5Tset_cset(type, H5T_CSET_UTF8) >= 0;
    if (ok) {
        const hid_t attribute = H5Acreate2(file, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
        const char *text = value.c_str();
        ok = attribute >= 0 && H5Awrite(attribute, type, &text) >= 0;
        const hid_t kept = keep_errors(!ok);
        if (attribute >= 0) H5Aclose(attribute);
        restore_errors(kept);
    }
    const hid_t kept = keep_errors(!ok);
    if (space >= 0) H5Sclose(space);
    if (type >= 0) H5Tclose(type);
    restore_errors(kept);
    return ok;
}

template <typename T>
bool put_number_attribute(hid_t file, const char *name, hid_t type, T value) {
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attribute = space >= 0 ? H5Acreate2(file, name, type, space, H5P_DEFAULT, H5P_DEFAULT) : -1;
    const bool ok = attribute >= 0 && H5Awrite(attribute, type, &value) >= 0;
    const hid_t kept = keep_errors(!ok);
    if (attribute >= 0) H5Aclose(attribute);
    if (space >= 0) H5Sclose(space);
    restore_errors(kept);
    return ok;
}

// Grows dataset to rows + 1 and writes data (described by memory) as its
// last row, then flushes it. False, with the reason in *reason, when it
// can't.
bool append_row(hid_t dataset, hid_t memory, hid_t type, hsize_t rows, hsize_t width, const void *data,
                std::string *reason) {
    const hsize_t size[2] = {rows + 1, width};
    const hsize_t start[2] = {rows, 0};
    const hsize_t count[2] = {1, width};
    errno = 0;
    if (H5Dset_extent(dataset, size) < 0) {
        *reason = hdf5_reason(errno);
        return false;
    }
    const hid_t file_space = H5Dget_space(dataset);
    if (file_space < 0) {
        *reason = hdf5_reason(0);
        return false;
    }
    errno = 0;
    const bool ok = H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
                    H5Dwrite(dataset, type, memory, file_space, H5P_DEFAULT, data) >= 0 &&
                    H5Dflush(dataset) >= 0;
    // Before H5Sclose, which clears HDF5's record of the failure.
    if (!ok) *reason = hdf5_reason(errno);
    H5Sclose(file_space);
    return ok;
}

}  // namespace

std::string hdf5_file_name(std::int64_t start_ns) {
    // std::chrono's calendar, not gmtime_r: Windows has no gmtime_r.
    using namespace std::chrono;
    const sys_seconds t = floor<seconds>(sys_time<nanoseconds>(nanoseconds(start_ns)));
    const sys_days day = floor<days>(t);
    const year_month_day date(day);
    const hh_mm_ss<seconds> time(t - day);
    char name[64];
    std::snprintf(name, sizeof name, "run-%04d%02u%02uT%02d%02d%02dZ.h5", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return name;
}

hdf5_output::~hdf5_output() { close(); }

void hdf5_output::close() {
    close_id(row_space_, H5Sclose);
    close_id(time_space_, H5Sclose);
    close_id(start_ns_, H5Dclose);
    close_id(package_, H5Dclose);
    for (std::int64_t &id : samples_) close_id(id, H5Dclose);
    close_id(file_, H5Fclose);
}

bool hdf5_output::fail(const char *what, int error) { return say_failure(what, hdf5_reason(error)); }

bool hdf5_output::say_failure(const char *what, const std::string &reason) {
    std::fprintf(stderr, "uiacq: %s: cannot %s: %s\n", path_.c_str(), what, reason.c_str());
    std::fflush(stderr);
    return false;
}

bool hdf5_output::create(const std::string &path, const hdf5_run_facts &facts) {
    quiet_hdf5();
    close();
    path_ = path;
    rows_ = 0;
    // SWMR needs the newest file format.
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    if (access < 0 || H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST) < 0) {
        if (access >= 0) H5Pclose(access);
        return fail("set up the file access", 0);
    }
    errno = 0;
    file_ = H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, access);
    const int create_error = errno;
    if (file_ < 0) {
        const std::string reason = hdf5_reason(create_error);
        H5Pclose(access);
        return say_failure("create the file", reason);
    }
    H5Pclose(access);

    for (int n = 0; n < SAMPLE_SETS; ++n) {
        samples_[n] = create_rows(file_, SAMPLE_NAMES[n], H5T_STD_I32LE, SAMPLE_COUNT, 1, facts.compress_level);
        if (samples_[n] < 0) return fail("create its datasets", 0);
    }
    package_ = create_rows(file_, PACKAGE_NAME, H5T_STD_I32LE, 0, TIMES_PER_CHUNK, 0);
    if (package_ < 0) return fail("create its datasets", 0);
    start_ns_ = create_rows(file_, START_NS_NAME, H5T_STD_I64LE, 0, TIMES_PER_CHUNK, 0);
    if (start_ns_ < 0) return fail("create its datasets", 0);
    const hsize_t row[2] = {1, SAMPLE_COUNT};
    row_space_ = H5Screate_simple(2, row, nullptr);
    time_space_ = H5Screate_simple(1, row, nullptr);
    if (row_space_ < 0 || time_space_ < 0) return fail("describe a package", 0);

    if (!put_text_attribute(file_, "program", facts.program) ||
        !put_text_attribute(file_, "device_port", facts.device_port) ||
        !put_text_attribute(file_, "device_serial_number", facts.device_serial) ||
        !put_number_attribute(file_, "baud_rate", H5T_STD_U32LE, facts.baud_rate) ||
        !put_number_attribute(file_, "run_start_ns", H5T_STD_I64LE, facts.start_ns)) {
        return fail("write its attributes", 0);
    }
    char start_text[UTC_TEXT_SIZE];
    format_utc(facts.start_ns, start_text);
    if (!put_text_attribute(file_, "run_start_utc", start_text)) return fail("write its attributes", 0);
    for (const auto &[name, value] : facts.more_attributes) {
        if (!put_text_attribute(file_, name.c_str(), value)) return fail("write its attributes", 0);
    }
    // From here on no objects are added; readers may open the file.
    if (H5Fstart_swmr_write(file_) < 0) return fail("start SWMR writing", 0);
    return true;
}

bool hdf5_output::put(const package_facts &facts, const decoded_package *decoded) {
    if (decoded == nullptr) return true;
    if (file_ < 0) return false;
    const std::int32_t *const rows[SAMPLE_SETS] = {decoded->u, decoded->i, decoded->u_old, decoded->i_old};
    std::string reason;
    for (int n = 0; n < SAMPLE_SETS; ++n) {
        if (!append_row(samples_[n], row_space_, H5T_NATIVE_INT32, rows_, SAMPLE_COUNT, rows[n], &reason)) {
            return say_failure("write a package", reason);
        }
    }
    // The time last: its length counts the whole packages.
    if (!append_row(package_, time_space_, H5T_NATIVE_INT32, rows_, 0, &facts.number, &reason) ||
        !append_row(start_ns_, time_space_, H5T_NATIVE_INT64, rows_, 0, &facts.start_ns, &reason)) {
        return say_failure("write a package", reason);
    }
    ++rows_;
    // The superblock's end of allocation takes in the package (SWMR's
    // dataset flushes leave it where the file began): what `h5clear -s`
    // keeps of a file whose writer was killed.
    errno = 0;
    if (H5Fflush(file_, H5F_SCOPE_LOCAL) < 0) return fail("write a package", errno);
    // Every package is in the system's cache now, where SWMR readers and a
    // SIGKILL find it. Onto the disk at most once a second: a power cut keeps
    // all but the last second, and a fast stream (a replay) is not held to
    // the disk's pace.
    const auto now = std::chrono::steady_clock::now();
    if (now < next_sync_) return true;
    next_sync_ = now + SYNC_INTERVAL;
    void *handle = nullptr;
    if (H5Fget_vfd_handle(file_, H5P_DEFAULT, &handle) >= 0 && handle != nullptr &&
        sync_data(*static_cast<int *>(handle)) != 0) {
        std::fprintf(stderr, "uiacq: %s: cannot write a package onto the disk: %s\n", path_.c_str(),
                     error_text(errno).text);
        std::fflush(stderr);
        return false;
    }
    return true;
}
