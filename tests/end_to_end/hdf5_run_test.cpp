// uiacq --format hdf5 run as a user runs it, on a pseudo-terminal: the one
// HDF5 file of the run holds the numbers the text files would, beside the
// index; killed with SIGKILL, it keeps every package flushed before, for a
// SWMR reader and, after the README's h5clear, for every reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <numeric>
#include <sys/mount.h>
#include <sys/stat.h>

#include "hdf5_run_reader.h"
#include "output/index_output.h"
#include "reference_packages.h"
#include "test_support.h"

using namespace std::chrono_literals;
using test_support::hdf5_run;

namespace {

class hdf5_run_test : public ::testing::Test {
protected:
    // Starts a run into ./data on the pseudo-terminal and waits until the
    // program has purged the port.
    void start(const std::vector<std::string> &options) {
        port.enable_packet_mode();
        std::vector<std::string> argv = {UIACQ_BINARY, "--data", "data", "--format", "hdf5"};
        argv.insert(argv.end(), options.begin(), options.end());
        child = test_support::spawn(argv, dir.path(), {"UIACQ_PORTS=" + port.slave_path}, dir.path());
        ASSERT_TRUE(port.wait_for_input_flush(20s)) << child.err();
    }
    std::vector<std::string> index_rows() const {
        return test_support::split_lines(test_support::read_file(dir / "data/index.csv"));
    }
    std::vector<std::string> data_files() const {
        std::vector<std::string> names;
        if (DIR *d = opendir((dir / "data").c_str())) {
            while (const dirent *entry = readdir(d))
                if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
            closedir(d);
        }
        return names;
    }
    void expect_packages(const hdf5_run &run, const std::vector<reference_packages::expected_package> &expected) {
        ASSERT_EQ(hdf5_run::rows(run.u), expected.size());
        ASSERT_EQ(run.start_ns.size(), expected.size());
        ASSERT_EQ(run.package.size(), expected.size());
        for (std::size_t r = 0; r < expected.size(); ++r) {
            SCOPED_TRACE("package " + std::to_string(r));
            EXPECT_EQ(run.package[r], static_cast<std::int32_t>(r));
            EXPECT_EQ(hdf5_run::row(run.u, r), expected[r].u_direct);
            EXPECT_EQ(hdf5_run::row(run.i, r), expected[r].i_direct);
            EXPECT_EQ(hdf5_run::row(run.u_old, r), expected[r].u_old);
            EXPECT_EQ(hdf5_run::row(run.i_old, r), expected[r].i_old);
            // The same time as the index's row.
            char start[UTC_TEXT_SIZE];
            format_utc(run.start_ns[r], start);
            const std::vector<std::string> rows = index_rows();
            ASSERT_GT(rows.size(), r + 1);
            EXPECT_EQ(rows[r + 1].rfind(std::to_string(r) + "," + start + ",", 0), 0u) << rows[r + 1];
        }
    }

    // Three packages, then half of a fourth (the one being collected when
    // it dies), then SIGKILL. The path of the run's file.
    std::string run_and_kill(std::vector<reference_packages::expected_package> &expected) {
        start({});
        expected.assign(3, {});
        for (int p = 0; p < 3; ++p) port.write_all(reference_packages::package(p, expected[p]));
        // The index's row of a package comes after the package is in the file.
        EXPECT_TRUE(test_support::eventually([&] { return index_rows().size() == 4; }, 30s)) << child.err();
        reference_packages::expected_package fourth;
        std::vector<std::uint8_t> half = reference_packages::package(3, fourth);
        half.resize(half.size() / 2);
        port.write_all(half);
        EXPECT_EQ(kill(child.pid, SIGKILL), 0);
        EXPECT_TRUE(child.wait(30s));
        EXPECT_EQ(child.term_signal, SIGKILL);
        return test_support::only_hdf5_file(dir / "data");
    }
    // Runs argv; its standard output, and its exit status into *status.
    std::string run_tool(const std::vector<std::string> &argv, int *status) {
        test_support::child_process tool = test_support::spawn(argv, dir.path(), {}, tool_output.path());
        *status = tool.wait(120s) ? tool.exit_status : -1;
        if (*status != 0) ADD_FAILURE() << argv[0] << ": " << tool.err();
        return tool.out();
    }

