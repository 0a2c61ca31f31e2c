// The run's folder: its name from --data, the refusal of an earlier run's
// folder, and its creation.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "output_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::tm a_time() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;  // January
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    return t;
}

TEST(folder_name, expands_the_date_and_time_fields_and_refuses_others) {
    const struct {
        const char *pattern;
        const char *folder;  // null: refused
    } cases[] = {
        {"./data", "./data"},
        {"runs/%Y%m%d-%H%M%S", "runs/20260105-070809"},
        {"%Y/%m/%d/%H", "2026/01/05/07"},
        {"100%%", "100%"},
        {"a%%Y", "a%Y"},
        {"%D", nullptr},   // 01/05/26: slashes a user did not write
        {"%c", nullptr},   // blanks and colons
        {"%s", nullptr},   // not a field of ours, though a strftime one elsewhere
        {"run%", nullptr},
    };
    for (const auto &c : cases) {
        std::string folder = "unchanged";
        std::string error;
        const bool ok = expand_folder_name(c.pattern, a_time(), &folder, &error);
        EXPECT_EQ(ok, c.folder != nullptr) << c.pattern;
        if (ok) {
            EXPECT_EQ(folder, c.folder) << c.pattern;
        } else {
            EXPECT_FALSE(error.empty()) << c.pattern;
        }
    }
}

TEST(folder_name, knows_the_package_files) {
    for (const char *name : {"u00.txt", "i07.txt", "u99_old.txt", "i100_old.txt", "u1234.txt"})
        EXPECT_TRUE(is_package_file_name(name)) << name;
    for (const char *name : {"u0.txt", "x00.txt", "u00.csv", "u00_new.txt", "u0a.txt", "index.csv", "notes.txt", "u.txt"})
        EXPECT_FALSE(is_package_file_name(name)) << name;
}

TEST(output_folder, takes_a_new_or_clean_folder_and_refuses_an_earlier_runs) {
    test_support::temp_dir dir;
    std::string error;
    EXPECT_TRUE(output_folder_is_free(dir / "new/nested", &error)) << error;
    EXPECT_TRUE(output_folder_is_free(dir.path(), &error)) << error;
    test_support::write_file(dir / "notes.txt", "other files are no earlier run");
    EXPECT_TRUE(output_folder_is_free(dir.path(), &error)) << error;

    for (const char *name : {"u00.txt", "i12_old.txt", "index.csv", "run.h5"}) {
        test_support::temp_dir run;
        test_support::write_file(run / name, "earlier");
        std::string why;
        EXPECT_FALSE(output_folder_is_free(run.path(), &why)) << name;
        EXPECT_NE(why.find(name), std::string::npos) << why;
        EXPECT_EQ(test_support::read_file(run / name), "earlier") << "nothing touched";
    }
    test_support::write_file(dir / "a_file", "");
    EXPECT_FALSE(output_folder_is_free(dir / "a_file", &error));
    EXPECT_EQ(error, "not a folder");
}

TEST(output_folder, is_created_with_its_parents) {
    test_support::temp_dir dir;
    std::string error;
    ASSERT_TRUE(create_output_folder(dir / "a/b/c", &error)) << error;
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(create_output_folder(dir / "a/b/c", &error)) << "an existing folder is fine";
    test_support::write_file(dir / "f", "");
    EXPECT_FALSE(create_output_folder(dir / "f/sub", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
