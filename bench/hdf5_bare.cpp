// HDF5's own pace at the run's layout, with no code of the program: the
// yardstick bench/figures.py sets a replay into --format hdf5 beside.
//
//   uiacq_hdf5_bare OUT.h5 PACKAGES LEVEL [SOURCE.h5]
//
// Creates OUT.h5 (which must not exist) as a run's file is laid out: four
// int32 datasets of 2400-wide rows (u, i, u_old, i_old), one row to a chunk,
// shuffled and deflated at LEVEL unless 0; the one-dimensional package
// (int32) and start_ns (int64), 1024 to a chunk; the newest file format and
// SWMR writing. Then appends PACKAGES packages the plain way (grow each
// dataset by a row, select it, H5Dwrite), one H5Fflush per package and
// fdatasync at most once a second. The rows are SOURCE.h5's (a run's file,
// cycled through, read before the clock starts), else a noisy wave.
// Prints "PACKAGES packages in SECONDS s: RATE packages/s" (the appends
// only); exit status 1 when a call fails, 2 on a wrong command line.
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr hsize_t WIDTH = 2400;
constexpr hsize_t TIMES_PER_CHUNK = 1024;
constexpr int SETS = 4;
constexpr const char *NAMES[SETS] = {"u", "i", "u_old", "i_old"};

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "uiacq_hdf5_bare: cannot %s\n", what);
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the program has one thread
}

hid_t create_rows(hid_t file, const char *name, hid_t type, hsize_t width, hsize_t chunk_rows, int level) {
    const int rank = width == 0 ? 1 : 2;
    const hsize_t dims[2] = {0, width};
    const hsize_t max_dims[2] = {H5S_UNLIMITED, width};
    const hsize_t chunk[2] = {chunk_rows, width};
    const hid_t space = H5Screate_simple(rank, dims, max_dims);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(create, rank, chunk);
    if (level > 0) {
        H5Pset_shuffle(create);
        H5Pset_deflate(create, static_cast<unsigned>(level));
    }
    const hid_t dataset = H5Dcreate2(file, name, type, space, H5P_DEFAULT, create, H5P_DEFAULT);
    H5Pclose(create);
    H5Sclose(space);
    if (dataset < 0) die("create a dataset");
    return dataset;
}

void append(hid_t dataset, hid_t memory, hid_t type, hsize_t row, hsize_t width, const void *data) {
    const hsize_t size[2] = {row + 1, width};
    const hsize_t start[2] = {row, 0};
    const hsize_t count[2] = {1, width};
    if (H5Dset_extent(dataset, size) < 0) die("grow a dataset");
    const hid_t space = H5Dget_space(dataset);
    if (space < 0 || H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dwrite(dataset, type, memory, space, H5P_DEFAULT, data) < 0) {
        die("write a row");
    }
    H5Sclose(space);
}

