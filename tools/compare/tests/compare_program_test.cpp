// The uiacq-compare program, run on small data directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compare_fixture.h"
#include "test_support.h"

using namespace compare_fixture;
using test_support::temp_dir;

namespace {

TEST(compare_program, equal_files_give_rows_in_numeric_order_from_the_default_directory) {
    temp_dir work;
    const std::string data = work / "data";
    std::filesystem::create_directory(data);
    test_support::write_file(data + "/readme.txt", "other files are passed over\n");
    // Both files of a pair get the same values, here plain_samples(100) for u100.txt and
    // plain_samples(-100) for i100.txt, so no row may show a difference.
    for (const int number : {100, 2, 11}) write_equal_package(data, number);

    // No directory given: ./data under the working directory. Numeric order
    // puts 11 before 100, which a sort by name would not.
    const run_result csv = run_compare({"--csv"}, work.path());
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.err, "");
    // A pair without differences leaves first_differing_line empty, which shows as two commas in a
    // row, instead of printing the -1 of NO_DIFFERING_LINE.
    EXPECT_EQ(csv.out, CSV_HEADER +
                           "2,u,2400,0,,0\n2,i,2400,0,,0\n"
                           "11,u,2400,0,,0\n11,i,2400,0,,0\n"
                           "100,u,2400,0,,0\n100,i,2400,0,,0\n");

    const run_result table = run_compare({}, work.path());
    EXPECT_EQ(table.status, 0) << table.err;
    // A heading, two rows for each of three packages and the summary make 8 lines. The table
    // writes the number as the file names do, 02, where the CSV has 2; 6 x 2400 gives the 14400
    // samples.
    const std::vector<std::string> lines = test_support::split_lines(table.out);
    ASSERT_EQ(lines.size(), 8u) << table.out;
    EXPECT_NE(lines[1].find("02"), std::string::npos) << lines[1];
    EXPECT_NE(lines[6].find("100"), std::string::npos) << lines[6];
    EXPECT_EQ(lines[7], "3 packages, 14400 samples compared, 0 differ, largest difference 0");
}

TEST(compare_program, counts_differences_in_64_bits) {
    temp_dir data;
    samples direct = plain_samples();
    samples old = plain_samples();
    direct[3] = -1;  // the old decoder gives 0 for -1: old above direct
    old[3] = 0;
    // 2^24 + 1 against 2^24, a difference of 1 that would vanish if the samples passed through a
    // 32-bit float.
    direct[1000] = 16777217;
    old[1000] = 16777216;
    direct[SAMPLE_COUNT - 1] = 2147483647;  // the old decoder's worst case
    old[SAMPLE_COUNT - 1] = -2147483648;
    write_pair(data.path(), 7, "u", direct, old);
    write_pair(data.path(), 7, "i", old, direct);  // the other way round: same magnitudes

    const run_result csv = run_compare({"--csv", "--data", data.path()});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, CSV_HEADER + "7,u,2400,3,3,4294967295\n7,i,2400,3,3,4294967295\n");

    const run_result table = run_compare({data.path()});
    EXPECT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = test_support::split_lines(table.out);
    ASSERT_EQ(lines.size(), 4u) << table.out;
    // Compared as a whole line, so a changed column width fails here too. The summary adds up both
    // channels, 2 x 2400 samples and 3 + 3 differing, while the largest difference is a maximum
    // and not a sum.
    EXPECT_EQ(lines[1], "     07        u   2400          3                     3          4294967295");
    EXPECT_EQ(lines[3], "1 package, 4800 samples compared, 6 differ, largest difference 4294967295");
}

// The reader splits at "\n", so each line still ends in "\r" until parse_kept_line drops it;
// without that step the first line would already be a bad line.
TEST(compare_program, reads_files_written_with_cr_lf_line_ends) {
    temp_dir data;
    samples old = plain_samples();
    old[42] = 0;  // direct (42 - 1200) * 128 = -148224
    write_pair(data.path(), 0, "u", plain_samples(), old, "\r\n");
    write_pair(data.path(), 0, "i", plain_samples(), plain_samples(), "\r\n");

    const run_result csv = run_compare({"--csv", data.path()});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, CSV_HEADER + "0,u,2400,1,42,148224\n0,i,2400,0,,0\n");
}

