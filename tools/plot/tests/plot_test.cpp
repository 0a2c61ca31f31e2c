// The uiacq-plot script, run on a small data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plot_fixture.h"
#include "test_support.h"

using namespace plot_fixture;
using test_support::temp_dir;

namespace {

// Needs a real gnuplot, as it checks the PNG itself. The first run has every path given and full
// of special characters, the second relies on the defaults.
TEST(plot_program, draws_a_package_whatever_the_paths_hold) {
    if (!gnuplot_on_path()) GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
    temp_dir work;
    // Quotes, blanks and gnuplot's own special characters in every path.
    const std::string data = work / "data dir 'q' \"dq\" $HOME `x` ;#";
    // The files are numbered 07 while the argument is 7, so the script has to pad the number to
    // two digits. The CRLF line ends are part of the test too; the second package has plain
    // newlines.
    write_package(data, "07", "\r\n");
    const std::string output = work / "out 'put' \"x\".png";

    const run_result r = run_plot({"7", "--data", data, "-o", output}, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_png(output));
    EXPECT_EQ(r.out, output + "\n");

    // Defaults: ./data and ./package-NN.png in the working directory.
    write_package(work / "data", "100", "\n");
    // Three digits must pass through unpadded and uncut, both in the data file names and in the
    // default picture name.
    const run_result defaults = run_plot({"100"}, work.path());
    EXPECT_EQ(defaults.status, 0) << defaults.err;
    EXPECT_TRUE(is_png(work / "package-100.png"));
}

// Package 00 is complete, so gnuplot is all that is lacking. UIACQ_GNUPLOT names a path that
// doesn't exist, which makes the test work on machines with gnuplot installed as well.
TEST(plot_program, says_how_to_install_gnuplot_when_it_is_missing) {
    temp_dir work;
    write_package(work / "data", "00", "\n");
    const run_result r = run_plot({"0"}, work.path(), {"UIACQ_GNUPLOT=/nonexistent/gnuplot"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("apt-get install gnuplot-nox"), std::string::npos) << r.err;
    EXPECT_FALSE(test_support::file_exists(work / "package-00.png"));
}

TEST(plot_program, refuses_bad_command_lines_and_missing_files) {
    // The status tells two kinds of failure apart: 2 for a command line that is wrong in itself, 1
    // for a well-formed one that meets a missing or unusable file or directory.
    struct bad_case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    // The file cases rest on the directory set up below: package 03 is never written, 05 lacks one
    // of its four files and 06 has an empty one. "-o data" is refused because writing those
    // packages creates data as a directory; package 07 has no files, yet the message about the
    // output is still expected.
    const std::vector<bad_case> cases = {
        {{}, 2, "which package?"},
        {{"x7"}, 2, "not a package number: x7"},
        {{"7", "8"}, 2, "unexpected argument 8"},
        {{"7", "--colour"}, 2, "unknown option --colour"},
        {{"7", "--data"}, 2, "--data needs a value"},
        {{"--follow", "7"}, 2, "give no package number"},
        {{"7", "--window"}, 2, "--window works with --follow only"},
        {{"--follow", "--data", "nowhere"}, 1, "nowhere: no such directory"},
        {{"7", "-o", "data"}, 1, "data is a directory"},
        {{"7", "--range", "5"}, 2, "--range: '5' is not A:B"},
        {{"7", "--range", "a:b"}, 2, "--range: 'a:b' is not A:B"},
        {{"7", "--range", "-1:5"}, 2, "--range: '-1:5' is not A:B"},
        {{"7", "--range", "9:3.5"}, 2, "--range: 9 is not before 3.5"},
        {{"--follow", "--range", "1:2"}, 2, "--range does not go with --follow"},
        {{"--run", "7"}, 2, "give no package number"},
        {{"--run", "--follow"}, 2, "--run does not go with --follow"},
        {{"--run=yes"}, 2, "--run takes no value"},
        {{"3"}, 1, "data/u03.txt: missing"},
        {{"5"}, 1, "data/i05_old.txt: missing"},
        {{"6"}, 1, "data/u06.txt: empty file"},
    };
    temp_dir work;
    write_package(work / "data", "05", "\n");
    std::filesystem::remove(work / "data/i05_old.txt");
    write_package(work / "data", "06", "\n");
    test_support::write_file(work / "data/u06.txt", "");
    for (const bad_case &c : cases) {
        // The first case has no arguments, so args[0] may only be read after the check for empty.
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
        // A gnuplot that draws nothing: these runs must stop before drawing.
        const run_result r = run_plot(c.args, work.path(), {"UIACQ_GNUPLOT=/bin/true"});
        EXPECT_EQ(r.status, c.status);
        // Looks for the message anywhere in the error output, so text around it may change without
        // breaking the test.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Asked-for help is a success and goes to standard output, unlike the refusals above.
    const run_result help = run_plot({"--help"}, work.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: uiacq-plot NN"), std::string::npos);
}

}  // namespace
