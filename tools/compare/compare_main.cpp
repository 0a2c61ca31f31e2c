// uiacq-compare: sets the direct and the old decoding of every package in a
// data directory, or in a run's HDF5 file, side by side and reports where
// they differ.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli_error_text.h"
#include "compare_options.h"
#include "compare_report.h"
#include "data_dir.h"
#ifdef UIACQ_HAVE_HDF5
#include "hdf5_reader.h"
#endif
#include "sample_comparison.h"
#include "sample_file.h"

namespace {

constexpr int EXIT_PROBLEM = 1;
constexpr int EXIT_USAGE = 2;

void report_problem(const std::string &what, const std::string &message) {
    std::fprintf(stderr, "uiacq-compare: %s: %s\n", what.c_str(), message.c_str());
}

// Reads one file; reports its problem and returns false when it has one.
bool read_checked(const std::string &path, line_format format, sample_array &values) {
    const file_check check = read_sample_file(path, format, values);
    if (check.status == file_status::ok) return true;
    report_problem(path, describe_file_check(check, format));
    return false;
}

// The rows of the report, as they come, and its totals.
struct report {
    bool csv = false;
    compare_totals totals;
    // The header, once the data could be opened.
    bool started = false;
    void start() {
        started = true;
        if (csv)
            print_csv_header(stdout);
        else
            print_table_header(stdout);
    }
    void row(int package, int channel, const channel_comparison &comparison) {
        if (csv)
            print_csv_row(stdout, package, CHANNEL_NAMES[channel], comparison);
        else
            print_table_row(stdout, package, CHANNEL_NAMES[channel], comparison);
        add_to_totals(totals, comparison);
    }
};

// A path that is read as a run's HDF5 file rather than a data directory: a
// name ending in ".h5", or a file that is not a directory.
bool is_hdf5_path(const std::string &path) {
    std::error_code error;
    return path.ends_with(".h5") || std::filesystem::is_regular_file(path, error);
}

// One channel's samples of a package, as read from its files or its HDF5
// rows (about 10 KB each, kept off the stack).
sample_array direct_values;
sample_array old_values;

// The text files of a data directory. False when something had a problem.
bool compare_data_dir(const std::string &dir, report &out) {
    std::vector<package_files> packages;
    std::string error;
    if (!scan_data_dir(dir, packages, error)) {
        report_problem(dir, error);
        return false;
    }

    out.start();
    bool problem = false;
    if (packages.empty()) {
        report_problem(dir, "no data files (uNN.txt, uNN_old.txt, iNN.txt, iNN_old.txt)");
        problem = true;
    }

    // A run of uiacq ends at a package of the wrong length, whose direct files
    // stay empty and which gets no old files: on the last number that is the
    // usual end of a run, noted but no problem.
    if (!packages.empty() && is_run_end(dir, packages.back())) {
        const int number = packages.back().number;
        std::fprintf(stderr,
                     "uiacq-compare: note: %s and %s are empty and have no old files: package %02d "
                     "had the wrong length and ended the run\n",
                     data_file_path(dir, data_file_name(number, 0, false)).c_str(),
                     data_file_path(dir, data_file_name(number, 1, false)).c_str(), number);
        packages.pop_back();
    }

    for (const package_files &files : packages) {
        bool any_row = false;
        for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
            const bool has_direct = files.direct[channel];
            const bool has_old = files.old[channel];
            if (!has_direct && !has_old) continue;
            const std::string direct_path = data_file_path(dir, data_file_name(files.number, channel, false));
            const std::string old_path = data_file_path(dir, data_file_name(files.number, channel, true));
            if (!has_old || !has_direct) {
                report_problem(has_old ? direct_path : old_path,
                               "missing, the partner of " + (has_old ? old_path : direct_path));
                problem = true;
                continue;
            }
            const bool direct_read = read_checked(direct_path, line_format::direct, direct_values);
            const bool old_read = read_checked(old_path, line_format::old, old_values);
            if (!direct_read || !old_read) {
                problem = true;
                continue;
            }
            out.row(files.number, channel, compare_samples(direct_values, old_values));
            any_row = true;
        }
        if (any_row) ++out.totals.packages;
    }
    return !problem;
}

// A run's HDF5 file: row r of u and u_old, then of i and i_old, labelled by
// its package number (row r in a file without them). False when something
// had a problem.
bool compare_hdf5_file(const std::string &path, report &out) {
#ifdef UIACQ_HAVE_HDF5
    std::string error;
    // On Linux from its module, which a system may not have installed.
    const std::unique_ptr<hdf5_reader> reader = make_hdf5_reader(error);
    if (!reader || !reader->open(path, error)) {
        report_problem(path, error);
        return false;
    }
    const hdf5_reader &file = *reader;
    out.start();
    bool problem = false;
    if (file.packages() == 0) {
        report_problem(path, "no whole package yet (start_ns is empty)");
        problem = true;
    }
    for (std::int64_t row = 0; row < file.packages(); ++row) {
        bool any_row = false;
        for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
            if (!file.read_row(channel, false, row, direct_values, error) ||
                !file.read_row(channel, true, row, old_values, error)) {
                report_problem(path, error);
                problem = true;
                continue;
            }
            out.row(file.package_number(row), channel, compare_samples(direct_values, old_values));
            any_row = true;
        }
        if (any_row) ++out.totals.packages;
    }
    return !problem;
#else
    (void)path;
    (void)out;
    return false;
#endif
}

}  // namespace

int main(int argc, char **argv) {
    compare_options options;
    std::string error;
    if (!parse_compare_options(argc, argv, options, error)) {
        std::fputs(usage_line("uiacq-compare", error).c_str(), stderr);
        return EXIT_USAGE;
    }
    if (options.help || options.version) {
        std::fputs(options.help ? COMPARE_HELP : compare_version_text().c_str(), stdout);
        return 0;
    }
    const bool hdf5 = is_hdf5_path(options.data_dir);
#ifndef UIACQ_HAVE_HDF5
    if (hdf5) {
        report_problem(options.data_dir, "this uiacq-compare was built without HDF5 and can't read an HDF5 file");
        return EXIT_USAGE;
    }
#endif

    report out;
    out.csv = options.csv;
    const bool ok = hdf5 ? compare_hdf5_file(options.data_dir, out) : compare_data_dir(options.data_dir, out);
    if (!out.started) return EXIT_PROBLEM;  // the data could not be opened: no report
    if (!options.csv) print_summary(stdout, out.totals);

    if (std::fflush(stdout) != 0) {
        std::perror("uiacq-compare: standard output");
        return EXIT_PROBLEM;
    }
    return ok ? 0 : EXIT_PROBLEM;
}
