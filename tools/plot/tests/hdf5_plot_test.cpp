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

// A gnuplot that keeps what it was given to draw, plot.gp and the *.dat,
// in the folder $CAPTURE, notes the package in $CAPTURE.log, and writes a
// stand-in picture.
std::string write_capturing_gnuplot(const temp_dir &work) {
    std::string path = work / "capturing-gnuplot";
    test_support::write_file(path,
                             "#!/bin/sh\n"
                             "mkdir -p \"$CAPTURE\" && cp plot.gp *.dat \"$CAPTURE/\"\n"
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
    // The package's start in UTC from the index (the file's start_ns), and
    // time on the x axis: frame k at k/9500 s.
    const std::string script = test_support::read_file(work / "text/plot.gp");
    EXPECT_NE(script.find("\"uiacq package 02: 2026-12-15T19:49:16.516545Z, direct and old decoding\""),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("frame_ms = 1000.0 / 9500\nset xrange [0:2399 * frame_ms]"), std::string::npos) << script;
    EXPECT_NE(script.find("using ($0 * frame_ms):1 "), std::string::npos) << script;
    const run_result part = run_plot({"2", "--data", h5, "--range", "10:20.5", "-o", "part.png"}, work.path(),
                                     {"UIACQ_GNUPLOT=" + gnuplot, "CAPTURE=" + (work / "range")});
    EXPECT_EQ(part.status, 0) << part.err;
    EXPECT_NE(test_support::read_file(work / "range/plot.gp").find("set xrange [10:20.5]"), std::string::npos);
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
    EXPECT_NE(test_support::read_file(capture + "/plot.gp").find("uiacq package 04: 2026-12-15T19:49:17.021829Z, "
                                                                 "direct and old decoding; drawn 20"),
              std::string::npos)
        << test_support::read_file(capture + "/plot.gp");
    // The run ends (run.json beside the file says so): the newest package
    // once more, saying so, and then nothing until there is more.
    test_support::write_file(work / "run.json", "{\n  \"program\": \"uiacq\",\n"
                                                "  \"ended_utc\": \"2026-12-15T19:49:20.000000Z\",\n"
                                                "  \"end\": \"as asked\"\n}\n");
    ASSERT_TRUE(announced("04 (the run ended)")) << child.err();
    EXPECT_NE(test_support::read_file(capture + "/plot.gp").find("; the run ended 2026-12-15T19:49:20.000000Z\""),
              std::string::npos)
        << test_support::read_file(capture + "/plot.gp");

    kill(child.pid, SIGTERM);
    ASSERT_TRUE(child.wait(std::chrono::seconds(10)));
    EXPECT_EQ(child.term_signal, SIGTERM) << child.err();
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(test_support::split_lines(child.out()).back(), "live.png: package 04 (the run ended)");
    const std::vector<std::string> drawn = test_support::split_lines(test_support::read_file(capture + ".log"));
    ASSERT_GE(drawn.size(), 4u);
    EXPECT_EQ(drawn.front(), "00");
    EXPECT_EQ(drawn.back(), "04");
    EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end()));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    EXPECT_EQ(test_support::read_file(work / "live.png"), "stand-in picture\n");
}

// Writes the parts of a run with h5py, as a split run leaves them: part 0
// with packages 0-5, part 1 with 7-11 (6 rejected) and two seconds without a
// package after 9. Package j's samples reach -(1000 + 100 j) and 1000 + 100 j
// in u, twice that in i.
bool write_parts(const std::string &folder) {
    const std::string script = R"(import sys, h5py, numpy as np
t0 = 1797364156011261622
times = {j: t0 + j * 252650000 + (2000000000 if j >= 10 else 0) for j in range(12)}
for k, numbers in enumerate(([0, 1, 2, 3, 4, 5], [7, 8, 9, 10, 11])):
    with h5py.File("%s/run-20261215T194916Z-%04d.h5" % (sys.argv[1], k), "w") as f:
        f.attrs["part"] = k
        wave = np.sin(np.arange(2400) * 2 * np.pi / 600)
        for name, scale in (("u", 1), ("i", 2), ("u_old", 1), ("i_old", 2)):
            f.create_dataset(name, data=np.array([np.round(wave * (1000 + 100 * j) * scale) for j in numbers],
                                                 dtype=np.int32))
        f.create_dataset("package", data=np.array(numbers, dtype=np.int32))
        f.create_dataset("start_ns", data=np.array([times[j] for j in numbers], dtype=np.int64))
)";
    std::filesystem::create_directories(folder);
    temp_dir output;
    test_support::child_process python =
        test_support::spawn({"/usr/bin/python3", "-c", script, folder}, folder, {}, output.path());
    return python.wait(std::chrono::seconds(60)) && python.exit_status == 0;
}

