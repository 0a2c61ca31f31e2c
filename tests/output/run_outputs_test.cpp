// The outputs a run hands its packages to: the four text files of a package,
// and the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "decoding/decoding.h"
#include "output/index_output.h"
#include "reference_packages.h"
#include "test_support.h"
#include "output/run_folder.h"
#include "output/text_output.h"

namespace fs = std::filesystem;

namespace {

// Nanoseconds since 1970 in, fixed-width text out. The digits below a microsecond are cut off, so
// a time never shows as later than it was: 123456789 ns gives .123456.
TEST(utc_text, is_iso_8601_to_the_microsecond) {
    const struct {
        std::int64_t ns;
        const char *text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000000Z"},
        {1796000000000000000, "2026-11-30T00:53:20.000000Z"},
        {1796000000123456789, "2026-11-30T00:53:20.123456Z"},  // truncated, not rounded
        {951782400999999000, "2000-02-29T00:00:00.999999Z"},  // a leap day
        {1798761599000001000, "2026-12-31T23:59:59.000001Z"},
    };
    for (const auto &c : cases) {
        char text[UTC_TEXT_SIZE];
        format_utc(c.ns, text);
        EXPECT_STREQ(text, c.text) << c.ns;
    }
}

// One decoded reference package, as the receiver hands it over.
struct decoded_fixture {
    // The order matters: decode_direct reads the raw package, but decode_old_samples reads ints,
    // which copy_package has to fill first. package() also fills expected, which the tests compare
    // the written files with.
    decoded_fixture() {
        const std::vector<std::uint8_t> bytes = reference_packages::package(0, expected);
        std::copy(bytes.begin(), bytes.end(), work->package);
        decode_direct(work->package, work->u, work->i);
        copy_package(work->package, work->ints);
        decode_old_samples(work->ints, work->u_old, work->i_old);
    }
    struct buffers {
        package_buffer package;
        sample_array u, i, u_old, i_old;
        package_ints ints;
    };
    // On the heap, so that the sample arrays don't take up the test's stack.
    std::unique_ptr<buffers> work = std::make_unique<buffers>();
    reference_packages::expected_package expected;
    // The result refers to the arrays in work and does not copy them, so the fixture must outlive
    // it.
    decoded_package decoded() const { return decoded_package{work->u, work->i, work->u_old, work->i_old}; }
};

// The times differ in their microseconds, .000001 and .250002, so that a swap or a lost digit
// shows in the index rows. Any status but written gets 17 bytes, a length no whole package has;
// malformed keeps its default, which the rows show as 0.
package_facts facts_of(std::int32_t number, package_status status) {
    package_facts f;
    f.number = number;
    f.start_ns = 1796000000000001000;
    f.stop_ns = 1796000000250002000;
    f.bytes = status == package_status::written ? PACKAGE_SIZE : 17;
    f.skipped = 3;
    f.status = status;
    return f;
}

// The run's folder, opened as a claim leaves it.
struct open_folder {
    // create_directories accepts a folder that is there already, so a test may pass the temp_dir
    // itself. The check is EXPECT because a constructor can't use ASSERT, which returns from the
    // function.
    explicit open_folder(const std::string &path) {
        fs::create_directories(path);
        int code = 0;
        EXPECT_TRUE(folder.open(path, false, &code)) << path << ": " << code;
    }
    run_folder folder;
};

// Numbers are padded to two digits and grow beyond that: package 0 gives u00.txt, package 100
// gives u100.txt.
TEST(text_output, writes_the_four_files_of_a_package_and_none_for_a_rejected_one) {
    test_support::temp_dir dir;
    decoded_fixture fixture;
    const decoded_package decoded = fixture.decoded();
    open_folder run(dir / "run");
    auto out = std::make_unique<text_output>(run.folder);

    ASSERT_TRUE(out->put(facts_of(0, package_status::written), &decoded));
    // A rejected package is no failure of the output: put returns true, and the listing below has
    // no name with 01.
    ASSERT_TRUE(out->put(facts_of(1, package_status::wrong_length), nullptr));
    ASSERT_TRUE(out->put(facts_of(100, package_status::written), &decoded));

    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir / "run")) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"i00.txt", "i00_old.txt", "i100.txt", "i100_old.txt", "u00.txt",
                                               "u00_old.txt", "u100.txt", "u100_old.txt"}));
    // Both packages were put with the same decoded samples, so one set of expected lines serves
    // for both.
    for (const char *n : {"00", "100"}) {
        const std::string run = dir / "run/";
        EXPECT_TRUE(test_support::same_text(test_support::read_file(run + "u" + n + ".txt"),
                                            reference_packages::direct_lines(fixture.expected.u_direct, "\n")));
        EXPECT_TRUE(test_support::same_text(test_support::read_file(run + "i" + n + ".txt"),
                                            reference_packages::direct_lines(fixture.expected.i_direct, "\n")));
        EXPECT_TRUE(test_support::same_text(test_support::read_file(run + "u" + n + "_old.txt"),
                                            reference_packages::old_lines(fixture.expected.u_old, "\n")));
        EXPECT_TRUE(test_support::same_text(test_support::read_file(run + "i" + n + "_old.txt"),
                                            reference_packages::old_lines(fixture.expected.i_old, "\n")));
    }
}

