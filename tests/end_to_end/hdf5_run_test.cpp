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
#include "output/hdf5_output.h"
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
    start({"--compress", "--meta", "operator=Ana", "--meta", "bench=3"});
    std::vector<reference_packages::expected_package> expected;
    port.write_all(reference_packages::stream(2, expected));
    ASSERT_TRUE(child.wait(60s));
    EXPECT_EQ(child.exit_status, 0) << child.err();

    const std::string path = test_support::only_hdf5_file(dir / "data");
    ASSERT_NE(path, "") << "not exactly one .h5 file";
    std::vector<std::string> files = data_files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"index.csv", path.substr(path.rfind('/') + 1), "run.json"}));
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
    EXPECT_EQ(run.meta, (std::map<std::string, std::string>{{"bench", "3"}, {"operator", "Ana"}}));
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

// index.csv's rows, each split at its commas, without the header.
std::vector<std::vector<std::string>> index_columns(const std::string &folder) {
    std::vector<std::vector<std::string>> rows;
    const std::vector<std::string> lines = test_support::split_lines(test_support::read_file(folder + "/index.csv"));
    for (std::size_t k = 1; k < lines.size(); ++k) {
        std::vector<std::string> columns(1);
        for (const char c : lines[k]) {
            if (c == ',') columns.emplace_back();
            else columns.back() += c;
        }
        rows.push_back(columns);
    }
    return rows;
}
// Columns of index.csv (package,start_utc,stop_utc,bytes,skipped,status,malformed,file).
constexpr std::size_t STATUS = 5, MALFORMED = 6, FILE_COLUMN = 7;

// The .h5 files of folder, by name.
std::vector<std::string> parts_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".h5") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A run's series of parts read back: every part whole and closed (read
// without SWMR), named and numbered in order, with the run's start; the
// run's end in the last one only. The parts, in order.
std::vector<hdf5_run> read_parts(const std::string &folder) {
    std::vector<hdf5_run> runs;
    const std::vector<std::string> names = parts_in(folder);
    for (std::size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        runs.push_back(test_support::read_hdf5_run(folder + "/" + names[k], false));
        const hdf5_run &run = runs.back();
        EXPECT_TRUE(run.opened) << run.error;
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(names[k], hdf5_file_name(runs.front().run_start_ns, static_cast<int>(k)));
        EXPECT_EQ(run.numbers.contains("part") ? run.numbers.at("part") : -1, static_cast<std::int64_t>(k));
        EXPECT_EQ(run.run_start_ns, runs.front().run_start_ns);
        EXPECT_EQ(run.texts.at("run_start_utc"), runs.front().texts.at("run_start_utc"));
        EXPECT_EQ(run.texts.at("run_end").empty(), k + 1 != names.size()) << "the run's end in the last part only";
        EXPECT_EQ(run.frames_per_second, 9500.0);
    }
    return runs;
}

// Every package of the index in exactly one part, in order, that part the
// index's file; its per-row facts as the index has them.
void expect_each_package_in_its_part(const std::string &folder, const std::vector<hdf5_run> &runs) {
    const std::vector<std::vector<std::string>> rows = index_columns(folder);
    const std::vector<std::string> names = parts_in(folder);
    std::size_t row = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const hdf5_run &run = runs[k];
        ASSERT_EQ(hdf5_run::rows(run.u), run.package.size());
        ASSERT_EQ(run.stop_ns.size(), run.package.size());
        ASSERT_EQ(run.malformed.size(), run.package.size());
        for (std::size_t r = 0; r < run.package.size(); ++r, ++row) {
            // Rejected packages are in the table of the part, not in a row.
            while (row < rows.size() && rows[row][STATUS] != "written") {
                EXPECT_EQ(rows[row][FILE_COLUMN], "") << "row " << row;
                ++row;
            }
            ASSERT_LT(row, rows.size());
            SCOPED_TRACE("index row " + std::to_string(row));
            EXPECT_EQ(std::to_string(run.package[r]), rows[row][0]);
            EXPECT_EQ(rows[row][FILE_COLUMN], names[k]);
            EXPECT_EQ(std::to_string(run.malformed[r]), rows[row][MALFORMED]);
            char stop[UTC_TEXT_SIZE];
            format_utc(run.stop_ns[r], stop);
            EXPECT_EQ(rows[row][2], stop);
            EXPECT_LT(run.start_ns[r], run.stop_ns[r]);
        }
    }
    for (; row < rows.size(); ++row) EXPECT_NE(rows[row][STATUS], "written") << "row " << row << " in no part";
}

