// uiacq-plot --follow: packages written as uiacq writes them, and a live run
// of uiacq fed by the device emulator. A gnuplot of the test's own logs what
// each picture was drawn from, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "plot_fixture.h"
#include "test_support.h"

using namespace plot_fixture;
using test_support::temp_dir;

namespace {

constexpr std::chrono::milliseconds LOOK_INTERVAL{20};

std::string two_digits(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// Writes package nn as uiacq does: both direct files created empty, the old
// files written, then the direct i and the direct u file.
void write_like_uiacq(const std::string &data, const std::string &nn, long first) {
    const std::string direct = package_lines(true, LINES, "\n", first);
    const std::string old = package_lines(false, LINES, "\n", first);
    const std::string stem = data + "/";
    for (const std::string channel : {"u", "i"}) test_support::write_file(stem + channel + nn + ".txt", "");
    for (const std::string channel : {"u", "i"}) test_support::write_file(stem + channel + nn + "_old.txt", old);
    for (const std::string channel : {"i", "u"}) test_support::write_file(stem + channel + nn + ".txt", direct);
}

// A gnuplot that writes one line per picture into log: the times it started
// and ended, the package named by plot.gp, the frames of u.dat and of i.dat
// that hold both decodings, and the first direct sample of u. With draw_for
// real it then runs the real gnuplot; else it writes a stand-in picture, and
// with SLOW set in its environment it leaves its pid in log.drawing instead
// of ending (the picture under way).
std::string write_logging_gnuplot(const temp_dir &work, const std::string &log, bool draw_for_real) {
    std::string script = "#!/bin/sh\n"
                         "start=$(date +%s.%N)\n"
                         "package=$(sed -n 's/.*uiacq package \\([0-9]*\\):.*/\\1/p' plot.gp)\n"
                         "u=$(awk 'NF == 2' u.dat | wc -l)\n"
                         "i=$(awk 'NF == 2' i.dat | wc -l)\n"
                         "first=$(awk 'NR == 1 { print $1 }' u.dat)\n";
    if (!draw_for_real) {
        script += "printf 'stand-in picture\\n' >plot.png\n";
        script += "if [ -n \"${SLOW:-}\" ]; then echo $$ >'" + log + ".drawing'; exec sleep 60; fi\n";
    }
    script += "echo \"$start $(date +%s.%N) $package $u $i $first\" >>'" + log + "'\n";
    if (draw_for_real) script += "exec gnuplot \"$@\"\n";
    std::string path = work / "logging-gnuplot";
    test_support::write_file(path, script);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

struct picture {
    double start = 0;
    double end = 0;
    std::string package;
    int u_frames = 0;
    int i_frames = 0;
    long first_sample = 0;
};

std::vector<picture> read_log(const std::string &log) {
    std::vector<picture> pictures;
    if (!test_support::file_exists(log)) return pictures;
    for (const std::string &line : test_support::split_lines(test_support::read_file(log))) {
        std::istringstream in(line);
        picture p;
        in >> p.start >> p.end >> p.package >> p.u_frames >> p.i_frames >> p.first_sample;
        pictures.push_back(p);
    }
    return pictures;
}

// The packages named by the lines "OUTPUT: package NN" of out.
std::vector<std::string> announced(const std::string &out, const std::string &output) {
    std::vector<std::string> packages;
    const std::string prefix = output + ": package ";
    for (const std::string &line : test_support::split_lines(out))
        packages.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size())
                                                      : "unexpected line: " + line);
    return packages;
}

// The files of dir whose names start with a dot: the temporary pictures.
std::vector<std::string> hidden_files(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') names.push_back(name);
    }
    return names;
}