// A name of the package's that is taken (a file, a folder, a link planted
// there) fails the package with one line; what the package created goes
// again, and what was there stays.
TEST(text_output, a_name_that_is_taken_fails_the_package_and_leaves_none_of_its_files) {
    decoded_fixture fixture;
    const decoded_package decoded = fixture.decoded();
    // Each of the four names is taken in turn, so that the clean-up is tried wherever in the
    // sequence the creation fails.
    for (const char *taken : {"u00.txt", "i00.txt", "u00_old.txt", "i00_old.txt"}) {
        SCOPED_TRACE(taken);
        test_support::temp_dir dir;
        // The link's target lies outside the run's folder and exists: an open that followed the
        // link would succeed and change this text.
        test_support::write_file(dir / "victim.txt", "keep me\n");
        open_folder run(dir / "run");
        // A plain file where links can't be made (wine).
        if (test_support::symlinks_work()) fs::create_symlink("../victim.txt", dir / ("run/" + std::string(taken)));
        else test_support::write_file(dir / ("run/" + std::string(taken)), "taken\n");
        auto out = std::make_unique<text_output>(run.folder);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(out->put(facts_of(0, package_status::written), &decoded));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "uiacq: cannot create " + (dir / "run/") + taken + ": File exists\n");
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir / "run")) names.push_back(entry.path().filename().string());
        // Just the taken name is left: the package's other files are gone, and the entry that was
        // in the way was not removed with them.
        EXPECT_EQ(names, std::vector<std::string>{taken});
        EXPECT_EQ(test_support::read_file(dir / "victim.txt"), "keep me\n");
    }
}

// Each row as the package comes, with the file the package output put it
// in (the u file of a text run) and its malformed groups; a rejected
// package has no file.
TEST(index_output, has_a_header_and_a_row_per_package_as_it_comes) {
    test_support::temp_dir dir;
    open_folder run(dir.path());
    index_output index;
    ASSERT_TRUE(index.create(run.folder));
    text_output text(run.folder);
    // The index asks the text output for the file name of a row, so in each pair below text takes
    // the package before index does.
    index.take_file_names_from(&text);
    decoded_fixture fixture;
    const decoded_package decoded = fixture.decoded();
    const std::string header = "package,start_utc,stop_utc,bytes,skipped,status,malformed,file\n";
    EXPECT_EQ(test_support::read_file(dir / "index.csv"), header) << "written at once";
    package_facts first = facts_of(0, package_status::written);
    // A package with malformed groups still counts as written and has its files; only the row
    // tells of them.
    first.malformed = 4800;
    ASSERT_TRUE(text.put(first, &decoded));
    ASSERT_TRUE(index.put(first, &decoded));
    const std::string row0 = "0,2026-11-30T00:53:20.000001Z,2026-11-30T00:53:20.250002Z,24002,3,written,4800,u00.txt\n";
    EXPECT_EQ(test_support::read_file(dir / "index.csv"), header + row0) << "each row flushed at once";
    // The rejected package comes right after one with a file: its last field must be empty and not
    // repeat u00.txt.
    for (const package_facts &facts : {facts_of(1, package_status::wrong_length), facts_of(100, package_status::written)}) {
        const decoded_package *d = facts.status == package_status::written ? &decoded : nullptr;
        ASSERT_TRUE(text.put(facts, d));
        ASSERT_TRUE(index.put(facts, d));
    }
    EXPECT_EQ(test_support::read_file(dir / "index.csv"),
              header + row0 + "1,2026-11-30T00:53:20.000001Z,2026-11-30T00:53:20.250002Z,17,3,wrong_length,0,\n" +
                  "100,2026-11-30T00:53:20.000001Z,2026-11-30T00:53:20.250002Z,24002,3,written,0,u100.txt\n");
}

TEST(index_output, one_that_is_there_means_another_run_has_the_folder) {
    test_support::temp_dir dir;
    open_folder run(dir / "run");
    test_support::write_file(dir / "run/index.csv", "another run's\n");
    index_output index;
    bool taken = false;
    ::testing::internal::CaptureStderr();
    // taken starts false, so true can only come from create: it sets this case apart from other
    // failures to create the index.
    EXPECT_FALSE(index.create(run.folder, &taken));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(index.created());
    // rfind with position 0 matches only at the start of the text, so this checks how the message
    // begins and leaves the rest of the line open.
    EXPECT_EQ(err.rfind("uiacq: " + (dir / "run") + ": another run took the folder meanwhile", 0), 0u) << err;
    EXPECT_EQ(test_support::split_lines(err).size(), 1u) << err;
    EXPECT_EQ(test_support::read_file(dir / "run/index.csv"), "another run's\n");
}

}  // namespace
