// The folder of an unattended run as others may touch it while the run
// starts and goes on: another run or a link that appears in its place, links
// planted among its files, and a run whose source can't be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "decoding/frame_layout.h"
#include "reference_packages.h"
#include "test_support.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The folder's files, by name, with their content.
std::vector<std::pair<std::string, std::string>> files_of(const std::string &folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string &name : names_in(folder))
        files.emplace_back(name, test_support::read_file(folder + "/" + name));
    return files;
}

// Reads a FIFO to its end on a thread of its own, so that a run writing
// its record into it never waits.
class fifo_reader {
public:
    explicit fifo_reader(const std::string &path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(fd_, 0) << path;
        if (fd_ < 0) return;
        ::fcntl(fd_, F_SETFL, 0);  // blocking from here on: reads wait for the writer
        thread_ = std::thread([fd = fd_] {
            char buffer[65536];
            // The end of the file comes once the writer has opened and
            // closed its end; before it opened, a read returns 0 at once.
            const auto deadline = std::chrono::steady_clock::now() + test_support::PATIENCE;
            while (std::chrono::steady_clock::now() < deadline) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got < 0) return;
                if (got == 0) std::this_thread::sleep_for(10ms);
            }
        });
    }
    ~fifo_reader() {
        if (thread_.joinable()) thread_.detach();  // it ends by its deadline; its fd is closed then
    }
    fifo_reader(const fifo_reader &) = delete;
    fifo_reader &operator=(const fifo_reader &) = delete;

private:
    int fd_ = -1;
    std::thread thread_;
};

