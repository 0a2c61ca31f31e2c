/*
 * Checks the files that hold a package's samples as text: how their names form, what their lines
 * look like, and how a failed write is reported. The tests follow one order of calls:
 * output_file_create sets the name and opens the stream, lines are added, and output_file_finish
 * reports whether they reached the file. The names are relative to the current folder, so each
 * test that creates a file first changes into a temporary one. In every outcome checked here, a
 * failed create or a finish, the stream is null afterwards.
 */
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "output/output_files.h"
#include "test_support.h"

namespace {

struct name_case {
    const char *format;
    int number;
    const char *name;
};

TEST(output_file_names, have_at_least_two_digits_and_grow_in_full) {
    // The numbers go from 0 to the largest int: two digits are a minimum, not a width, so 7 gives
    // 07 while 100 and 2147483647 stand in full.
    const name_case cases[] = {
        {DIRECT_U_NAME, 0, "./data/u00.txt"},      {DIRECT_I_NAME, 7, "./data/i07.txt"},
        {OLD_U_NAME, 99, "./data/u99_old.txt"},    {OLD_I_NAME, 100, "./data/i100_old.txt"},
        {DIRECT_U_NAME, 1000, "./data/u1000.txt"}, {OLD_I_NAME, 2147483647, "./data/i2147483647_old.txt"},
    };
    test_support::temp_dir dir;
    test_support::scoped_chdir cd(dir.path());  // no ./data/: every create fails, the name still forms
    for (const name_case &c : cases) {
        output_file f;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(output_file_create(f, DATA_FOLDER, c.format, c.number));
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The name is set although the create failed, and the error line needs it.
        EXPECT_STREQ(f.name, c.name);
        EXPECT_EQ(err, std::string("uiacq: cannot create ") + c.name + ": No such file or directory\n");
        EXPECT_EQ(f.stream, nullptr);
    }
}

TEST(direct_lines, are_the_number_a_space_and_the_line_end_interleaved_by_frame) {
    test_support::temp_dir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir / "data"));
    test_support::scoped_chdir cd(dir.path());
    // Zeroed, so each line after the first two must read "0 ".
    sample_array u{}, i{};
    u[0] = -5;
    i[0] = 0;
    // Written as a difference because 2147483648 does not fit an int. With the largest int below,
    // it tests both ends of the range.
    u[1] = -2147483647 - 1;
    i[1] = 2147483647;
    output_file fu, fi;
    ASSERT_TRUE(output_file_create(fu, DATA_FOLDER, DIRECT_U_NAME, 3));
    ASSERT_TRUE(output_file_create(fi, DATA_FOLDER, DIRECT_I_NAME, 3));
    // One call adds the lines of both files; they are read back only after both have been
    // finished.
    write_direct_lines(u, i, fu, fi);
    EXPECT_TRUE(output_file_finish(fi));
    EXPECT_TRUE(output_file_finish(fu));
    EXPECT_EQ(fu.stream, nullptr);

    const auto u_lines = test_support::split_lines(test_support::read_file(dir / "data/u03.txt"));
    const auto i_lines = test_support::split_lines(test_support::read_file(dir / "data/i03.txt"));
    ASSERT_EQ(u_lines.size(), static_cast<std::size_t>(SAMPLE_COUNT));
    ASSERT_EQ(i_lines.size(), static_cast<std::size_t>(SAMPLE_COUNT));
    // The blank after the number belongs to the line, and split_lines leaves it there.
    EXPECT_EQ(u_lines[0], "-5 ");
    EXPECT_EQ(i_lines[0], "0 ");
    EXPECT_EQ(u_lines[1], "-2147483648 ");
    EXPECT_EQ(i_lines[1], "2147483647 ");
    EXPECT_EQ(u_lines[2399], "0 ");
}

TEST(output_file_finish, reports_a_write_that_did_not_reach_the_file) {
    test_support::temp_dir dir;
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full on Windows";
#else
    ASSERT_TRUE(std::filesystem::create_directory(dir / "data"));
    // Opening /dev/full succeeds but each write to it fails with ENOSPC, so the create below
    // passes through the link and the error shows up only later.
    ASSERT_EQ(symlink("/dev/full", (dir / "data/u05_old.txt").c_str()), 0);
#endif
    test_support::scoped_chdir cd(dir.path());
    ::testing::internal::CaptureStderr();  // (it flushes every stream: start it first)
    output_file f;
    ASSERT_TRUE(output_file_create(f, DATA_FOLDER, OLD_U_NAME, 5));
    // The numbers start one above the smallest int and stay at eleven characters each, the longest
    // a sample can have.
    for (int n = 0; n < SAMPLE_COUNT; ++n) append_sample_line(f.lines, -2147483647 + n, "\n");
    EXPECT_FALSE(output_file_finish(f));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "uiacq: cannot write ./data/u05_old.txt: No space left on device\n");
    EXPECT_EQ(f.stream, nullptr);
}

}  // namespace
