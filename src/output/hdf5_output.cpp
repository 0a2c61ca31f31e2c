#include "output/hdf5_output.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <hdf5.h>
#include <bit>
#include <type_traits>
#if defined(UIACQ_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/error_text.h"
#include "output/index_output.h"

static_assert(std::is_same_v<hid_t, std::int64_t>, "hid_t is kept as std::int64_t in the header");
// The sample rows go into their chunks as they are in memory: as the
// datasets' type (H5T_STD_I32LE) is.
static_assert(std::endian::native == std::endian::little, "the chunks are written in the machine's byte order");

#if defined(UIACQ_HAVE_ZLIB)
// The filters the sample datasets declare (shuffle, then deflate), done
// here on one row: the chunk HDF5's pipeline would have made of it, for
// H5Dwrite_chunk. Made once per file, with its buffers and its zlib stream.
struct sample_chunk_filters {
    static constexpr std::size_t ROW_BYTES = SAMPLE_COUNT * sizeof(std::int32_t);
    static constexpr std::uint32_t SKIPPED_DEFLATE = 1u << 1;  // the pipeline's second filter
    unsigned char shuffled[ROW_BYTES];
    unsigned char deflated[ROW_BYTES];
    z_stream stream{};
    bool ready = false;

    explicit sample_chunk_filters(int level) {
        ready = deflateInit(&stream, level) == Z_OK;
    }
    ~sample_chunk_filters() {
        if (ready) deflateEnd(&stream);
    }
    sample_chunk_filters(const sample_chunk_filters &) = delete;
    sample_chunk_filters &operator=(const sample_chunk_filters &) = delete;

    // The chunk of row: its bytes, their count and the filter mask. As
    // HDF5's deflate filter, whose output may be no longer than its input
    // and which is optional, a row that does not shrink is stored shuffled
    // only, its mask saying deflate was skipped.
    const unsigned char *filter(const sample_array &row, std::size_t *bytes, std::uint32_t *mask) {
        const auto *in = reinterpret_cast<const unsigned char *>(row);
        for (std::size_t at = 0; at < SAMPLE_COUNT; ++at)
            for (std::size_t byte = 0; byte < sizeof(std::int32_t); ++byte)
                shuffled[byte * SAMPLE_COUNT + at] = in[at * sizeof(std::int32_t) + byte];
        stream.next_in = shuffled;
        stream.avail_in = ROW_BYTES;
        stream.next_out = deflated;
        stream.avail_out = ROW_BYTES;
        const int status = deflate(&stream, Z_FINISH);
        const std::size_t out = ROW_BYTES - stream.avail_out;
        deflateReset(&stream);
        if (status == Z_STREAM_END) {
            *bytes = out;
            *mask = 0;
            return deflated;
        }
        *bytes = ROW_BYTES;
        *mask = SKIPPED_DEFLATE;
        return shuffled;
    }
};
#else
// Without zlib of our own (the Windows build, whose HDF5 keeps its zlib
// inside), HDF5's pipeline filters the rows of --compress.
struct sample_chunk_filters {
    bool ready = true;
    explicit sample_chunk_filters(int) {}
};
#endif