    test_support::temp_dir dir;
    test_support::temp_dir tool_output;
    test_support::pty_pair port;
    test_support::child_process child;
};

std::int64_t sum_of(const std::vector<std::int32_t> &samples) {
    return std::accumulate(samples.begin(), samples.end(), std::int64_t{0});
}

TEST_F(hdf5_run_test, one_file_holds_the_numbers_of_the_text_files_beside_the_index) {
    start({"--compress"});
    std::vector<reference_packages::expected_package> expected;
    port.write_all(reference_packages::stream(2, expected));
    ASSERT_TRUE(child.wait(60s));
    EXPECT_EQ(child.exit_status, 0) << child.err();

    const std::string path = test_support::only_hdf5_file(dir / "data");
    ASSERT_NE(path, "") << "not exactly one .h5 file";
    std::vector<std::string> files = data_files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"index.csv", path.substr(path.rfind('/') + 1)}));
    const std::vector<std::string> rows = index_rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows[3].find(",wrong_length"), std::string::npos) << rows[3];

    const hdf5_run run = test_support::read_hdf5_run(path, false);
    ASSERT_TRUE(run.opened) << run.error;
    EXPECT_EQ(run.error, "");
    expect_packages(run, expected);
    EXPECT_EQ(run.texts.at("program"), std::string("uiacq ") + UIACQ_VERSION);
    EXPECT_EQ(run.texts.at("device_port"), port.slave_path);
    EXPECT_EQ(run.baud_rate, 950000u);
    EXPECT_EQ(run.u_filters, (std::vector<int>{2, 1}));  // shuffle, deflate
    EXPECT_LE(run.run_start_ns, run.start_ns.front());
}

TEST_F(hdf5_run_test, after_sigkill_the_file_opens_with_every_package_flushed_before) {
    std::vector<reference_packages::expected_package> expected;
    const std::string path = run_and_kill(expected);
    ASSERT_NE(path, "");
    // A writer that died leaves the file marked as open for writing: readers
    // open it with SWMR read access (or after h5clear, below).
    const hdf5_run run = test_support::read_hdf5_run(path, true);
    ASSERT_TRUE(run.opened) << run.error;
    EXPECT_EQ(run.error, "");
    expect_packages(run, expected);
}