class run_folder : public ::testing::Test {
public:
    test_support::child_process uiacq(const std::vector<std::string> &args, const std::string &ports = "") const {
        std::vector<std::string> argv = {UIACQ_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        if (!ports.empty()) env.push_back("UIACQ_PORTS=" + ports);
        return test_support::spawn(argv, dir.path(), env, dir.path());
    }
    // A record of n whole packages.
    void write_record(const std::string &name, int n) const {
        std::string bytes;
        for (int p = 0; p < n; ++p) {
            reference_packages::expected_package expected;
            const std::vector<std::uint8_t> package = reference_packages::package(p, expected);
            bytes.append(package.begin(), package.end());
        }
        test_support::write_file(dir / name, bytes);
    }

    test_support::temp_dir dir;
};

// A run is held after its folder was found free and its device opened:
// it waits to open its record, a FIFO nobody reads yet. Meanwhile the folder
// it is to write into comes into being; then the run goes on. It must not
// write into what is there by then.
struct appearing_case {
    const char *name;  // the test's name
    const char *what;
    const char *data;     // --data of the held run
    bool folder_exists;   // the folder exists (empty) when the run starts
    // Puts something where the folder is, in the test's folder; returns the
    // folder whose files must stay as they are.
    std::function<std::string(run_folder &)> appear;
};

class folder_that_appears : public run_folder, public ::testing::WithParamInterface<appearing_case> {};

TEST_P(folder_that_appears, is_refused_and_nothing_in_it_is_touched) {
    const appearing_case &c = GetParam();
    fs::create_directories(dir / "runs");
    if (c.folder_exists) fs::create_directory(dir / c.data);
    ASSERT_EQ(::mkfifo((dir / "rec.fifo").c_str(), 0600), 0);
    test_support::pty_pair port;
    port.enable_packet_mode();
    test_support::child_process held =
        uiacq({"--device", port.slave_path, "--data", c.data, "--record", "rec.fifo", "--duration", "1s"},
              port.slave_path);
    // The port is purged once the device is set up: the folder was checked
    // before, and the record is opened after.
    ASSERT_TRUE(port.wait_for_input_flush(20s)) << held.err();

    const std::string kept = c.appear(*this);
    const std::vector<std::pair<std::string, std::string>> before = files_of(kept);

    fifo_reader reader(dir / "rec.fifo");
    ASSERT_TRUE(held.wait(60s)) << "uiacq did not end";
    EXPECT_EQ(held.exit_status, 4) << held.err();
    EXPECT_NE(held.err().find(c.data), std::string::npos) << held.err();

    EXPECT_TRUE(files_of(kept) == before) << c.what << ": the files there changed";
}

INSTANTIATE_TEST_SUITE_P(
    cases, folder_that_appears,
    ::testing::Values(
        appearing_case{"link_to_an_earlier_run", "a link to an earlier run's folder", "runs/new", false,
                       [](run_folder &t) {
                           fs::create_directory(t.dir / "runs/old");
                           test_support::write_file(t.dir / "runs/old/index.csv", "earlier\n");
                           test_support::write_file(t.dir / "runs/old/u00.txt", "earlier\n");
                           fs::create_directory_symlink("old", t.dir / "runs/new");
                           return t.dir / "runs/old";
                       }},
        appearing_case{"another_run_created_it", "another run's folder, the same name from the same second",
                       "runs/new", false,
                       [](run_folder &t) {
                           t.write_record("other.bin", 2);
                           test_support::child_process other = t.uiacq({"--replay", "other.bin", "--data", "runs/new"});
                           EXPECT_TRUE(other.wait(60s));
                           EXPECT_EQ(other.exit_status, 0) << other.err();
                           EXPECT_EQ(names_in(t.dir / "runs/new").size(), 10u);  // with run.json
                           return t.dir / "runs/new";
                       }},
        appearing_case{"another_run_in_a_given_empty_folder", "another run in the empty folder both were given",
                       "runs/shared", true,
                       [](run_folder &t) {
                           t.write_record("other.bin", 2);
                           test_support::child_process other =
                               t.uiacq({"--replay", "other.bin", "--data", "runs/shared"});
                           EXPECT_TRUE(other.wait(60s));
                           EXPECT_EQ(other.exit_status, 0) << other.err();
                           EXPECT_EQ(names_in(t.dir / "runs/shared").size(), 10u);  // with run.json
                           return t.dir / "runs/shared";
                       }}),
    [](const ::testing::TestParamInfo<appearing_case> &info) { return std::string(info.param.name); });

// Two runs started at once into one folder, as two units a timer starts
// with --data 'runs/%Y%m%d-%H%M%S': whichever way they interleave, one has
// the folder and the other is refused with 4, and the folder holds the
// first's files only.
TEST_F(run_folder, two_runs_started_at_once_never_share_a_folder) {
    write_record("rec.bin", 2);
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const std::string folder = "runs/" + std::to_string(attempt);
        test_support::child_process first = uiacq({"--replay", "rec.bin", "--data", folder});
        test_support::child_process second = uiacq({"--replay", "rec.bin", "--data", folder});
        ASSERT_TRUE(first.wait(60s));
        ASSERT_TRUE(second.wait(60s));
        const int statuses[] = {first.exit_status, second.exit_status};
        EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), 0), 1) << first.err() << second.err();
        EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), 4), 1) << first.err() << second.err();
        EXPECT_EQ(names_in(dir / folder).size(), 10u);  // with run.json
        const std::vector<std::string> rows =
            test_support::split_lines(test_support::read_file(dir / (folder + "/index.csv")));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1].rfind("0,", 0), 0u);
        EXPECT_EQ(rows[2].rfind("1,", 0), 0u);
    }
}

// A link planted among the run's files, named as the next package's file,
// is not followed: the run ends with 4 and one line, the file it names keeps
// its content, and that package leaves no file of its own.
TEST_F(run_folder, a_link_planted_in_the_folder_ends_the_run_and_is_not_followed) {
    test_support::write_file(dir / "victim.txt", "keep me\n");
    fs::create_directory(dir / "shared");
    test_support::pty_pair port;
    port.enable_packet_mode();
    test_support::child_process run =
        uiacq({"--device", port.slave_path, "--data", "shared", "--packages", "3"}, port.slave_path);
    ASSERT_TRUE(port.wait_for_input_flush(20s)) << run.err();
    std::vector<reference_packages::expected_package> expected(3);
    for (int p = 0; p < 2; ++p) port.write_all(reference_packages::package(p, expected[p]));
    ASSERT_TRUE(test_support::eventually([&] {
        return test_support::split_lines(test_support::read_file(dir / "shared/index.csv")).size() == 3;
    })) << run.err();
    fs::create_symlink("../victim.txt", dir / "shared/i02_old.txt");
    try {
        port.write_all(reference_packages::package(2, expected[2]));
    } catch (const std::exception &) {
    }
    ASSERT_TRUE(run.wait(60s)) << "uiacq did not end";

    EXPECT_EQ(run.exit_status, 4) << run.err();
    const std::vector<std::string> lines = test_support::split_lines(run.err());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "uiacq: cannot create shared/i02_old.txt: File exists") << run.err();
    EXPECT_EQ(lines.size(), 4u) << "that line and the summary: " << run.err();
    EXPECT_EQ(test_support::read_file(dir / "victim.txt"), "keep me\n");
    EXPECT_EQ(names_in(dir / "shared"),
              (std::vector<std::string>{"i00.txt", "i00_old.txt", "i01.txt", "i01_old.txt", "i02_old.txt", "index.csv",
                                        "run.json", "u00.txt", "u00_old.txt", "u01.txt", "u01_old.txt"}))
        << "package 02 left none of its own files; the link is still there";
    EXPECT_TRUE(fs::is_symlink(dir / "shared/i02_old.txt"));
}

