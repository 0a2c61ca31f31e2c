// uiacq-compare: sets the direct and the old decoding of every package in a
// data directory side by side and reports where they differ.
#include <cstdio>
#include <string>
#include <vector>

#include "compare_options.h"
#include "compare_report.h"
#include "data_dir.h"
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

}  // namespace

int main(int argc, char **argv) {
    compare_options options;
    std::string error;
    if (!parse_compare_options(argc, argv, options, error)) {
        std::fprintf(stderr, "uiacq-compare: %s\nTry 'uiacq-compare --help'.\n", error.c_str());
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(COMPARE_HELP, stdout);
        return 0;
    }

    std::vector<package_files> packages;
    if (!scan_data_dir(options.data_dir, packages, error)) {
        report_problem(options.data_dir, error);
        return EXIT_PROBLEM;
    }

    bool problem = false;
    if (packages.empty()) {
        report_problem(options.data_dir, "no data files (uNN.txt, uNN_old.txt, iNN.txt, iNN_old.txt)");
        problem = true;
    }

    if (options.csv)
        print_csv_header(stdout);
    else
        print_table_header(stdout);

    // A run of uiacq ends at a package of the wrong length, whose direct files
    // stay empty and which gets no old files: on the last number that is the
    // usual end of a run, noted but no problem.
    if (!packages.empty() && is_run_end(options.data_dir, packages.back())) {
        const int number = packages.back().number;
        std::fprintf(stderr,
                     "uiacq-compare: note: %s and %s are empty and have no old files: package %02d "
                     "had the wrong length and ended the run\n",
                     data_file_path(options.data_dir, data_file_name(number, 0, false)).c_str(),
                     data_file_path(options.data_dir, data_file_name(number, 1, false)).c_str(), number);
        packages.pop_back();
    }

    static sample_array direct_values;
    static sample_array old_values;
    compare_totals totals;
    for (const package_files &files : packages) {
        bool any_row = false;
        for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
            const bool has_direct = files.direct[channel];
            const bool has_old = files.old[channel];
            if (!has_direct && !has_old) continue;
            const std::string direct_path =
                data_file_path(options.data_dir, data_file_name(files.number, channel, false));
            const std::string old_path =
                data_file_path(options.data_dir, data_file_name(files.number, channel, true));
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
            const channel_comparison row = compare_samples(direct_values, old_values);
            if (options.csv)
                print_csv_row(stdout, files.number, CHANNEL_NAMES[channel], row);
            else
                print_table_row(stdout, files.number, CHANNEL_NAMES[channel], row);
            add_to_totals(totals, row);
            any_row = true;
        }
        if (any_row) ++totals.packages;
    }
    if (!options.csv) print_summary(stdout, totals);

    if (std::fflush(stdout) != 0) {
        std::perror("uiacq-compare: standard output");
        return EXIT_PROBLEM;
    }
    return problem ? EXIT_PROBLEM : 0;
}
