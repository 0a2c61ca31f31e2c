// The index and the package files on a disk that fills up while they are
// written: a small tmpfs (mounting needs root; the tests skip without it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "decoding/decoding.h"
#include "output/index_output.h"
#include "reference_packages.h"
#include "output/run_folder.h"
#include "test_support.h"
#include "output/text_output.h"

namespace fs = std::filesystem;

namespace {

// A tmpfs of size at path, unmounted when the object goes.
class small_disk {
public:
    // Only one level is created, so the parent of path must exist. A failed mount is no error
    // here: path stays an ordinary folder and mounted_ stays false, which SetUp turns into a skip.
    small_disk(const std::string &path, const std::string &size) : path_(path) {
        fs::create_directory(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~small_disk() {
        // MNT_DETACH takes the mount away even while something on it is still open, where a plain
        // unmount would fail as busy.
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time.
    small_disk(const small_disk &) = delete;
    small_disk &operator=(const small_disk &) = delete;
    bool mounted() const { return mounted_; }
    // Takes what room is left with a file of its own.
    void fill() const {
        const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        static const char block[4096] = {};
        // Whole blocks take most of the room, then single bytes take what no block fits into. A
        // short write still counts as progress; each loop ends when write() gives 0 or -1.
        while (::write(fd, block, sizeof block) > 0) {
        }
        while (::write(fd, block, 1) > 0) {
        }
        ::close(fd);
    }

private:
    std::string path_;
    bool mounted_ = false;
};

package_facts facts_of(std::int32_t number) {
    package_facts f;
    f.number = number;
    f.start_ns = 1796000000000001000;
    f.stop_ns = 1796000000250002000;
    f.bytes = PACKAGE_SIZE;
    return f;
}

class full_disk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << "a tmpfs can't be mounted here (not root?)";
        // The run's folder has to lie on the small disk, which is mounted by now because members
        // are constructed before SetUp runs. The skip above returns first, so nothing is opened on
        // the ordinary disk.
        fs::create_directory(dir / "disk/run");
        int code = 0;
        ASSERT_TRUE(folder.open(dir / "disk/run", false, &code)) << code;
    }
    // The order of these members counts: dir must exist before disk mounts inside it, and
    // destruction runs backwards, so folder goes before the unmount and dir goes last.
    test_support::temp_dir dir;
    small_disk disk{dir / "disk", "256k"};
    run_folder folder;
};

// The row that finds the disk full is not left half written: the index ends
// with the last whole row, and a later row that fits follows it.
TEST_F(full_disk, leaves_the_index_ending_with_its_last_whole_row) {
    // Created before fill(), so that the index already has its file and header when the room runs
    // out; on a full disk create() itself could fail.
    index_output index;
    ASSERT_TRUE(index.create(folder));
    disk.fill();
    // After the loop this is both the count of rows taken and the number of the refused one: at
    // 40, rows 0 to 39 are in and 40 is not. The bound of 1000 ends the loop if put() never fails.
    int written = 0;
    ::testing::internal::CaptureStderr();
    while (written < 1000 && index.put(facts_of(written), nullptr)) ++written;
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_LT(written, 1000) << "the disk never filled";
    // The whole output is compared, so a second message about the same failure would fail the test
    // too.
    EXPECT_EQ(err, "uiacq: cannot write " + (dir / "disk/run/index.csv") + ": No space left on device\n");

    const std::string text = test_support::read_file(dir / "disk/run/index.csv");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "a torn last row: ..." << text.substr(text.size() > 80 ? text.size() - 80 : 0);
    const std::vector<std::string> rows = test_support::split_lines(text);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(written) + 1) << "the header and each row that was taken";
    EXPECT_EQ(rows.back().rfind(std::to_string(written - 1) + ",", 0), 0u) << rows.back();

    // The same index object goes on after its failure, with the number that was refused before.
    fs::remove(dir / "disk/filler");
    ASSERT_TRUE(index.put(facts_of(written), nullptr));
    EXPECT_EQ(test_support::split_lines(test_support::read_file(dir / "disk/run/index.csv")).back().rfind(
                  std::to_string(written) + ",", 0),
              0u);
}

// Packages go in until the disk is full: every package taken has its four
// whole files, and the one that did not fit leaves none.
TEST_F(full_disk, a_package_that_does_not_fit_leaves_none_of_its_files) {
    struct buffers {
        package_buffer package;
        sample_array u, i, u_old, i_old;
        package_ints ints;
    };
    auto work = std::make_unique<buffers>();
    reference_packages::expected_package expected;
    // This call also fills expected, which the checks at the end compare the files with.
    const std::vector<std::uint8_t> bytes = reference_packages::package(0, expected);
    std::copy(bytes.begin(), bytes.end(), work->package);
    decode_direct(work->package, work->u, work->i);
    // The old samples are decoded from ints, so the copy has to come before decode_old_samples.
    copy_package(work->package, work->ints);
    decode_old_samples(work->ints, work->u_old, work->i_old);
    const decoded_package decoded{work->u, work->i, work->u_old, work->i_old};

    text_output out(folder);
    int written = 0;
    ::testing::internal::CaptureStderr();
    while (written < 100 && out.put(facts_of(written), &decoded)) ++written;
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_LT(written, 100) << "the disk never filled";
    // Which of the four files meets the full disk is not fixed, so only the reason is looked for,
    // not the whole line.
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;

    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir / "disk/run"))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so both lists are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected_names;
    char name[32];
    // With written at 2 this gives eight names, four for 00 and four for 01. As the lists must be
    // equal, a leftover file of package 02 fails the test as surely as a missing one.
    for (int p = 0; p < written; ++p)
        for (const char *format : {"i%02d.txt", "i%02d_old.txt", "u%02d.txt", "u%02d_old.txt"}) {
            std::snprintf(name, sizeof name, format, p);
            expected_names.push_back(name);
        }
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names, expected_names);
    // Without a package taken, written - 1 below would be -1 and name no file.
    ASSERT_GT(written, 0) << "the first package fits";
    char last_text[16];
    std::snprintf(last_text, sizeof last_text, "%02d", written - 1);
    const std::string last = last_text;
    EXPECT_TRUE(test_support::same_text(test_support::read_file(dir / ("disk/run/u" + last + ".txt")),
                                        reference_packages::direct_lines(expected.u_direct, "\n")));
    EXPECT_TRUE(test_support::same_text(test_support::read_file(dir / ("disk/run/i" + last + "_old.txt")),
                                        reference_packages::old_lines(expected.i_old, "\n")));
}

}  // namespace