namespace {

constexpr const char *SAMPLE_NAMES[] = {"u", "i", "u_old", "i_old"};
constexpr const char *START_NS_NAME = "start_ns";
constexpr const char *PACKAGE_NAME = "package";
constexpr const char *REJECTED_NAME = "rejected";
constexpr const char *SAMPLE_TEXT =
    "u and i: one sample per frame of 10 bytes (a channel group each), a signed 32-bit word "
    "(two's complement) as the direct decoder assembles it; u_old and i_old: the old decoder's "
    "reading of the same frames. A package is 2400 frames, one row.";

// A row of the rejected table, in memory.
struct rejected_row {
    std::int32_t package;
    std::int64_t start_ns;
    std::int64_t stop_ns;
    std::uint32_t bytes;
};

// The rejected table's row type: in the file (little-endian, packed) when
// in_file, else in memory (rejected_row).
hid_t rejected_type(bool in_file) {
    const hid_t type = H5Tcreate(H5T_COMPOUND, in_file ? 24 : sizeof(rejected_row));
    if (type < 0) return -1;
    const bool ok =
        H5Tinsert(type, "package", in_file ? 0 : offsetof(rejected_row, package),
                  in_file ? H5T_STD_I32LE : H5T_NATIVE_INT32) >= 0 &&
        H5Tinsert(type, "start_ns", in_file ? 4 : offsetof(rejected_row, start_ns),
                  in_file ? H5T_STD_I64LE : H5T_NATIVE_INT64) >= 0 &&
        H5Tinsert(type, "stop_ns", in_file ? 12 : offsetof(rejected_row, stop_ns),
                  in_file ? H5T_STD_I64LE : H5T_NATIVE_INT64) >= 0 &&
        H5Tinsert(type, "bytes", in_file ? 20 : offsetof(rejected_row, bytes),
                  in_file ? H5T_STD_U32LE : H5T_NATIVE_UINT32) >= 0;
    if (ok) return type;
    H5Tclose(type);
    return -1;
}

// The one-dimensional datasets (start_ns, package, ..., rejected) grow by
// one entry per package; their chunks hold 1024.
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
// failure is one line of ours instead. The setting is the calling thread's
// (HDF5 keeps one per thread), so every entry point makes it.
void quiet_hdf5() {
    thread_local const bool quiet = [] {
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
// last row (width 0 for a one-dimensional dataset); the caller flushes.
// False, with the reason in *reason, when it can't.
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
                    H5Dwrite(dataset, type, memory, file_space, H5P_DEFAULT, data) >= 0;
    // Before H5Sclose, which clears HDF5's record of the failure.
    if (!ok) *reason = hdf5_reason(errno);
    H5Sclose(file_space);
    return ok;
}

// The run's end texts: fixed-size, as SWMR writes no variable-size data.
constexpr std::size_t END_TEXT_SIZE = UTC_TEXT_SIZE;
hid_t end_text_type() {
    const hid_t type = H5Tcopy(H5T_C_S1);
    if (type >= 0 && H5Tset_size(type, END_TEXT_SIZE) >= 0 && H5Tset_strpad(type, H5T_STR_NULLTERM) >= 0) return type;
    if (type >= 0) H5Tclose(type);
    return -1;
}

// A new scalar attribute of type, set to data (in memory as type).
bool create_attribute(hid_t object, const char *name, hid_t type, const void *data) {
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attribute = space >= 0 ? H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT) : -1;
    const bool ok = attribute >= 0 && H5Awrite(attribute, type, data) >= 0;
    const hid_t kept = keep_errors(!ok);
    if (attribute >= 0) H5Aclose(attribute);
    if (space >= 0) H5Sclose(space);
    restore_errors(kept);
    return ok;
}

// Sets the attribute that is there to data, given as memory.
bool write_attribute(hid_t object, const char *name, hid_t memory, const void *data) {
    const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
    const bool ok = attribute >= 0 && H5Awrite(attribute, memory, data) >= 0;
    const hid_t kept = keep_errors(!ok);
    if (attribute >= 0) H5Aclose(attribute);
    restore_errors(kept);
    return ok;
}

// The attributes of the run's end, empty (how "", every number 0) until it
// ends: made with the file, as SWMR writing adds no attributes.
bool create_end_attributes(hid_t file) {
    const char empty[END_TEXT_SIZE] = {};
    const std::int64_t zero = 0;
    const hid_t text_type = end_text_type();
    const bool ok = text_type >= 0 && create_attribute(file, "run_end", text_type, empty) &&
                    create_attribute(file, "run_end_utc", text_type, empty) &&
                    put_number_attribute(file, "run_end_signal", H5T_STD_I32LE, std::int32_t{0}) &&
                    put_number_attribute(file, "run_end_ns", H5T_STD_I64LE, zero) &&
                    put_number_attribute(file, "run_packages_written", H5T_STD_U64LE, std::uint64_t{0}) &&
                    put_number_attribute(file, "run_packages_rejected", H5T_STD_U64LE, std::uint64_t{0}) &&
                    put_number_attribute(file, "run_bytes_skipped", H5T_STD_U64LE, std::uint64_t{0}) &&
                    put_number_attribute(file, "run_package_dropped", H5T_STD_U8LE, std::uint8_t{0});
    const hid_t kept = keep_errors(!ok);
    if (text_type >= 0) H5Tclose(text_type);
    restore_errors(kept);
    return ok;
}

// Grows the sample dataset to rows + 1 and writes chunk (bytes long, the
// row as the dataset's filters leave it; filter_mask's bit n set where
// filter n was not applied) as its last row, in one call, past HDF5's
// selections and filter pipeline. The caller flushes.
bool append_chunk(hid_t dataset, hsize_t rows, std::uint32_t filter_mask, const void *chunk, std::size_t bytes,
                  std::string *reason) {
    const hsize_t size[2] = {rows + 1, SAMPLE_COUNT};
    const hsize_t offset[2] = {rows, 0};
    errno = 0;
    if (H5Dset_extent(dataset, size) < 0 || H5Dwrite_chunk(dataset, H5P_DEFAULT, filter_mask, offset, bytes, chunk) < 0) {
        *reason = hdf5_reason(errno);
        return false;
    }
    return true;
}

}  // namespace