// After SIGKILL, the README's recovery (h5clear -s --increment=0, which
// marks the file closed and keeps all of it) gives every package to readers
// that don't read SWMR: HDF5's C API, h5dump and h5py. So does plain
// h5clear -s (which cuts the file to the end its superblock gives) for a
// kill between packages: the file is flushed after each one.
TEST_F(hdf5_run_test, after_sigkill_and_h5clear_every_reader_has_every_package) {
    if (std::string(UIACQ_H5CLEAR).empty() || std::string(UIACQ_H5DUMP).empty() ||
        std::string(UIACQ_PYTHON3).empty()) {
        GTEST_SKIP() << "needs h5clear and h5dump (Debian: hdf5-tools) and python3";
    }
    std::vector<reference_packages::expected_package> expected;
    const std::string path = run_and_kill(expected);
    ASSERT_NE(path, "");
    const std::vector<std::vector<std::string>> recoveries = {{"-s", "--increment=0"}, {"-s"}};
    for (const std::vector<std::string> &options : recoveries) {
        const std::string copy = dir / ("recovered" + std::to_string(options.size()) + ".h5");
        std::filesystem::copy_file(path, copy);
        std::vector<std::string> argv = {UIACQ_H5CLEAR};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(copy);
        SCOPED_TRACE(argv.size() == 4 ? "h5clear -s --increment=0" : "h5clear -s");
        int status = 0;
        run_tool(argv, &status);
        ASSERT_EQ(status, 0);

        const hdf5_run run = test_support::read_hdf5_run(copy, false);
        ASSERT_TRUE(run.opened) << run.error;
        EXPECT_EQ(run.error, "");
        expect_packages(run, expected);

        // h5dump -d /u: all three rows, the last one's samples too.
        const std::string dump = run_tool({UIACQ_H5DUMP, "-d", "/u", copy}, &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(dump.find("DATASPACE  SIMPLE { ( 3, 2400 )"), std::string::npos) << dump.substr(0, 400);
        EXPECT_NE(dump.find("(2,0): " + std::to_string(expected[2].u_direct[0]) + ","), std::string::npos)
            << dump.substr(0, 400);

        // h5py, opened as an ordinary reader: every row of every dataset.
        const std::string script =
            "import sys, h5py\n"
            "with h5py.File(sys.argv[1], 'r') as f:\n"
            "    print(*[f[n].shape[0] for n in ('u', 'i', 'u_old', 'i_old', 'package', 'start_ns')],\n"
            "          int(f['u'][2].astype('int64').sum()), int(f['i_old'][2].astype('int64').sum()))\n";
        const std::string read = run_tool({UIACQ_PYTHON3, "-c", script, copy}, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read, "3 3 3 3 3 3 " + std::to_string(sum_of(expected[2].u_direct)) + " " +
                            std::to_string(sum_of(expected[2].i_old)) + "\n");
    }
}

// A replay onto a disk that fills up: the HDF5 file is written on a thread
// of its own, yet the run ends as it did when the receiver wrote it: exit
// status 4, one line saying why, no package written after the failing one,
// and the summary counting the packages the file and the index took.
TEST(hdf5_full_disk, a_replay_onto_a_full_disk_ends_with_the_packages_written_before) {
    test_support::temp_dir dir;
    constexpr int PACKAGES = 80;  // 3 MiB of samples, on a disk of 1 MiB
    std::string record;
    for (int p = 0; p < PACKAGES; ++p) {
        reference_packages::expected_package expected;
        const std::vector<std::uint8_t> bytes = reference_packages::package(p % reference_packages::REFERENCE_FRAME_COUNT, expected);
        record.append(bytes.begin(), bytes.end());
    }
    test_support::write_file(dir / "rec.bin", record);
    std::filesystem::create_directory(dir / "disk");
    if (mount("tmpfs", (dir / "disk").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a tmpfs can't be mounted here (not root?)";
    struct unmount {
        std::string path;
        ~unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount_after{dir / "disk"};

    test_support::child_process child = test_support::spawn(
        {UIACQ_BINARY, "--replay", "rec.bin", "--data", "disk/data", "--format", "hdf5"}, dir.path(), {}, dir.path());
    ASSERT_TRUE(child.wait(60s));
    EXPECT_EQ(child.exit_status, 4) << child.err();
    const std::string err = child.err();
    std::size_t failures = 0;
    std::uint64_t written = 0;
    for (const std::string &line : test_support::split_lines(err)) {
        if (line.find(": cannot ") != std::string::npos) {
            ++failures;
            EXPECT_EQ(line.rfind("uiacq: disk/data/run-", 0), 0u) << line;
            EXPECT_NE(line.find(".h5: cannot write a package: No space left on device"), std::string::npos) << line;
        }
        if (line.find(" packages written, ") != std::string::npos) written = std::stoull(line.substr(7));
    }
    EXPECT_EQ(failures, 1u) << err;
    EXPECT_GT(written, 0u) << err;
    EXPECT_LT(written, static_cast<std::uint64_t>(PACKAGES)) << err;
    // The index lists exactly the packages counted, its header first.
    const std::vector<std::string> rows =
        test_support::split_lines(test_support::read_file(dir / "disk/data/index.csv"));
    EXPECT_EQ(rows.size(), written + 1) << err;
}

}  // namespace
