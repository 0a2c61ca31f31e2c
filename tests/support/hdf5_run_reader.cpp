/*
 * Reads a run's HDF5 file back into an hdf5_run through the C API, and picks that file out of a
 * folder. read_hdf5_run opens the file once and hands its handle to the helpers, which open what
 * they need by name and close it again. A failed open returns at once; after that, a failure is
 * noted in run.error and reading goes on, so error holds the last failure noted while the other
 * members keep what could be read.
 */
#include "hdf5_run_reader.h"

#include <cstddef>
#include <dirent.h>
#include <hdf5.h>

namespace test_support {

namespace {

// Flattens a dataset of any shape: the extent's dimensions are multiplied, so 3 rows of 2400 give
// 7200 entries, row after row. type describes the elements in memory and must match T's layout,
// since HDF5 converts straight into out's storage.
template <typename T>
bool read_dataset(hid_t file, const char *name, hid_t type, std::vector<T> &out) {
    out.clear();
    const hid_t dataset = H5Dopen2(file, name, H5P_DEFAULT);
    if (dataset < 0) return false;
    const hid_t space = H5Dget_space(dataset);
    const hssize_t count = H5Sget_simple_extent_npoints(space);
    out.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
    // A negative count is HDF5's failure value, while an empty dataset counts as read without
    // calling H5Dread, as out has no storage to offer then.
    const bool ok = count >= 0 && (count == 0 || H5Dread(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) >= 0);
    H5Sclose(space);
    H5Dclose(dataset);
    return ok;
}

// Handles both ways HDF5 stores a text. On failure out keeps its old value.
bool read_text_attribute(hid_t file, const char *name, std::string &out) {
    const hid_t attribute = H5Aopen(file, name, H5P_DEFAULT);
    if (attribute < 0) return false;
    const hid_t type = H5Aget_type(attribute);
    bool ok = false;
    if (H5Tis_variable_str(type) > 0) {
        // For a variable-length text HDF5 allocates the buffer itself, so it has to go back
        // through H5free_memory rather than free.
        char *text = nullptr;
        ok = H5Aread(attribute, type, &text) >= 0;
        if (ok && text != nullptr) out = text;
        if (text != nullptr) H5free_memory(text);
    } else if (H5Tget_class(type) == H5T_STRING) {
        // A fixed-size text, null-padded.
        std::string text(H5Tget_size(type), '\0');
        ok = H5Aread(attribute, type, text.data()) >= 0;
        // A text that fills its whole size has no null; find then gives npos and substr keeps
        // everything.
        if (ok) out = text.substr(0, text.find('\0'));
    }
    H5Tclose(type);
    H5Aclose(attribute);
    return ok;
}

// HDF5 writes directly into out, so type must be the native type of exactly T's size.
template <typename T>
bool read_number_attribute(hid_t file, const char *name, hid_t type, T &out) {
    const hid_t attribute = H5Aopen(file, name, H5P_DEFAULT);
    if (attribute < 0) return false;
    const bool ok = H5Aread(attribute, type, &out) >= 0;
    H5Aclose(attribute);
    return ok;
}

// The filter ids in pipeline order. An empty result means either no filters or a dataset that
// could not be opened.
std::vector<int> filters_of(hid_t file, const char *name) {
    std::vector<int> filters;
    const hid_t dataset = H5Dopen2(file, name, H5P_DEFAULT);
    if (dataset < 0) return filters;
    const hid_t create = H5Dget_create_plist(dataset);
    const int count = H5Pget_nfilters(create);
    for (int n = 0; n < count; ++n) {
        unsigned flags = 0;
        std::size_t values = 0;
        unsigned filter_config = 0;
        // The id is the return value; the zero sizes and null pointers tell HDF5 that the filter's
        // parameters and name are not wanted.
        filters.push_back(static_cast<int>(
            H5Pget_filter2(create, static_cast<unsigned>(n), &flags, &values, nullptr, 0, nullptr, &filter_config)));
    }
    H5Pclose(create);
    H5Dclose(dataset);
    return filters;
}

// The text attributes of the group /meta, by name; an error when there is no
// such group.
void read_meta(hid_t file, hdf5_run &run) {
    const hid_t group = H5Gopen2(file, "meta", H5P_DEFAULT);
    if (group < 0) {
        run.error = "no group /meta";
        return;
    }
    hsize_t next = 0;
    // H5Aiterate2 takes a plain C function pointer, so the lambda captures nothing and the map
    // reaches it through data.
    const auto read_one = [](hid_t where, const char *name, const H5A_info_t *, void *data) -> herr_t {
        auto &meta = *static_cast<std::map<std::string, std::string> *>(data);
        // meta[name] makes the entry before the read, so an attribute that fails stays as an empty
        // text. The -1 stops the iteration and makes H5Aiterate2 return a negative value.
        return read_text_attribute(where, name, meta[name]) ? 0 : -1;
    };
    if (H5Aiterate2(group, H5_INDEX_NAME, H5_ITER_INC, &next, read_one, &run.meta) < 0) run.error = "cannot read /meta";
    H5Gclose(group);
}

}  // namespace

hdf5_run read_hdf5_run(const std::string &path, bool swmr) {
    // Turns off HDF5's own printing of errors, as failures are reported through run.error. It
    // stays off after the return.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    hdf5_run run;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY | (swmr ? H5F_ACC_SWMR_READ : 0u), H5P_DEFAULT);
    if (file < 0) {
        run.error = "cannot open " + path;
        return run;
    }
    run.opened = true;
    // The chain stops at the first dataset that fails, which leaves the ones after it empty.
    if (!read_dataset(file, "u", H5T_NATIVE_INT32, run.u) || !read_dataset(file, "i", H5T_NATIVE_INT32, run.i) ||
        !read_dataset(file, "u_old", H5T_NATIVE_INT32, run.u_old) ||
        !read_dataset(file, "i_old", H5T_NATIVE_INT32, run.i_old) ||
        !read_dataset(file, "start_ns", H5T_NATIVE_INT64, run.start_ns) ||
        !read_dataset(file, "package", H5T_NATIVE_INT32, run.package) ||
        !read_dataset(file, "stop_ns", H5T_NATIVE_INT64, run.stop_ns) ||
        !read_dataset(file, "skipped", H5T_NATIVE_UINT64, run.skipped) ||
        !read_dataset(file, "malformed", H5T_NATIVE_UINT32, run.malformed)) {
        run.error = "cannot read the datasets";
    }
    {
        using row = hdf5_run::rejected_package;
        // HDF5 matches compound members by name, and offsetof places each where the compiler put
        // it, padding included.
        const hid_t type = H5Tcreate(H5T_COMPOUND, sizeof(row));
        H5Tinsert(type, "package", offsetof(row, package), H5T_NATIVE_INT32);
        H5Tinsert(type, "start_ns", offsetof(row, start_ns), H5T_NATIVE_INT64);
        H5Tinsert(type, "stop_ns", offsetof(row, stop_ns), H5T_NATIVE_INT64);
        H5Tinsert(type, "bytes", offsetof(row, bytes), H5T_NATIVE_UINT32);
        if (!read_dataset(file, "rejected", type, run.rejected)) run.error = "cannot read the rejected table";
        H5Tclose(type);
    }
    for (const char *name : {"program", "device_port", "device_serial_number", "run_start_utc", "sample"}) {
        // texts gets an entry for the name even when the attribute is missing; only error tells
        // that apart from an empty text.
        if (!read_text_attribute(file, name, run.texts[name])) run.error = std::string("no attribute ") + name;
    }
    for (const char *name : {"run_end", "run_end_utc"}) {
        if (!read_text_attribute(file, name, run.texts[name])) run.error = std::string("no attribute ") + name;
    }
    for (const char *name : {"part", "samples_per_package", "run_end_signal", "run_end_ns", "run_packages_written",
                             "run_packages_rejected", "run_bytes_skipped", "run_package_dropped"}) {
        std::int64_t value = 0;
        // These attributes may be absent without an error: numbers then has no entry, which
        // differs from an entry of 0.
        if (H5Aexists(file, name) > 0) {
            if (read_number_attribute(file, name, H5T_NATIVE_INT64, value)) run.numbers[name] = value;
            else run.error = std::string("cannot read ") + name;
        }
    }
    if (!read_number_attribute(file, "frames_per_second", H5T_NATIVE_DOUBLE, run.frames_per_second)) {
        run.error = "no frames_per_second";
    }
    if (!read_number_attribute(file, "baud_rate", H5T_NATIVE_UINT32, run.baud_rate) ||
        !read_number_attribute(file, "run_start_ns", H5T_NATIVE_INT64, run.run_start_ns)) {
        run.error = "no numeric attributes";
    }
    run.u_filters = filters_of(file, "u");
    read_meta(file, run);
    H5Fclose(file);
    return run;
}

std::string only_hdf5_file(const std::string &folder) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return "";
    std::string found;
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The size test leaves out a file named just ".h5".
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".h5") == 0) {
            found = folder + "/" + name;
            ++count;
        }
    }
    closedir(dir);
    return count == 1 ? found : "";
}

}  // namespace test_support