std::string hdf5_file_name(std::int64_t start_ns, int part) {
    // std::chrono's calendar, not gmtime_r: Windows has no gmtime_r.
    using namespace std::chrono;
    const sys_seconds t = floor<seconds>(sys_time<nanoseconds>(nanoseconds(start_ns)));
    const sys_days day = floor<days>(t);
    const year_month_day date(day);
    const hh_mm_ss<seconds> time(t - day);
    char name[64];
    std::snprintf(name, sizeof name, "run-%04d%02u%02uT%02d%02d%02dZ-%04d.h5", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), part);
    return name;
}

hdf5_output::hdf5_output() = default;
hdf5_output::~hdf5_output() { close(); }

void hdf5_output::close() {
    filters_.reset();
    close_id(row_space_, H5Sclose);
    close_id(time_space_, H5Sclose);
    close_id(start_ns_, H5Dclose);
    close_id(package_, H5Dclose);
    close_id(stop_ns_, H5Dclose);
    close_id(skipped_, H5Dclose);
    close_id(malformed_, H5Dclose);
    close_id(rejected_, H5Dclose);
    close_id(rejected_type_, H5Tclose);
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
    rejected_rows_ = 0;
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
    stop_ns_ = create_rows(file_, "stop_ns", H5T_STD_I64LE, 0, TIMES_PER_CHUNK, 0);
    skipped_ = create_rows(file_, "skipped", H5T_STD_U64LE, 0, TIMES_PER_CHUNK, 0);
    malformed_ = create_rows(file_, "malformed", H5T_STD_U32LE, 0, TIMES_PER_CHUNK, 0);
    if (stop_ns_ < 0 || skipped_ < 0 || malformed_ < 0) return fail("create its datasets", 0);
    {
        const hid_t in_file = rejected_type(true);
        rejected_ = in_file >= 0 ? create_rows(file_, REJECTED_NAME, in_file, 0, TIMES_PER_CHUNK, 0) : -1;
        const hid_t kept = keep_errors(rejected_ < 0);
        if (in_file >= 0) H5Tclose(in_file);
        restore_errors(kept);
        rejected_type_ = rejected_type(false);
        if (rejected_ < 0 || rejected_type_ < 0) return fail("create its datasets", 0);
    }
    const hsize_t row[2] = {1, SAMPLE_COUNT};
    row_space_ = H5Screate_simple(2, row, nullptr);
    time_space_ = H5Screate_simple(1, row, nullptr);
    if (row_space_ < 0 || time_space_ < 0) return fail("describe a package", 0);
    if (facts.compress_level > 0) {
        filters_ = std::make_unique<sample_chunk_filters>(facts.compress_level);
        if (!filters_->ready) return say_failure("set up its compression", "zlib cannot deflate here");
    }

    if (!put_text_attribute(file_, "program", facts.program) ||
        !put_text_attribute(file_, "device_port", facts.device_port) ||
        !put_text_attribute(file_, "device_serial_number", facts.device_serial) ||
        !put_number_attribute(file_, "baud_rate", H5T_STD_U32LE, facts.baud_rate) ||
        !put_number_attribute(file_, "run_start_ns", H5T_STD_I64LE, facts.start_ns) ||
        !put_number_attribute(file_, "part", H5T_STD_I32LE, static_cast<std::int32_t>(facts.part)) ||
        // 10 bits a byte (8N1), 10 bytes a frame.
        !put_number_attribute(file_, "frames_per_second", H5T_IEEE_F64LE, facts.baud_rate / 100.0) ||
        !put_number_attribute(file_, "samples_per_package", H5T_STD_U32LE, static_cast<std::uint32_t>(SAMPLE_COUNT)) ||
        !put_text_attribute(file_, "sample", SAMPLE_TEXT)) {
        return fail("write its attributes", 0);
    }
    char start_text[UTC_TEXT_SIZE];
    format_utc(facts.start_ns, start_text);
    if (!put_text_attribute(file_, "run_start_utc", start_text) || !create_end_attributes(file_)) {
        return fail("write its attributes", 0);
    }
    const hid_t meta = H5Gcreate2(file_, "meta", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    bool meta_written = meta >= 0;
    for (const auto &[key, value] : facts.meta) meta_written = meta_written && put_text_attribute(meta, key.c_str(), value);
    if (meta >= 0) H5Gclose(meta);
    if (!meta_written) return fail("write its meta", 0);
    for (const auto &[name, value] : facts.more_attributes) {
        if (!put_text_attribute(file_, name.c_str(), value)) return fail("write its attributes", 0);
    }
    // From here on no objects are added; readers may open the file.
    if (H5Fstart_swmr_write(file_) < 0) return fail("start SWMR writing", 0);
    return true;
}

bool hdf5_output::put(const package_facts &facts, const decoded_package *decoded) {
    quiet_hdf5();
    if (file_ < 0) return false;
    std::string reason;
    if (decoded == nullptr) {
        const rejected_row row{facts.number, facts.start_ns, facts.stop_ns, facts.bytes};
        if (!append_row(rejected_, time_space_, rejected_type_, rejected_rows_, 0, &row, &reason)) {
            return say_failure("write a package", reason);
        }
        ++rejected_rows_;
        return flush_file();
    }
    const sample_array *const rows[SAMPLE_SETS] = {&decoded->u, &decoded->i, &decoded->u_old, &decoded->i_old};
    for (int n = 0; n < SAMPLE_SETS; ++n) {
        std::size_t bytes = sizeof(sample_array);
        std::uint32_t mask = 0;
        const void *chunk = *rows[n];
#if defined(UIACQ_HAVE_ZLIB)
        if (filters_) chunk = filters_->filter(*rows[n], &bytes, &mask);
#else
        if (filters_) {
            if (!append_row(samples_[n], row_space_, H5T_NATIVE_INT32, rows_, SAMPLE_COUNT, chunk, &reason))
                return say_failure("write a package", reason);
            continue;
        }
#endif
        if (!append_chunk(samples_[n], rows_, mask, chunk, bytes, &reason)) return say_failure("write a package", reason);
    }
    // The other rows of the package; then the sample sets and these out,
    // with the superblock's end of allocation taking them in (SWMR's
    // dataset flushes leave it where the file began): only then does
    // start_ns count the package.
    if (!append_row(package_, time_space_, H5T_NATIVE_INT32, rows_, 0, &facts.number, &reason) ||
        !append_row(stop_ns_, time_space_, H5T_NATIVE_INT64, rows_, 0, &facts.stop_ns, &reason) ||
        !append_row(skipped_, time_space_, H5T_NATIVE_UINT64, rows_, 0, &facts.skipped, &reason) ||
        !append_row(malformed_, time_space_, H5T_NATIVE_UINT32, rows_, 0, &facts.malformed, &reason)) {
        return say_failure("write a package", reason);
    }
    errno = 0;
    if (H5Fflush(file_, H5F_SCOPE_LOCAL) < 0) return fail("write a package", errno);
    // The time last: its length counts the whole packages. A time that
    // begins a chunk of start_ns allocates it, which takes the file's flush
    // again; else start_ns's own does.
    if (!append_row(start_ns_, time_space_, H5T_NATIVE_INT64, rows_, 0, &facts.start_ns, &reason))
        return say_failure("write a package", reason);
    errno = 0;
    const bool new_chunk = rows_ % TIMES_PER_CHUNK == 0;
    if ((new_chunk ? H5Fflush(file_, H5F_SCOPE_LOCAL) : H5Dflush(start_ns_)) < 0) return fail("write a package", errno);
    ++rows_;
    return sync_now_and_then();
}

bool hdf5_output::flush_file() {
    // The superblock's end of allocation takes in the package (SWMR's
    // dataset flushes leave it where the file began): what `h5clear -s`
    // keeps of a file whose writer was killed.
    errno = 0;
    if (H5Fflush(file_, H5F_SCOPE_LOCAL) < 0) return fail("write a package", errno);
    return sync_now_and_then();
}

bool hdf5_output::sync_now_and_then() {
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

bool hdf5_output::close_file() {
    if (file_ < 0) return true;
    const hid_t file = file_;
    file_ = -1;
    close();  // the datasets first, then nothing is left open in the file
    errno = 0;
    if (H5Fclose(file) < 0) return fail("close the file", errno);
    return true;
}

bool hdf5_output::finish(const run_ending &end) {
    quiet_hdf5();
    if (file_ < 0) return false;
    // The attributes are there since the file was made (SWMR adds none);
    // their values now, while readers may have the file open.
    char how[END_TEXT_SIZE] = {};
    std::snprintf(how, sizeof how, "%s", end.how);
    char ended[UTC_TEXT_SIZE] = {};
    format_utc(end.ended_ns, ended);
    const std::int32_t signal = end.signal;
    const std::uint8_t dropped = end.dropped ? 1 : 0;
    const hid_t text_type = end_text_type();
    const bool ok = text_type >= 0 && write_attribute(file_, "run_end", text_type, how) &&
                    write_attribute(file_, "run_end_utc", text_type, ended) &&
                    write_attribute(file_, "run_end_signal", H5T_NATIVE_INT32, &signal) &&
                    write_attribute(file_, "run_end_ns", H5T_NATIVE_INT64, &end.ended_ns) &&
                    write_attribute(file_, "run_packages_written", H5T_NATIVE_UINT64, &end.written) &&
                    write_attribute(file_, "run_packages_rejected", H5T_NATIVE_UINT64, &end.rejected) &&
                    write_attribute(file_, "run_bytes_skipped", H5T_NATIVE_UINT64, &end.skipped) &&
                    write_attribute(file_, "run_package_dropped", H5T_NATIVE_UINT8, &dropped);
    const std::string reason = ok ? "" : hdf5_reason(0);
    if (text_type >= 0) H5Tclose(text_type);
    if (!ok) {
        say_failure("write the run's end", reason);
        close_file();
        return false;
    }
    return close_file();
}
