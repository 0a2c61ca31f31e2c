// The uiacq-plot script, run on a small data directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_support.h"

using test_support::temp_dir;

namespace {

constexpr int LINES = 2400;

bool gnuplot_on_path() {
    const char *path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && access((dir + "/gnuplot").c_str(), X_OK) == 0) return true;
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

// The four files of package number, in the formats uiacq writes them; the old
// decoding rounded, as it is above 2^24.
void write_package(const std::string &dir, const std::string &nn, const std::string &line_end) {
    std::filesystem::create_directories(dir);
    std::string direct, old;
    for (int k = 0; k < LINES; ++k) {
        const long sample = 20000000L + 1000L * k + 3;
        direct += std::to_string(sample) + " " + line_end;
        old += std::to_string(sample & ~7L) + line_end;
    }
    for (const std::string channel : {"u", "i"}) {
        test_support::write_file(dir + "/" + channel + nn + ".txt", direct);
        test_support::write_file(dir + "/" + channel + nn + "_old.txt", old);
    }
}

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

run_result run_plot(const std::vector<std::string> &args, const std::string &cwd,
                    const std::vector<std::string> &env = {}) {
    static temp_dir output_dir;
    std::vector<std::string> argv{UIACQ_PLOT_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::child_process child = test_support::spawn(argv, cwd, env, output_dir.path());
    run_result result;
    if (!child.wait(std::chrono::seconds(120))) return result;
    result.status = child.exit_status;
    result.out = child.out();
    result.err = child.err();
    return result;
}

bool is_png(const std::string &path) {
    if (!test_support::file_exists(path)) return false;
    const std::string content = test_support::read_file(path);
    return content.size() > 1000 && content.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

TEST(plot_program, draws_a_package_whatever_the_paths_hold) {
    if (!gnuplot_on_path()) GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
    temp_dir work;
    // Quotes, blanks and gnuplot's own special characters in every path.
    const std::string data = work / "data dir 'q' \"dq\" $HOME `x` ;#";
    write_package(data, "07", "\r\n");
    const std::string output = work / "out 'put' \"x\".png";

    const run_result r = run_plot({"7", "--data", data, "-o", output}, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_png(output));
    EXPECT_EQ(r.out, output + "\n");

    // Defaults: ./data and ./package-NN.png in the working directory.
    write_package(work / "data", "100", "\n");
    const run_result defaults = run_plot({"100"}, work.path());
    EXPECT_EQ(defaults.status, 0) << defaults.err;
    EXPECT_TRUE(is_png(work / "package-100.png"));
}

TEST(plot_program, says_how_to_install_gnuplot_when_it_is_missing) {
    temp_dir work;
    write_package(work / "data", "00", "\n");
    const run_result r = run_plot({"0"}, work.path(), {"UIACQ_GNUPLOT=/nonexistent/gnuplot"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("apt-get install gnuplot-nox"), std::string::npos) << r.err;
    EXPECT_FALSE(test_support::file_exists(work / "package-00.png"));
}

TEST(plot_program, refuses_bad_command_lines_and_missing_files) {
    struct bad_case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    const std::vector<bad_case> cases = {
        {{}, 2, "which package?"},
        {{"x7"}, 2, "not a package number: x7"},
        {{"7", "8"}, 2, "one package number only"},
        {{"7", "--colour"}, 2, "unknown option --colour"},
        {{"7", "--data"}, 2, "--data needs a directory"},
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
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
        // A gnuplot that draws nothing: these runs must stop before drawing.
        const run_result r = run_plot(c.args, work.path(), {"UIACQ_GNUPLOT=/bin/true"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const run_result help = run_plot({"--help"}, work.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: uiacq-plot NN"), std::string::npos);
}

}  // namespace
