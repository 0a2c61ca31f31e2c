// Small data directories for the uiacq-compare tests, written the way uiacq
// writes its output files, and the program run on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoding/frame_layout.h"
#include "test_support.h"

namespace compare_fixture {

typedef std::vector<std::int32_t> samples;

// SAMPLE_COUNT samples of both signs that every decoding keeps exactly.
inline samples plain_samples(std::int32_t offset = 0) {
    samples values(SAMPLE_COUNT);
    for (int k = 0; k < SAMPLE_COUNT; ++k) values[k] = (k - SAMPLE_COUNT / 2) * 128 + offset;
    return values;
}

// A file's text: each value as "%d " (direct) or "%d" (old), then line_end.
inline std::string file_text(const samples &values, bool direct, const std::string &line_end = "\n") {
    std::string text;
    for (const std::int32_t v : values) text += std::to_string(v) + (direct ? " " : "") + line_end;
    return text;
}

// Writes the direct and the old file of one channel ("u" or "i") of number
// (formatted as "%02d") into dir.
inline void write_pair(const std::string &dir, int number, const std::string &channel,
                       const samples &direct, const samples &old, const std::string &line_end = "\n") {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", number);
    test_support::write_file(dir + "/" + channel + digits + ".txt", file_text(direct, true, line_end));
    test_support::write_file(dir + "/" + channel + digits + "_old.txt", file_text(old, false, line_end));
}

// Both channels of number, the decodings agreeing.
inline void write_equal_package(const std::string &dir, int number) {
    write_pair(dir, number, "u", plain_samples(number), plain_samples(number));
    write_pair(dir, number, "i", plain_samples(-number), plain_samples(-number));
}

const std::string CSV_HEADER = "package,channel,lines,differing,first_differing_line,max_abs_difference\n";

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs program with args in cwd to its end (at most a minute).
inline run_result run_program(const std::string &program, const std::vector<std::string> &args,
                              const std::string &cwd = "/") {
    static test_support::temp_dir output_dir;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::child_process child = test_support::spawn(argv, cwd, {}, output_dir.path());
    run_result result;
    if (!child.wait(std::chrono::seconds(60))) return result;
    result.status = child.exit_status;
    result.out = child.out();
    result.err = child.err();
    return result;
}

// Runs uiacq-compare with args in cwd to its end (at most a minute).
inline run_result run_compare(const std::vector<std::string> &args, const std::string &cwd = "/") {
    return run_program(UIACQ_COMPARE_BINARY, args, cwd);
}

}  // namespace compare_fixture