// The rows to write: SOURCE's sample sets, package by package, or a wave.
std::vector<std::int32_t> source_rows(const char *source, hsize_t *packages) {
    std::vector<std::int32_t> rows;
    if (source == nullptr) {
        *packages = 16;
        rows.resize(*packages * SETS * WIDTH);
        std::uint32_t noise = 12345;
        for (std::size_t n = 0; n < rows.size(); ++n) {
            noise = noise * 1103515245u + 12345u;
            const double wave = 1000.0 * std::sin(static_cast<double>(n % WIDTH) * 0.05);
            rows[n] = static_cast<std::int32_t>(wave) + static_cast<std::int32_t>((noise >> 16) % 16);
        }
        return rows;
    }
    const hid_t file = H5Fopen(source, H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) die("open the source file");
    for (int n = 0; n < SETS; ++n) {
        const hid_t dataset = H5Dopen2(file, NAMES[n], H5P_DEFAULT);
        const hid_t space = dataset >= 0 ? H5Dget_space(dataset) : -1;
        hsize_t dims[2] = {0, 0};
        if (space < 0 || H5Sget_simple_extent_dims(space, dims, nullptr) != 2 || dims[1] != WIDTH || dims[0] == 0)
            die("read the source file's samples");
        if (n == 0) {
            *packages = dims[0];
            rows.resize(*packages * SETS * WIDTH);
        } else if (dims[0] != *packages) {
            die("read the source file: its sample sets differ in length");
        }
        std::vector<std::int32_t> set(*packages * WIDTH);
        if (H5Dread(dataset, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, set.data()) < 0)
            die("read the source file's samples");
        for (hsize_t p = 0; p < *packages; ++p)
            std::copy_n(set.data() + p * WIDTH, WIDTH, rows.data() + (p * SETS + n) * WIDTH);
        H5Sclose(space);
        H5Dclose(dataset);
    }
    H5Fclose(file);
    return rows;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: uiacq_hdf5_bare OUT.h5 PACKAGES LEVEL [SOURCE.h5]\n");
        return 2;
    }
    const long packages = std::atol(argv[2]);
    const int level = std::atoi(argv[3]);
    if (packages < 1 || level < 0 || level > 9) {
        std::fprintf(stderr, "uiacq_hdf5_bare: PACKAGES at least 1, LEVEL 0 to 9\n");
        return 2;
    }
    hsize_t source_packages = 0;
    const std::vector<std::int32_t> rows = source_rows(argc == 5 ? argv[4] : nullptr, &source_packages);

    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t file = H5Fcreate(argv[1], H5F_ACC_EXCL, H5P_DEFAULT, access);
    H5Pclose(access);
    if (file < 0) die("create the file");
    hid_t samples[SETS];
    for (int n = 0; n < SETS; ++n) samples[n] = create_rows(file, NAMES[n], H5T_STD_I32LE, WIDTH, 1, level);
    const hid_t package = create_rows(file, "package", H5T_STD_I32LE, 0, TIMES_PER_CHUNK, 0);
    const hid_t start_ns = create_rows(file, "start_ns", H5T_STD_I64LE, 0, TIMES_PER_CHUNK, 0);
    const hsize_t row[2] = {1, WIDTH};
    const hid_t row_space = H5Screate_simple(2, row, nullptr);
    const hid_t time_space = H5Screate_simple(1, row, nullptr);
    if (H5Fstart_swmr_write(file) < 0) die("start SWMR writing");
    void *handle = nullptr;
    if (H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) < 0 || handle == nullptr) die("find the file's descriptor");
    const int fd = *static_cast<int *>(handle);

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto next_sync = start;
    for (long p = 0; p < packages; ++p) {
        const hsize_t at = static_cast<hsize_t>(p);
        const std::int32_t *sets = rows.data() + (at % source_packages) * SETS * WIDTH;
        for (int n = 0; n < SETS; ++n) append(samples[n], row_space, H5T_NATIVE_INT32, at, WIDTH, sets + n * WIDTH);
        const std::int32_t number = static_cast<std::int32_t>(p);
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
        append(package, time_space, H5T_NATIVE_INT32, at, 0, &number);
        append(start_ns, time_space, H5T_NATIVE_INT64, at, 0, &ns);
        if (H5Fflush(file, H5F_SCOPE_LOCAL) < 0) die("flush the file");
        const auto now = clock::now();
        if (now >= next_sync) {
            next_sync = now + std::chrono::seconds(1);
            if (fdatasync(fd) != 0) die("sync the file");
        }
    }
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    H5Sclose(row_space);
    H5Sclose(time_space);
    for (hid_t dataset : samples) H5Dclose(dataset);
    H5Dclose(package);
    H5Dclose(start_ns);
    if (H5Fclose(file) < 0) die("close the file");
    std::printf("%ld packages in %.3f s: %.0f packages/s\n", packages, seconds, static_cast<double>(packages) / seconds);
    return 0;
}
