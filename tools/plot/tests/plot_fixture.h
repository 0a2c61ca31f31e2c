// What the tests of uiacq-plot share: packages in uiacq's formats, and the
// script run as a child process.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace plot_fixture {

constexpr int LINES = 2400;

// True when a program gnuplot is on the PATH.
bool gnuplot_on_path();

// The four files of package nn in dir (made where missing), in the formats
// uiacq writes them; the samples start at first, the old decoding rounded as
// it is above 2^24.
void write_package(const std::string &dir, const std::string &nn, const std::string &line_end,
                   long first = 20000000L);

// The text of a file with the first count lines of the package's direct or
// old decoding, as write_package makes them.
std::string package_lines(bool direct, int count, const std::string &line_end, long first);

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs uiacq-plot with args in cwd to its end (at most two minutes).
run_result run_plot(const std::vector<std::string> &args, const std::string &cwd,
                    const std::vector<std::string> &env = {});

// Starts uiacq-plot with args in cwd; its output goes into files in output_dir.
test_support::child_process start_plot(const std::vector<std::string> &args, const std::string &cwd,
                                       const std::vector<std::string> &env,
                                       const std::string &output_dir);

// True when path holds a PNG picture of some size.
bool is_png(const std::string &path);

}  // namespace plot_fixture