// What the follower had to look at: each file of dir with its size and
// modification time (seconds.nanoseconds), by name.
[[maybe_unused]] std::string listing(const std::string &dir) {  // used where the emulator is built
    std::vector<std::string> lines;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        struct stat st {};
        if (stat(entry.path().c_str(), &st) != 0) continue;
        char line[512];
        std::snprintf(line, sizeof line, "%s %lld %lld.%09ld", entry.path().filename().c_str(),
                      static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec);
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// uiacq-plot --follow as a child process, in a session of its own; whatever
// is still running of it when the test ends is killed, with its children.
struct follower {
    test_support::child_process child;
    std::string output;
    ~follower() {
        if (child.pid > 0) kill(-child.pid, SIGKILL);
    }
    std::vector<std::string> packages() const { return announced(child.out(), output); }
    bool wait_for_pictures(std::size_t count) const {
        return test_support::eventually([&] { return packages().size() >= count; }, test_support::PATIENCE,
                                        LOOK_INTERVAL);
    }
    bool wait_for_package(const std::string &nn) const {
        return test_support::eventually(
            [&] {
                const std::vector<std::string> p = packages();
                return !p.empty() && p.back() == nn;
            },
            test_support::PATIENCE, LOOK_INTERVAL);
    }
    // Ends it with sig, sent to its process group as Ctrl+C in a terminal
    // does, or to the script alone; true when the signal ended it.
    ::testing::AssertionResult end_with(int sig, bool to_group) {
        kill(to_group ? -child.pid : child.pid, sig);
        if (!child.wait(std::chrono::seconds(10))) return ::testing::AssertionFailure() << "still running";
        if (child.term_signal != sig)
            return ::testing::AssertionFailure() << "ended with status " << child.exit_status << ", signal "
                                                 << child.term_signal << "; stderr: " << child.err();
        return ::testing::AssertionSuccess();
    }
};

follower start_follower(const std::vector<std::string> &args, const std::string &cwd,
                        const std::vector<std::string> &env, const std::string &output,
                        const temp_dir &output_dir) {
    std::vector<std::string> argv{"--follow"};
    argv.insert(argv.end(), args.begin(), args.end());
    return follower{start_plot(argv, cwd, env, output_dir.path()), output};
}

TEST(plot_follow, draws_each_newer_whole_package_and_never_a_part_of_one) {
    temp_dir work, tmp, output_dir;
    const std::string data = work / "data";
    std::filesystem::create_directory(data);
    const std::string log = work / "pictures.log";
    const std::string gnuplot = write_logging_gnuplot(work, log, false);
    const std::string output = work / "live.png";
    write_like_uiacq(data, "00", 1000);
    const std::vector<std::string> env{"UIACQ_GNUPLOT=" + gnuplot, "TMPDIR=" + tmp.path()};
    follower f = start_follower({"-o", output}, work.path(), env, output, output_dir);
    ASSERT_TRUE(f.wait_for_pictures(1)) << f.child.err();

    // Package 01 as uiacq leaves it on the way: its old files whole and its
    // direct files empty; then the direct i file whole and the direct u file
    // half written, ending inside a line. Each state lasts for more than a
    // picture's pause, and none may be drawn.
    for (const std::string channel : {"u", "i"}) test_support::write_file(data + "/" + channel + "01.txt", "");
    for (const std::string channel : {"u", "i"})
        test_support::write_file(data + "/" + channel + "01_old.txt", package_lines(false, LINES, "\n", 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    test_support::write_file(data + "/i01.txt", package_lines(true, LINES, "\n", 2000));
    test_support::write_file(data + "/u01.txt", package_lines(true, LINES / 2, "\n", 2000) + "1234");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    test_support::write_file(data + "/u01.txt", package_lines(true, LINES, "\n", 2000));
    ASSERT_TRUE(f.wait_for_pictures(2)) << f.child.err();

    // A new run in the same folder starts again at 00: its 00 is drawn, not
    // the earlier run's 01, which comes again only from the new run.
    write_like_uiacq(data, "00", 3000);
    ASSERT_TRUE(f.wait_for_pictures(3)) << f.child.err();
    write_like_uiacq(data, "01", 4000);
    ASSERT_TRUE(f.wait_for_pictures(4)) << f.child.err();

    // The run goes on when its first package is moved away.
    for (const char *name : {"u00.txt", "i00.txt", "u00_old.txt", "i00_old.txt"})
        std::filesystem::remove(data + "/" + name);
    write_like_uiacq(data, "02", 5000);
    ASSERT_TRUE(f.wait_for_pictures(5)) << f.child.err();

    EXPECT_TRUE(f.end_with(SIGTERM, false));
    EXPECT_EQ(f.packages(), (std::vector<std::string>{"00", "01", "00", "01", "02"}));
    const std::vector<picture> pictures = read_log(log);
    ASSERT_EQ(pictures.size(), 5u);
    const long first_samples[] = {1003, 2003, 3003, 4003, 5003};
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        EXPECT_EQ(pictures[k].package, f.packages()[k]);
        EXPECT_EQ(pictures[k].u_frames, LINES);
        EXPECT_EQ(pictures[k].i_frames, LINES);
        EXPECT_EQ(pictures[k].first_sample, first_samples[k]);
    }
    EXPECT_EQ(test_support::read_file(output), "stand-in picture\n");
    EXPECT_TRUE(hidden_files(work.path()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// The pause is measured from the end of one picture to the start of the next,
// both as the stand-in gnuplot saw them, so the bound holds however slow the
// machine is.
// The run's end, as run.json in the data directory tells it: the newest
// package drawn once more, saying so, then nothing more until a package
// comes; the time of each picture in its title.
TEST(plot_follow, says_once_when_the_run_has_ended) {
    temp_dir work, tmp, output_dir;
    const std::string data = work / "data";
    std::filesystem::create_directory(data);
    // A gnuplot that keeps each picture's plot.gp as scripts/N.
    const std::string gnuplot = work / "keeping-gnuplot";
    test_support::write_file(gnuplot, "#!/bin/sh\n"
                                      "n=$(ls \"$SCRIPTS\" | wc -l)\n"
                                      "cp plot.gp \"$SCRIPTS/$n\"\n"
                                      "printf 'stand-in picture\\n' >plot.png\n");
    std::filesystem::permissions(gnuplot, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(work / "scripts");
    const std::string output = work / "live.png";
    const std::vector<std::string> env{"UIACQ_GNUPLOT=" + gnuplot, "SCRIPTS=" + (work / "scripts"),
                                       "TMPDIR=" + tmp.path()};
    write_like_uiacq(data, "00", 1000);
    test_support::write_file(data + "/index.csv", "package,start_utc,stop_utc,bytes,skipped,status\n"
                                                  "0,2026-12-19T16:03:12.123456Z,2026-12-19T16:03:12.376098Z,24002,0,"
                                                  "written\n");
    // run.json as a run leaves it while it goes on.
    test_support::write_file(data + "/run.json", "{\n  \"program\": \"uiacq\",\n  \"clock\": {}\n}\n");
    follower f = start_follower({"-o", output}, work.path(), env, output, output_dir);
    ASSERT_TRUE(f.wait_for_pictures(1)) << f.child.err();
    test_support::write_file(data + "/run.json", "{\n  \"program\": \"uiacq\",\n"
                                                 "  \"ended_utc\": \"2026-12-19T16:05:00.250000Z\",\n"
                                                 "  \"end\": \"signal\"\n}\n");
    ASSERT_TRUE(f.wait_for_package("00 (the run ended)")) << f.child.out() << f.child.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // more than a picture's pause
    EXPECT_TRUE(f.end_with(SIGTERM, false));
    EXPECT_EQ(f.packages(), (std::vector<std::string>{"00", "00 (the run ended)"}));
    const std::regex title(R"re(set multiplot title "uiacq package 00: 2026-12-19T16:03:12\.123456Z, direct and old )re"
                           R"re(decoding; drawn \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ(.*)" font)re");
    std::smatch m;
    const std::string first = test_support::read_file(work / "scripts/0");
    ASSERT_TRUE(std::regex_search(first, m, title)) << first;
    EXPECT_EQ(m[1], "");
    const std::string last = test_support::read_file(work / "scripts/1");
    ASSERT_TRUE(std::regex_search(last, m, title)) << last;
    EXPECT_EQ(m[1], "; the run ended 2026-12-19T16:05:00.250000Z");
    EXPECT_FALSE(test_support::file_exists(work / "scripts/2"));
}

TEST(plot_follow, draws_at_most_once_a_second_skipping_to_the_newest) {
    temp_dir work, tmp, output_dir;
    const std::string data = work / "data";
    std::filesystem::create_directory(data);
    const std::string log = work / "pictures.log";
    const std::string gnuplot = write_logging_gnuplot(work, log, false);
    const std::string output = work / "live.png";
    const std::vector<std::string> env{"UIACQ_GNUPLOT=" + gnuplot, "TMPDIR=" + tmp.path()};
    follower f = start_follower({"-o", output}, work.path(), env, output, output_dir);

    // Package 00 drawn, then a package every 50 ms for three seconds.
    constexpr int PACKAGES = 60;
    write_like_uiacq(data, "00", 0);
    ASSERT_TRUE(f.wait_for_pictures(1)) << f.child.err();
    for (int n = 1; n < PACKAGES; ++n) {
        write_like_uiacq(data, two_digits(n), 10000L * n);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(f.wait_for_package(two_digits(PACKAGES - 1))) << f.child.out() << f.child.err();
    EXPECT_TRUE(f.end_with(SIGINT, true));

    const std::vector<picture> pictures = read_log(log);
    ASSERT_EQ(pictures.size(), f.packages().size());
    EXPECT_GE(pictures.size(), 2u);
    EXPECT_LT(pictures.size(), static_cast<std::size_t>(PACKAGES));
    for (std::size_t k = 1; k < pictures.size(); ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        EXPECT_GE(pictures[k].start - pictures[k - 1].end, 1.0);
        EXPECT_GT(std::stoi(pictures[k].package), std::stoi(pictures[k - 1].package));
        EXPECT_EQ(pictures[k].u_frames, LINES);
        EXPECT_EQ(pictures[k].i_frames, LINES);
    }
    EXPECT_TRUE(hidden_files(work.path()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// Ctrl+C (SIGINT to the whole process group) or SIGTERM to the script, while
// gnuplot is drawing into the temporary picture beside the output.
TEST(plot_follow, a_signal_ends_it_at_once_leaving_no_temporary_file) {
    struct signal_case {
        const char *name;
        int sig;
        bool to_group;
    };
    const signal_case cases[] = {{"Ctrl+C", SIGINT, true}, {"SIGTERM", SIGTERM, false}};
    for (const signal_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir work, tmp, output_dir;
        const std::string log = work / "pictures.log";
        const std::string gnuplot = write_logging_gnuplot(work, log, false);
        write_package(work / "data", "00", "\n");
        follower f = start_follower({"-o", "live.png"}, work.path(),
                                    {"UIACQ_GNUPLOT=" + gnuplot, "TMPDIR=" + tmp.path(), "SLOW=1"}, "live.png",
                                    output_dir);
        // The pid's whole line, not just the file being there.
        const auto pid_written = [&] {
            return test_support::file_exists(log + ".drawing") &&
                   test_support::read_file(log + ".drawing").ends_with('\n');
        };
        ASSERT_TRUE(test_support::eventually(pid_written, test_support::PATIENCE, LOOK_INTERVAL))
            << f.child.err();
        const pid_t gnuplot_pid = std::stoi(test_support::read_file(log + ".drawing"));
        const std::vector<std::string> drawing = hidden_files(work.path());
        ASSERT_EQ(drawing.size(), 1u);
        EXPECT_EQ(drawing[0].rfind(".live.png.", 0), 0u) << drawing[0];

        const auto sent = std::chrono::steady_clock::now();
        EXPECT_TRUE(f.end_with(c.sig, c.to_group));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
        EXPECT_TRUE(hidden_files(work.path()).empty());
        EXPECT_FALSE(test_support::file_exists(work / "live.png"));
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
        EXPECT_TRUE(test_support::eventually([&] { return kill(gnuplot_pid, 0) != 0 && errno == ESRCH; },
                                             std::chrono::seconds(5), LOOK_INTERVAL))
            << "the stand-in gnuplot still runs";
    }
}

TEST(plot_follow, window_says_what_it_lacks) {
    struct window_case {
        const char *name;
        std::vector<std::string> env;
        const char *message;
    };
    std::vector<window_case> cases = {
        {"no display", {"DISPLAY", "WAYLAND_DISPLAY", "UIACQ_GNUPLOT=/bin/true"}, "--window needs a display"},
    };
    // Debian's gnuplot without the window terminals.
    if (access("/usr/bin/gnuplot-nox", X_OK) == 0)
        cases.push_back({"gnuplot without qt and x11",
                         {"DISPLAY=:99", "UIACQ_GNUPLOT=/usr/bin/gnuplot-nox"},
                         "--window needs gnuplot's qt or x11 terminal"});
    for (const window_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir work, tmp;
        std::filesystem::create_directory(work / "data");
        std::vector<std::string> env = c.env;
        env.push_back("TMPDIR=" + tmp.path());
        const run_result r = run_plot({"--follow", "--window"}, work.path(), env);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    }
}

#ifdef UIACQ_EMULATE_BINARY
// The device emulator feeds uiacq a package about every second and a half;
// the pictures follow them while the run goes on, up to its last whole
// package, each drawn from all of a package.
TEST(plot_follow, follows_a_live_run_of_uiacq) {
    if (!gnuplot_on_path()) GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
    temp_dir work, tmp, output_dir;
    std::filesystem::create_directory(work / "data");
    const std::string log = work / "pictures.log";
    const std::string gnuplot = write_logging_gnuplot(work, log, true);
    follower f = start_follower({}, work.path(), {"UIACQ_GNUPLOT=" + gnuplot, "TMPDIR=" + tmp.path()},
                                "./package-latest.png", output_dir);

    test_support::child_process run = test_support::spawn(
        {UIACQ_EMULATE_BINARY, "--packages", "6", "--burst", "1", "--pause", "1200", "--end", "--run", "--",
         UIACQ_BINARY},
        work.path(), {}, output_dir.path());
    ASSERT_TRUE(run.wait(std::chrono::seconds(120)));
    ASSERT_EQ(run.exit_status, 0) << run.err();
    EXPECT_FALSE(f.packages().empty()) << "no picture while uiacq ran";
    // Package 06 is the short one that ended the run: 05 is the last.
    ASSERT_TRUE(f.wait_for_package("05")) << f.child.out() << f.child.err() << listing(work / "data") << run.err();
    EXPECT_TRUE(f.end_with(SIGTERM, false));

    const std::vector<std::string> packages = f.packages();
    EXPECT_GE(packages.size(), 2u);
    EXPECT_TRUE(std::is_sorted(packages.begin(), packages.end()) &&
                std::adjacent_find(packages.begin(), packages.end()) == packages.end())
        << ::testing::PrintToString(packages);
    const std::vector<picture> pictures = read_log(log);
    ASSERT_EQ(pictures.size(), packages.size());
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        EXPECT_EQ(pictures[k].package, packages[k]);
        EXPECT_EQ(pictures[k].u_frames, LINES);
        EXPECT_EQ(pictures[k].i_frames, LINES);
    }
    EXPECT_TRUE(is_png(work / "package-latest.png"));
    EXPECT_TRUE(hidden_files(work.path()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}
#endif

}  // namespace
