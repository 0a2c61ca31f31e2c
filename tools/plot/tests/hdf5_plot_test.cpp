// uiacq-plot on a run's HDF5 file: gnuplot gets the same data as from the
// run's text files, --follow draws the newest whole package while the file
// is written, and the files it can't draw from are named.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plot_fixture.h"
#include "test_support.h"
#include "written_run.h"

using namespace plot_fixture;
using test_support::temp_dir;

namespace {

// A gnuplot that keeps what it was given to draw, plot.gp, u.dat and i.dat,
// in the folder $CAPTURE, notes the package in $CAPTURE.log, and writes a
// stand-in picture.
std::string write_capturing_gnuplot(const temp_dir &work) {
    std::string path = work / "capturing-gnuplot";
    test_support::write_file(path,
                             "#!/bin/sh\n"
                             "mkdir -p \"$CAPTURE\" && cp plot.gp u.dat i.dat \"$CAPTURE/\"\n"
                             "sed -n 's/.*uiacq package \\([0-9]*\\):.*/\\1/p' plot.gp >>\"$CAPTURE.log\"\n"
                             "printf 'stand-in picture\\n' >plot.png\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// The same packages as text files and as an HDF5 file: gnuplot gets the same
// script and data for each, and, where gnuplot is installed, draws the same
// PNG, byte for byte. Package 01 was rejected (--keep-going): package 02 is
// the file's second row.
TEST(plot_hdf5, draws_the_same_picture_as_from_the_text_files) {
    temp_dir work, tmp;
    const std::string text_dir = work / "text";
    std::filesystem::create_directory(text_dir);
    const std::string h5 = work / "run-20261215T174012Z.h5";
    ASSERT_TRUE(written_run::write_both_ways(text_dir, h5, 3, {1}));

    const std::string gnuplot = write_capturing_gnuplot(work);
    for (const std::string source : {"text", "hdf5"}) {
        const run_result r = run_plot({"2", "--data", source == "text" ? text_dir : h5, "-o", source + ".png"},
                                      work.path(),
                                      {"UIACQ_GNUPLOT=" + gnuplot, "CAPTURE=" + (work / source), "TMPDIR=" + tmp.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, source + ".png\n");
    }
    for (const std::string name : {"plot.gp", "u.dat", "i.dat"}) {
        SCOPED_TRACE(name);
        const std::string from_text = test_support::read_file(work / "text/" + name);
        EXPECT_FALSE(from_text.empty());
        EXPECT_EQ(test_support::read_file(work / "hdf5/" + name), from_text);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

    if (!gnuplot_on_path()) GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
    for (const std::string source : {"text", "hdf5"}) {
        const run_result r =
            run_plot({"2", "--data", source == "text" ? text_dir : h5, "-o", source + ".png"}, work.path());
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(is_png(work / "hdf5.png"));
    EXPECT_TRUE(test_support::read_file(work / "hdf5.png") == test_support::read_file(work / "text.png"));
}

TEST(plot_hdf5, names_what_it_cant_draw_from) {
    struct bad_case {
        std::vector<std::string> args;
        const char *message;
    };
    temp_dir work;
    std::filesystem::create_directory(work / "text");
    ASSERT_TRUE(written_run::write_both_ways(work / "text", work / "run.h5", 2));
    std::filesystem::create_directory(work / "text-rejected");
    ASSERT_TRUE(written_run::write_both_ways(work / "text-rejected", work / "rejected.h5", 3, {1}));
    test_support::write_file(work / "text.h5", "1 \n");
    const std::vector<bad_case> cases = {
        {{"2", "--data", "run.h5"}, "run.h5: no package 02: the file holds 2 whole packages"},
        {{"1", "--data", "rejected.h5"}, "rejected.h5: no package 01: the file holds 2 whole packages"},
        {{"0", "--data", "missing.h5"}, "missing.h5: no such file"},
        {{"--follow", "--data", "missing.h5"}, "missing.h5: no such file"},
        {{"0", "--data", "text.h5"}, "text.h5: can't open it as an HDF5 file"},
        {{"--follow", "--data", "text.h5"}, "text.h5: can't open it as an HDF5 file"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        const run_result r = run_plot(c.args, work.path(), {"UIACQ_GNUPLOT=/bin/true"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(std::string("uiacq-plot: ") + c.message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// While the writer has the file open and adds packages, as uiacq does.
TEST(plot_hdf5, follow_draws_the_newest_whole_package_of_a_file_being_written) {
    temp_dir work, tmp, output_dir;
    std::filesystem::create_directory(work / "text");
    const std::string h5 = work / "run.h5";
    std::unique_ptr<hdf5_output> writer = written_run::write_both_ways(work / "text", h5, 1);
    ASSERT_TRUE(writer);
    const std::string capture = work / "capture";
    test_support::child_process child =
        start_plot({"--follow", "--data", h5, "-o", "live.png"}, work.path(),
                   {"UIACQ_GNUPLOT=" + write_capturing_gnuplot(work), "CAPTURE=" + capture, "TMPDIR=" + tmp.path()},
                   output_dir.path());
    const auto announced = [&](const std::string &last) {
        return test_support::eventually(
            [&] {
                const std::vector<std::string> lines = test_support::split_lines(child.out());
                return !lines.empty() && lines.back() == "live.png: package " + last;
            },
            test_support::PATIENCE, std::chrono::milliseconds(20));
    };
    ASSERT_TRUE(announced("00")) << child.err();
    ASSERT_TRUE(written_run::add_package(*writer, 1));
    ASSERT_TRUE(announced("01")) << child.err();
    // Package 02 rejected (no row), then two at once: the newer one is drawn
    // and named by its number, not its row; the one between may be skipped.
    ASSERT_TRUE(written_run::add_package(*writer, 2, true));
    ASSERT_TRUE(written_run::add_package(*writer, 3));
    ASSERT_TRUE(written_run::add_package(*writer, 4));
    ASSERT_TRUE(announced("04")) << child.err();
    EXPECT_GT(test_support::read_file(capture + "/u.dat").size(), 2400u);

    kill(child.pid, SIGTERM);
    ASSERT_TRUE(child.wait(std::chrono::seconds(10)));
    EXPECT_EQ(child.term_signal, SIGTERM) << child.err();
    EXPECT_EQ(child.err(), "");
    const std::vector<std::string> drawn = test_support::split_lines(test_support::read_file(capture + ".log"));
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_EQ(drawn.front(), "00");
    EXPECT_EQ(drawn.back(), "04");
    EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end()));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    EXPECT_EQ(test_support::read_file(work / "live.png"), "stand-in picture\n");
}

}  // namespace