struct split_case {
    const char *name;
    std::vector<std::string> options;
};
void PrintTo(const split_case &c, std::ostream *os) { *os << c.name; }

class hdf5_split_run : public ::testing::TestWithParam<split_case> {};

// At the wire pace (the emulator at 950000 baud, three malformed bytes in
// every package), ten packages and the end package: every package in one
// part, none lost or twice, each part closed as the next begins.
TEST_P(hdf5_split_run, at_wire_pace_every_package_is_in_one_part_once) {
    constexpr int PACKAGES = 10;
    test_support::temp_dir dir;
    std::vector<std::string> argv = {UIACQ_EMULATE, "--packages", std::to_string(PACKAGES), "--malformed", "3",
                                     "--end", "--run", "--", UIACQ_BINARY, "--data", "data", "--format", "hdf5"};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    test_support::child_process run = test_support::spawn(argv, dir.path(), {}, dir.path());
    ASSERT_TRUE(run.wait(std::chrono::seconds(120)));
    ASSERT_EQ(run.exit_status, 0) << run.err();
    EXPECT_NE(run.err().find(" 0 bytes dropped"), std::string::npos) << run.err();
    const std::string folder = dir / "data";
    const std::vector<hdf5_run> runs = read_parts(folder);
    ASSERT_GE(runs.size(), 2u) << "no split";
    expect_each_package_in_its_part(folder, runs);
    std::vector<std::int32_t> all;
    std::vector<std::size_t> sizes;
    for (const hdf5_run &part : runs) {
        all.insert(all.end(), part.package.begin(), part.package.end());
        sizes.push_back(part.package.size());
        for (const std::uint32_t m : part.malformed) EXPECT_GE(m, 1u) << "three malformed bytes, at least one group";
    }
    std::vector<std::int32_t> every(PACKAGES);
    std::iota(every.begin(), every.end(), 0);
    EXPECT_EQ(all, every);
    if (GetParam().options[0] == "--split-packages") {
        EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2}));
    } else {
        // A part is a second from the run's start: all its packages start in
        // it, and the next part's in a later one.
        std::int64_t last_second = -1;
        for (const hdf5_run &part : runs) {
            const std::int64_t second = (part.start_ns.front() - part.run_start_ns) / 1000000000;
            EXPECT_GT(second, last_second);
            for (const std::int64_t t : part.start_ns) EXPECT_EQ((t - part.run_start_ns) / 1000000000, second);
            last_second = second;
        }
    }
    const hdf5_run &last = runs.back();
    EXPECT_EQ(last.texts.at("run_end"), "as_asked");
    EXPECT_EQ(last.numbers.at("run_packages_written"), PACKAGES);
    EXPECT_EQ(last.numbers.at("run_packages_rejected"), 1);
    ASSERT_EQ(last.rejected.size(), 1u) << "the end package";
    EXPECT_EQ(last.rejected[0].package, PACKAGES);
    EXPECT_EQ(last.rejected[0].bytes, 2u);
}

