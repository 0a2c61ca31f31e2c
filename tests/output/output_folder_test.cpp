// The run's folder: its name from --data, the refusal of an earlier run's
// folder, and its creation.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "output/output_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Month, day, hour, minute and second are all below ten, so an expansion that dropped the leading
// zeros would show: %Y%m%d-%H%M%S must give 20260105-070809.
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
        // Starts as a text that no case expects, so a success that never set the folder would fail
        // the comparison.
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
    // Both letters, with and without _old, and numbers of two digits and more.
    for (const char *name : {"u00.txt", "i07.txt", "u99_old.txt", "i100_old.txt", "u1234.txt"})
        EXPECT_TRUE(is_package_file_name(name)) << name;
    // Each name breaks the pattern in one way: too few digits, another letter, ending or suffix, a
    // letter among the digits, or no number. The index is no package file either, though it marks
    // an earlier run in the test below.
    for (const char *name : {"u0.txt", "x00.txt", "u00.csv", "u00_new.txt", "u0a.txt", "index.csv", "notes.txt", "u.txt"})
        EXPECT_FALSE(is_package_file_name(name)) << name;
}

TEST(output_folder, takes_a_new_or_clean_folder_and_refuses_an_earlier_runs) {
    test_support::temp_dir dir;
    std::string error;
    // Neither this folder nor its parent exists, and that counts as free.
    EXPECT_TRUE(output_folder_is_free(dir / "new/nested", &error)) << error;
    EXPECT_TRUE(output_folder_is_free(dir.path(), &error)) << error;
    test_support::write_file(dir / "notes.txt", "other files are no earlier run");
    EXPECT_TRUE(output_folder_is_free(dir.path(), &error)) << error;

    // One name for each kind of file a run leaves: direct and old samples, the index and an HDF5
    // file. Each gets a folder of its own, so that no refusal can be owed to another file.
    for (const char *name : {"u00.txt", "i12_old.txt", "index.csv", "run.h5"}) {
        test_support::temp_dir run;
        test_support::write_file(run / name, "earlier");
        std::string why;
        EXPECT_FALSE(output_folder_is_free(run.path(), &why)) << name;
        // The reason has to name the file that was found, so the user can see why the folder is
        // refused.
        EXPECT_NE(why.find(name), std::string::npos) << why;
        EXPECT_EQ(test_support::read_file(run / name), "earlier") << "nothing touched";
    }
    test_support::write_file(dir / "a_file", "");
    EXPECT_FALSE(output_folder_is_free(dir / "a_file", &error));
    EXPECT_EQ(error, "not a folder");

    // What it found, for the claim.
    folder_found found = folder_found::link;
    // Still missing after the first check of new/nested above, so the check itself creates
    // nothing. found began as link, so a call that left it unset would fail here.
    EXPECT_TRUE(output_folder_is_free(dir / "new", &error, &found));
    EXPECT_EQ(found, folder_found::missing);
    EXPECT_TRUE(output_folder_is_free(dir.path(), &error, &found));
    EXPECT_EQ(found, folder_found::folder);
    if (test_support::symlinks_work()) {
        fs::create_directory_symlink(dir.path(), dir / "link");
        // With a slash at the end the system would look through the link at the folder behind it;
        // the answer still has to be link.
        EXPECT_TRUE(output_folder_is_free(dir / "link/", &error, &found));
        EXPECT_EQ(found, folder_found::link);
    }
}

TEST(output_folder, a_missing_folder_is_created_with_its_parents_and_released_whole) {
    test_support::temp_dir dir;
    std::string error;
    {
        claimed_folder claimed;
        ASSERT_TRUE(claim_output_folder(dir / "a/b/c/", folder_found::missing, &claimed, &error)) << error;
        // The outermost folder comes first, and the slash at the end of the name adds no entry of
        // its own.
        EXPECT_EQ(claimed.created, (std::vector<std::string>{dir / "a", dir / "a/b", dir / "a/b/c"}));
        int code = 0;
        // With a file in the innermost folder, the release has to remove the file before the
        // folders, as a folder that is not empty can't simply be removed.
        std::FILE *const index = claimed.folder.create_file("index.csv", &code);
        ASSERT_NE(index, nullptr) << code;
        std::fclose(index);
        release_output_folder(claimed, true);
        EXPECT_FALSE(fs::exists(dir / "a")) << "the folders it created go with the run's files";
    }
    {
        // A folder that was there is taken as it is; its release takes only
        // the run's files away.
        fs::create_directory(dir / "given");
        test_support::write_file(dir / "given/notes.txt", "mine");
        claimed_folder claimed;
        ASSERT_TRUE(claim_output_folder(dir / "given", folder_found::folder, &claimed, &error)) << error;
        // Nothing was created, so the release has no folder to take away and given must outlast
        // it.
        EXPECT_TRUE(claimed.created.empty());
        int code = 0;
        std::fclose(claimed.folder.create_file("u00.txt", &code));
        release_output_folder(claimed, true);
        EXPECT_EQ(test_support::read_file(dir / "given/notes.txt"), "mine");
        EXPECT_FALSE(fs::exists(dir / "given/u00.txt"));
    }
    {
        // "." is always there.
        test_support::scoped_chdir here(dir / "given");
        claimed_folder claimed;
        EXPECT_TRUE(claim_output_folder(".", folder_found::folder, &claimed, &error)) << error;
    }
}