// The whole run from a folder of its parts (or one file): each package's
// envelope at its time since the run's first, the rejected package and the
// gap marked, and --range keeping what lies between.
TEST(plot_hdf5, run_draws_every_package_of_every_part_with_rejected_ones_and_gaps_marked) {
    temp_dir work;
    ASSERT_TRUE(write_parts(work / "parts"));
    const std::string gnuplot = write_capturing_gnuplot(work);
    const run_result r =
        run_plot({"--run", "--data", "parts"}, work.path(), {"UIACQ_GNUPLOT=" + gnuplot, "CAPTURE=" + (work / "all")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "./run.png\n");
    EXPECT_EQ(test_support::read_file(work / "all/run.dat"), "0.000 -1000 1000 -2000 2000\n"
                                                             "252.650 -1100 1100 -2200 2200\n"
                                                             "505.300 -1200 1200 -2400 2400\n"
                                                             "757.950 -1300 1300 -2600 2600\n"
                                                             "1010.600 -1400 1400 -2800 2800\n"
                                                             "1263.250 -1500 1500 -3000 3000\n"
                                                             "1768.550 -1700 1700 -3400 3400\n"
                                                             "2021.200 -1800 1800 -3600 3600\n"
                                                             "2273.850 -1900 1900 -3800 3800\n"
                                                             "\n"
                                                             "4526.500 -2000 2000 -4000 4000\n"
                                                             "4779.150 -2100 2100 -4200 4200\n");
    EXPECT_EQ(test_support::read_file(work / "all/rejected.dat"), "1515.900\n");
    EXPECT_EQ(test_support::read_file(work / "all/gaps.dat"), "2526.503 4526.500\n");
    EXPECT_NE(test_support::read_file(work / "all/plot.gp")
                  .find("\"uiacq run from 2026-12-15T19:49:16.011261Z, 2 files: 11 packages, 1 rejected, 1 gap\""),
              std::string::npos)
        << test_support::read_file(work / "all/plot.gp");

    // One part alone, and a range of it.
    const run_result one =
        run_plot({"--run", "--data", "parts/run-20261215T194916Z-0001.h5", "--range", "250:600", "-o", "one.png"},
                 work.path(), {"UIACQ_GNUPLOT=" + gnuplot, "CAPTURE=" + (work / "one")});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(test_support::read_file(work / "one/run.dat"), "252.650 -1800 1800 -3600 3600\n"
                                                             "505.300 -1900 1900 -3800 3800\n");
    EXPECT_EQ(test_support::read_file(work / "one/rejected.dat"), "# none\n");
    EXPECT_NE(test_support::read_file(work / "one/plot.gp").find("set xrange [250:600]"), std::string::npos);

    std::filesystem::create_directory(work / "empty");
    const run_result none = run_plot({"--run", "--data", "empty"}, work.path(), {"UIACQ_GNUPLOT=" + gnuplot});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "uiacq-plot: empty: no HDF5 file (*.h5) in the folder\n");

    if (!gnuplot_on_path()) GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
    const run_result drawn = run_plot({"--run", "--data", "parts", "-o", "whole.png"}, work.path());
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(is_png(work / "whole.png"));
}

}  // namespace