INSTANTIATE_TEST_SUITE_P(splits, hdf5_split_run,
                         ::testing::Values(split_case{"every_4_packages", {"--split-packages", "4"}},
                                           split_case{"every_second", {"--split", "1s"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// SIGHUP starts a new part with the next package, in a run without --split;
// two at once make one part, and the program lives on; SIGTERM then ends
// the run (143) and its end goes into the last part.
TEST_F(hdf5_run_test, sighup_starts_a_new_part_with_the_next_package) {
    start({});
    std::vector<reference_packages::expected_package> expected(4);
    const auto send = [&](int p, std::size_t rows) {
        port.write_all(reference_packages::package(p, expected[static_cast<std::size_t>(p)]));
        ASSERT_TRUE(test_support::eventually([&] { return index_rows().size() == rows + 1; }, 30s)) << child.err();
    };
    send(0, 1);
    ASSERT_EQ(kill(child.pid, SIGHUP), 0);
    send(1, 2);
    // The finished part is closed: an ordinary reader opens it while the run goes on.
    const hdf5_run first = test_support::read_hdf5_run(dir / ("data/" + parts_in(dir / "data").front()), false);
    ASSERT_TRUE(first.opened) << first.error;
    EXPECT_EQ(first.package, std::vector<std::int32_t>{0});
    if (!std::string(UIACQ_H5DUMP).empty()) {
        int status = 0;
        const std::string dump =
            run_tool({UIACQ_H5DUMP, "-d", "/package", dir / ("data/" + parts_in(dir / "data").front())}, &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(dump.find("DATASPACE  SIMPLE { ( 1 ) / ( H5S_UNLIMITED ) }"), std::string::npos) << dump;
    }
    send(2, 3);
    ASSERT_EQ(kill(child.pid, SIGHUP), 0);
    ASSERT_EQ(kill(child.pid, SIGHUP), 0);
    send(3, 4);
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    ASSERT_TRUE(child.wait(60s));
    EXPECT_EQ(child.exit_status, 128 + SIGTERM) << child.err();
    const std::vector<hdf5_run> runs = read_parts(dir / "data");
    ASSERT_EQ(runs.size(), 3u) << "a part ahead was left, or two SIGHUPs made two parts";
    EXPECT_EQ(runs[0].package, std::vector<std::int32_t>{0});
    EXPECT_EQ(runs[1].package, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(runs[2].package, std::vector<std::int32_t>{3});
    EXPECT_EQ(hdf5_run::row(runs[1].u, 1), expected[2].u_direct);
    expect_each_package_in_its_part(dir / "data", runs);
    EXPECT_EQ(runs[2].texts.at("run_end"), "signal");
    EXPECT_EQ(runs[2].numbers.at("run_end_signal"), SIGTERM);
    EXPECT_EQ(runs[2].numbers.at("run_packages_written"), 4);
    EXPECT_EQ(runs[0].malformed, std::vector<std::uint32_t>{6}) << "the reference package's malformed groups";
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
        // The HDF5 file's failure, one line (run.json's end can't be
        // written either, and says so).
        if (line.find(": cannot ") != std::string::npos && line.find("/run.json: ") == std::string::npos) {
            ++failures;
            EXPECT_EQ(line.rfind("uiacq: disk/data/run-", 0), 0u) << line;
            EXPECT_NE(line.find(".h5: cannot write a package: No space left on device"), std::string::npos) << line;
        }
        if (line.find(" packages written, ") != std::string::npos) written = std::stoull(line.substr(7));
    }
    EXPECT_EQ(failures, 1u) << err;
    EXPECT_EQ(err.find("HDF5-DIAG"), std::string::npos) << "HDF5's own error stack, on the writer's thread";
    EXPECT_GT(written, 0u) << err;
    EXPECT_LT(written, static_cast<std::uint64_t>(PACKAGES)) << err;
    // The index lists exactly the packages counted, its header first.
    const std::vector<std::string> rows =
        test_support::split_lines(test_support::read_file(dir / "disk/data/index.csv"));
    EXPECT_EQ(rows.size(), written + 1) << err;
}

}  // namespace