// What is at the folder's name when the run claims it, against what was
// there when the run started.
TEST(output_folder, is_refused_when_it_changed_since_the_start) {
    // Each case is a state recorded at the start, a change made after it, and the answer the claim
    // must give. Only the recorded state is passed on: in "a folder that became a link" no real
    // folder stands there first.
    const struct {
        const char *what;
        folder_found found;  // at the start
        // Gets the folder's full path and puts there what the claim will find. The links it makes
        // point to ../elsewhere, which is read from the link's own folder p and so means the
        // elsewhere folder beside p.
        std::function<void(const std::string &)> now;
        const char *error;  // part of the refusal; null: taken
    } cases[] = {
        {"created meanwhile", folder_found::missing, [](const std::string &f) { fs::create_directory(f); },
         "came into being after this run started"},
        {"a link put in its place", folder_found::missing,
         [](const std::string &f) { fs::create_directory_symlink("../elsewhere", f); },
         "came into being after this run started"},
        {"a folder that became a link", folder_found::folder,
         [](const std::string &f) { fs::create_directory_symlink("../elsewhere", f); }, "became a link"},
        {"an earlier run's files put there", folder_found::folder,
         [](const std::string &f) {
             fs::create_directory(f);
             test_support::write_file(f + "/index.csv", "earlier\n");
         },
         "holds files of an earlier run (index.csv)"},
        {"a link the user gave", folder_found::link,
         [](const std::string &f) { fs::create_directory_symlink("../elsewhere", f); }, nullptr},
        {"a file where its parent goes", folder_found::missing,
         [](const std::string &f) { test_support::write_file(fs::path(f).parent_path().string(), ""); },
         "cannot create the folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that need symbolic links are known by the word "link" in their description, so a
        // new case that makes one must have that word too.
        if (std::string(c.what).find("link") != std::string::npos && !test_support::symlinks_work()) continue;
        test_support::temp_dir dir;
        fs::create_directory(dir / "elsewhere");
        const std::string folder = dir / "p/run";
        // The parent p is made for each case but the one that puts a file at p. That case is
        // picked by its exact error text, so the text in the table and the one here must change
        // together.
        if (c.error == nullptr || std::string(c.error) != "cannot create the folder") fs::create_directory(dir / "p");
        c.now(folder);
        claimed_folder claimed;
        std::string error;
        const bool taken = claim_output_folder(folder, c.found, &claimed, &error);
        EXPECT_EQ(taken, c.error == nullptr) << error;
        if (c.error != nullptr) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // A claim that followed the link would have left something in the folder it points to.
            EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "nothing made there";
            // A refused claim is released as well, so release_output_folder has to accept a
            // claimed_folder whose claim did not succeed.
            release_output_folder(claimed, false);
        }
    }
}

TEST(run_folder, creates_each_file_new_and_never_through_a_link) {
    test_support::temp_dir dir;
    test_support::write_file(dir / "victim.txt", "keep me\n");
    // The run's folder lies beside victim.txt, so the links made below can point out of it with
    // "../".
    fs::create_directory(dir / "run");
    run_folder folder;
    int code = 0;
    ASSERT_TRUE(folder.open(dir / "run", false, &code)) << code;
    std::FILE *const file = folder.create_file("u00.txt", &code);
    ASSERT_NE(file, nullptr) << code;
    std::fputs("1 \n", file);
    std::fclose(file);
    // An existing name is refused with EEXIST, neither emptied nor opened, so the line written
    // above must still be there.
    EXPECT_EQ(folder.create_file("u00.txt", &code), nullptr) << "a name that exists";
    EXPECT_EQ(code, EEXIST);
    EXPECT_EQ(test_support::read_file(dir / "run/u00.txt"), "1 \n") << "left as it was";

    // A skip here ends the test, so the renamed folder at the end is not tried either; the checks
    // above have already counted.
    if (!test_support::symlinks_work()) GTEST_SKIP() << "no symbolic links here; the rest is about them";
    fs::create_symlink("../victim.txt", dir / "run/u01.txt");
    fs::create_symlink("../gone.txt", dir / "run/u02.txt");  // a link to nothing would be created by a follower
    for (const char *name : {"u01.txt", "u02.txt"}) {
        // Reset for each name, so that an EEXIST left by an earlier call can't pass for this one.
        code = 0;
        EXPECT_EQ(folder.create_file(name, &code), nullptr) << name;
        EXPECT_EQ(code, EEXIST) << name;
    }
    EXPECT_EQ(test_support::read_file(dir / "victim.txt"), "keep me\n");
    // The link to nothing must not have brought its target into being.
    EXPECT_FALSE(fs::exists(dir / "gone.txt"));

    // The folder is the one opened, whatever its path names by now.
    fs::rename(dir / "run", dir / "moved");
    // A new folder takes the old path while the opened one is now called moved. u03.txt has to
    // land in moved, which it would not if create_file went by the path again.
    fs::create_directory(dir / "run");
    std::fclose(folder.create_file("u03.txt", &code));
    EXPECT_TRUE(fs::exists(dir / "moved/u03.txt"));
    EXPECT_FALSE(fs::exists(dir / "run/u03.txt"));
}

}  // namespace