// A replay whose record can't be read (here a folder) ends with 3 before
// its first package, and leaves the folder as it found it: the same command
// gives the same again, not a refusal.
TEST_F(run_folder, a_run_whose_source_cant_be_read_leaves_the_folder_as_it_was) {
    fs::create_directory(dir / "adir");
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "kept");
    test_support::write_file(dir / "kept/notes.txt", "");
    const struct {
        const char *data;
        std::vector<std::string> options;
        const char *left;  // the folder that must be left as it was, "" for none
    } cases[] = {
        {"runs/a/b", {}, ""},
        {"empty", {}, "empty"},
        {"kept", {}, "kept"},
#if defined(UIACQ_HAVE_HDF5)
        {"runs/h5", {"--format", "hdf5"}, ""},
        {"empty", {"--format", "hdf5"}, "empty"},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.data) + (c.options.empty() ? "" : " " + c.options.back()));
        const std::vector<std::string> before = c.left[0] != 0 ? names_in(dir / c.left) : std::vector<std::string>{};
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::vector<std::string> args = {"--replay", "adir", "--data", c.data};
            args.insert(args.end(), c.options.begin(), c.options.end());
            test_support::child_process r = uiacq(args);
            ASSERT_TRUE(r.wait(60s));
            EXPECT_EQ(r.exit_status, 3) << "attempt " << attempt << ": " << r.err();
        }
        if (c.left[0] != 0) {
            EXPECT_EQ(names_in(dir / c.left), before);
        } else {
            EXPECT_FALSE(fs::exists(dir / c.data));
        }
    }
    EXPECT_FALSE(fs::exists(dir / "runs")) << "the folders the runs created for it are gone too";
}

// A run on a disk that fills up: it ends with 4, and what it leaves is
// whole: every package the index lists has its four files, in full, no
// package has files without a row, and the index ends with a whole row.
TEST_F(run_folder, on_a_full_disk_leaves_whole_packages_and_a_whole_index) {
    fs::create_directory(dir / "disk");
    if (::mount("tmpfs", (dir / "disk").c_str(), "tmpfs", 0, "size=400k") != 0) {
        GTEST_SKIP() << "a tmpfs can't be mounted here (not root?)";
    }
    struct unmount {
        std::string path;
        ~unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount_disk{dir / "disk"};
    write_record("rec.bin", 12);
    test_support::child_process r = uiacq({"--replay", "rec.bin", "--data", "disk/run"});
    ASSERT_TRUE(r.wait(60s));
    EXPECT_EQ(r.exit_status, 4) << r.err();

    const std::string index = test_support::read_file(dir / "disk/run/index.csv");
    ASSERT_FALSE(index.empty());
    EXPECT_EQ(index.back(), '\n') << index;
    const std::vector<std::string> rows = test_support::split_lines(index);
    ASSERT_GE(rows.size(), 2u) << "some packages fit: " << index;
    std::vector<std::string> expected_names = {"index.csv", "run.json"};
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const std::string n = rows[k].substr(0, rows[k].find(','));
        const std::string number = (n.size() < 2 ? "0" : "") + n;
        EXPECT_NE(rows[k].find(",written"), std::string::npos) << rows[k];
        for (const std::string name : {"u", "i"}) {
            expected_names.push_back(name + number + ".txt");
            expected_names.push_back(name + number + "_old.txt");
            EXPECT_EQ(test_support::split_lines(test_support::read_file(dir / ("disk/run/" + name + number + ".txt")))
                          .size(),
                      static_cast<std::size_t>(SAMPLE_COUNT));
        }
    }
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names_in(dir / "disk/run"), expected_names);
}

}  // namespace
