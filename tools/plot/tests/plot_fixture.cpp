/*
 * Makes the input for the uiacq-plot tests and runs the script on it. write_package fills four
 * text files from two strings built by package_lines, so both channels hold the same samples.
 * run_plot starts the script through start_plot, waits for its end and copies status and output
 * into a run_result; a test that must act while the script runs calls start_plot itself.
 * gnuplot_on_path and is_png let tests skip or check real drawing.
 */
#include "plot_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace plot_fixture {

bool gnuplot_on_path() {
    const char *path = std::getenv("PATH");
    std::string rest = path ? path : "";
    // Takes one entry off the front per turn: "/usr/bin:/bin" gives "/usr/bin", then "/bin".
    // Without a further colon the rest becomes empty, which ends the loop.
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && access((dir + "/gnuplot").c_str(), X_OK) == 0) return true;
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

std::string package_lines(bool direct, int count, const std::string &line_end, long first) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        const long sample = first + 1000L * k + 3;
        text += direct ? std::to_string(sample) + " " + line_end : std::to_string(sample & ~7L) + line_end;
    }
    return text;
}

void write_package(const std::string &dir, const std::string &nn, const std::string &line_end, long first) {
    std::filesystem::create_directories(dir);
    const std::string direct = package_lines(true, LINES, line_end, first);
    const std::string old = package_lines(false, LINES, line_end, first);
    for (const std::string channel : {"u", "i"}) {
        test_support::write_file(dir + "/" + channel + nn + ".txt", direct);
        test_support::write_file(dir + "/" + channel + nn + "_old.txt", old);
    }
}

test_support::child_process start_plot(const std::vector<std::string> &args, const std::string &cwd,
                                       const std::vector<std::string> &env,
                                       const std::string &output_dir) {
    std::vector<std::string> argv{UIACQ_PLOT_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::spawn(argv, cwd, env, output_dir);
}

run_result run_plot(const std::vector<std::string> &args, const std::string &cwd,
                    const std::vector<std::string> &env) {
    // Shared by all calls in the process, so runs must not overlap.
    static test_support::temp_dir output_dir;
    test_support::child_process child = start_plot(args, cwd, env, output_dir.path());
    run_result result;
    // After a timeout the status stays -1 and both texts stay empty.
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

}  // namespace plot_fixture