// Every broken file is named on standard error, with its line where one is to
// blame; its channel gets no row, the sound channel of the package keeps its.
TEST(compare_program, reports_broken_files_and_exits_with_1) {
    struct broken_case {
        const char *what;
        const char *file;     // the file of package 05 written as content
        const char *content;  // nullptr: the file is removed
        int line;             // a line of content to replace (-1: content is the whole file)
        const char *expected_message;
    };
    // Each expected message is searched for as a substring, so it may stop early. "12 " in an old
    // file fails because from_chars stops at the space, before the end; 2147483648 is one above
    // the largest 32-bit value; a blank line still counts as a line, as its "\n" ends it.
    const broken_case cases[] = {
        {"old file missing", "u05_old.txt", nullptr, -1, "u05_old.txt: missing, the partner of "},
        {"direct file missing", "u05.txt", nullptr, -1, "u05.txt: missing, the partner of "},
        {"empty file", "u05_old.txt", "", -1, "u05_old.txt: empty file"},
        {"short file", "u05.txt", "1 \n2 \n3 \n", -1, "u05.txt: 3 lines, expected 2400"},
        {"non-number", "u05.txt", "12a ", 17, "u05.txt: line 17: \"12a \" is not a number"},
        {"direct line without its space", "u05.txt", "12", 0, "u05.txt: line 0: \"12\" is not"},
        {"old line with a space", "u05_old.txt", "12 ", 2399, "u05_old.txt: line 2399: \"12 \" is not"},
        {"out of range", "u05_old.txt", "2147483648", 9, "u05_old.txt: line 9: \"2147483648\""},
        {"blank line", "u05_old.txt", "", 5, "u05_old.txt: line 5: \"\" is not"},
    };
    for (const broken_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir data;
        write_equal_package(data.path(), 5);
        const std::string path = data / c.file;
        if (!c.content) {
            std::remove(path.c_str());
        } else if (c.line < 0) {
            test_support::write_file(path, c.content);
        } else {
            // One line of the intact file is swapped and the rest written back, so the count stays
            // at 2400 and the reported line number is the position in this vector, from 0.
            std::vector<std::string> lines = test_support::split_lines(test_support::read_file(path));
            lines[c.line] = c.content;
            std::string text;
            for (const std::string &l : lines) text += l + "\n";
            test_support::write_file(path, text);
        }

        const run_result r = run_compare({"--csv", data.path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.expected_message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, CSV_HEADER + "5,i,2400,0,,0\n");
    }
}

TEST(compare_program, a_last_line_without_line_end_is_reported) {
    temp_dir data;
    write_equal_package(data.path(), 1);
    std::string text = file_text(plain_samples(-1), true);
    // Drops just the final "\n"; the text is otherwise what write_equal_package put into i01.txt.
    // The last line still parses as a direct line, which makes the status missing_line_end and not
    // bad_line, at 2399 because that many lines were finished before it.
    text.pop_back();
    test_support::write_file(data / "i01.txt", text);

    const run_result r = run_compare({"--csv", data.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("i01.txt: line 2399: no line end"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, CSV_HEADER + "1,u,2400,0,,0\n");
}

// Package 0 has both files of its u pair broken, so the second must be read although the first has
// failed. Of the six channels, u of 0 and i of 2 lose their rows and four remain.
TEST(compare_program, every_problem_is_reported_not_only_the_first) {
    temp_dir data;
    for (const int number : {0, 1, 2}) write_equal_package(data.path(), number);
    test_support::write_file(data / "u00.txt", "");
    test_support::write_file(data / "u00_old.txt", "x\n");
    std::remove((data / "i02_old.txt").c_str());

    const run_result r = run_compare({"--csv", data.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("u00.txt: empty file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("u00_old.txt: line 0: \"x\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("i02_old.txt: missing"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, CSV_HEADER + "0,i,2400,0,,0\n1,u,2400,0,,0\n1,i,2400,0,,0\n2,u,2400,0,,0\n");
}

// uiacq ends its run at a package of the wrong length: its two direct files
// stay empty and it gets no old files. On the last number that is the usual
// end of a run; anywhere else, or with a leftover old file, it is a problem.
TEST(compare_program, the_package_that_ended_the_run_is_noted_only_on_the_last_number) {
    struct end_case {
        const char *what;
        int ended;                   // the number left as the run's end
        const char *leftover;        // an old file of that number from an earlier run
        int status;
        const char *expected_message;
        const char *rows;
    };
    // In the first case the empty pair gives a note and the status stays 0. In the other two it is
    // an error with status 1, and the rows still cover the two intact packages.
    const end_case cases[] = {
        {"last number", 2, nullptr, 0, "note: ", "0,u,2400,0,,0\n0,i,2400,0,,0\n1,u,2400,0,,0\n1,i,2400,0,,0\n"},
        {"not the last number", 1, nullptr, 1, "u01_old.txt: missing", "0,u,2400,0,,0\n0,i,2400,0,,0\n2,u,2400,0,,0\n2,i,2400,0,,0\n"},
        {"old file of an earlier run", 2, "i02_old.txt", 1, "i02.txt: empty file", "0,u,2400,0,,0\n0,i,2400,0,,0\n1,u,2400,0,,0\n1,i,2400,0,,0\n"},
    };
    for (const end_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir data;
        for (const int number : {0, 1, 2}) write_equal_package(data.path(), number);
        char nn[8];
        std::snprintf(nn, sizeof nn, "%02d", c.ended);
        for (const std::string channel : {"u", "i"}) {
            test_support::write_file(data / (channel + nn + ".txt"), "");
            std::remove((data / (channel + nn + "_old.txt")).c_str());
        }
        // Written after the loop, which removes both old files of the number. Its 2400 lines are
        // well formed, so what is left to report for i02 is the empty direct file.
        if (c.leftover) test_support::write_file(data / c.leftover, file_text(plain_samples(), false));

        const run_result r = run_compare({"--csv", data.path()});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.expected_message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, CSV_HEADER + c.rows);
    }
}

// An unusable directory gives status 1, as broken files do; the command_line test below expects 2
// for wrong arguments.
TEST(compare_program, directory_problems_exit_with_1) {
    temp_dir work;
    const run_result missing = run_compare({work / "no such dir"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such dir"), std::string::npos) << missing.err;

    const run_result empty = run_compare({work.path()});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("no data files"), std::string::npos) << empty.err;
}

TEST(compare_program, command_line) {
    const run_result help = run_compare({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: uiacq-compare"), std::string::npos);
    EXPECT_NE(help.out.find(CSV_HEADER.substr(0, CSV_HEADER.size() - 1)), std::string::npos);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);

    // An unknown option, --data without a value, two directories, a directory besides the one of
    // --data, and --data= with an empty value. Standard output must stay empty for each.
    const std::vector<std::vector<std::string>> bad = {
        {"--verbose"}, {"--data"}, {"one", "two"}, {"--data", "one", "two"}, {"--data="}};
    for (const auto &args : bad) {
        const run_result r = run_compare(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("uiacq-compare: "), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

// After "--" the argument is taken as a directory though it begins with a dash. It is relative, so
// it is found through the working directory that run_compare is given.
TEST(compare_program, a_directory_that_looks_like_an_option_after_double_dash) {
    temp_dir work;
    std::filesystem::create_directory(work / "-data");
    write_equal_package(work / "-data", 3);
    const run_result r = run_compare({"--csv", "--", "-data"}, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, CSV_HEADER + "3,u,2400,0,,0\n3,i,2400,0,,0\n");
}

}  // namespace

namespace {

#ifdef UIACQ_EMULATE_BINARY
// The files of a real run, the device emulator feeding uiacq: the formats
// that uiacq writes are the formats read here.
TEST(compare_program, reads_the_files_of_a_real_run) {
    temp_dir work;
    std::filesystem::create_directory(work / "data");
    temp_dir output_dir;
    test_support::child_process run = test_support::spawn(
        {UIACQ_EMULATE_BINARY, "--packages", "2", "--end", "--run", "--", UIACQ_BINARY}, work.path(), {},
        output_dir.path());
    ASSERT_TRUE(run.wait(std::chrono::seconds(120)));
    ASSERT_EQ(run.exit_status, 0) << run.err();

    const run_result r = run_compare({"--csv"}, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Two whole packages take the numbers 0 and 1; number 2 is the one that ended the run, with
    // its two direct files empty, so it gives a note and no rows.
    EXPECT_NE(r.err.find("note: ./data/u02.txt and ./data/i02.txt are empty"), std::string::npos) << r.err;
    const std::vector<std::string> rows = test_support::split_lines(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;
    // The differences depend on the samples the emulator sends, so just the package, channel and
    // line count of each row are checked. Row 0 is the heading, hence n + 1.
    const char *const starts[] = {"0,u,2400,", "0,i,2400,", "1,u,2400,", "1,i,2400,"};
    for (int n = 0; n < 4; ++n) EXPECT_EQ(rows[n + 1].rfind(starts[n], 0), 0u) << rows[n + 1];
}
#endif

}  // namespace
