// uiacq --format hdf5 run as a user runs it, on a pseudo-terminal: the one
// HDF5 file of the run holds the numbers the text files would, beside the
// index; killed with SIGKILL, it keeps every package flushed before.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>

#include "hdf5_run_reader.h"
#include "index_output.h"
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

    test_support::temp_dir dir;
    test_support::pty_pair port;
    test_support::child_process child;
};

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
    start({});
    std::vector<reference_packages::expected_package> expected(3);
    for (int p = 0; p < 3; ++p) port.write_all(reference_packages::package(p, expected[p]));
    // The index's row of a package comes after the package is in the file.
    ASSERT_TRUE(test_support::eventually([&] { return index_rows().size() == 4; }, 30s)) << child.err();
    // Half of a fourth package: the one being collected when it dies.
    reference_packages::expected_package fourth;
    std::vector<std::uint8_t> half = reference_packages::package(3, fourth);
    half.resize(half.size() / 2);
    port.write_all(half);
    ASSERT_EQ(kill(child.pid, SIGKILL), 0);
    ASSERT_TRUE(child.wait(30s));
    EXPECT_EQ(child.term_signal, SIGKILL);

    // A writer that died leaves the file marked as open for writing: readers
    // open it with SWMR read access (or after h5clear -s).
    const std::string path = test_support::only_hdf5_file(dir / "data");
    ASSERT_NE(path, "");
    const hdf5_run run = test_support::read_hdf5_run(path, true);
    ASSERT_TRUE(run.opened) << run.error;
    EXPECT_EQ(run.error, "");
    expect_packages(run, expected);
}

}  // namespace
