// --record and --replay as a user runs them: a run recorded while the
// emulator plays the device over a pseudo-terminal, the record replayed and
// played back by the emulator (--from), every file compared; replays of
// hand-made records with faults; a record whose disk is full.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console_texts.h"
#include "frame_layout.h"
#include "reference_packages.h"
#include "test_support.h"

namespace fs = std::filesystem;
using console_texts::announced;
using console_texts::COUNT_1;
using test_support::read_binary_file;
using test_support::split_lines;

namespace {

struct run_result {
    int status = -1;
    std::string out, err;
};

class record_replay : public ::testing::Test {
protected:
    run_result run(const std::vector<std::string> &argv) {
        test_support::child_process child = test_support::spawn(argv, dir.path(), {}, dir.path());
        run_result r;
        if (!child.wait(std::chrono::seconds(60))) {
            ADD_FAILURE() << argv[0] << " did not end";
            return r;
        }
        r.status = child.exit_status;
        r.out = child.out();
        r.err = child.err();
        return r;
    }
    run_result uiacq(std::vector<std::string> args) {
        args.insert(args.begin(), UIACQ_BINARY);
        return run(args);
    }
    // The emulator with `emulate` as its options, uiacq with `args` as the
    // command it runs. The emulator's lines are left out of err.
    run_result emulated(std::vector<std::string> emulate, const std::vector<std::string> &args) {
        emulate.insert(emulate.begin(), UIACQ_EMULATE);
        emulate.insert(emulate.end(), {"--run", "--", UIACQ_BINARY});
        emulate.insert(emulate.end(), args.begin(), args.end());
        run_result r = run(emulate);
        std::string own;
        for (const std::string &line : split_lines(r.err))
            if (line.rfind("uiacq-emulate: ", 0) != 0) own += line + "\n";
        r.err = own;
        return r;
    }
    void write(const std::string &name, const std::vector<std::uint8_t> &bytes) const {
        test_support::write_file(dir / name, std::string(bytes.begin(), bytes.end()));
    }
    // The folder's files by name, index.csv without its two time columns.
    std::vector<std::pair<std::string, std::string>> files_of(const std::string &folder) const {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto &entry : fs::directory_iterator(dir / folder)) {
            const std::string name = entry.path().filename().string();
            std::string text = read_binary_file(entry.path().string());
            if (name == "index.csv") text = without_times(text);
            files.emplace_back(name, text);
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    static std::string without_times(const std::string &index) {
        std::string out;
        for (const std::string &row : split_lines(index)) {
            const std::size_t first = row.find(',');
            const std::size_t third = row.find(',', row.find(',', first + 1) + 1);
            out += row.substr(0, first) + row.substr(third) + "\n";
        }
        return out;
    }
    // The three summary lines' first, which a replay gives as the run did.
    static std::string tally_line(const std::string &err) {
        for (const std::string &line : split_lines(err))
            if (line.find(" written, ") != std::string::npos) return line;
        return "";
    }

    test_support::temp_dir dir;
};

TEST_F(record_replay, a_recorded_run_replays_and_plays_back_to_the_same_output) {
    const run_result live = emulated({"--packages", "3", "--end", "--fast"}, {"--data", "live", "--record", "rec.bin"});
    ASSERT_EQ(live.status, 0) << live.err;
    const std::string expected_out =
        COUNT_1 + announced(1, PACKAGE_SIZE) + announced(2, PACKAGE_SIZE) + announced(3, PACKAGE_SIZE) + announced(4, 2);
    EXPECT_EQ(live.out, expected_out);
    // Every byte sent: three packages and the short one, nothing else.
    const std::string record = read_binary_file(dir / "rec.bin");
    ASSERT_EQ(record.size(), 3u * PACKAGE_SIZE + 2);
    EXPECT_EQ(record.substr(record.size() - 2), "\xF0\xFF");
    const auto live_files = files_of("live");
    ASSERT_EQ(live_files.size(), 4u * 3 + 1);  // the index too; a run leaves no files for the short package

    const run_result replay = uiacq({"--replay", "rec.bin", "--data", "replay"});
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.out, expected_out);
    EXPECT_EQ(tally_line(replay.err), tally_line(live.err));
    EXPECT_NE(replay.err.find("bytes the driver lost: not known (a replay)"), std::string::npos) << replay.err;
    EXPECT_TRUE(live_files == files_of("replay"));

    // The emulator plays the record back; recorded again, it is the same.
    const run_result played = emulated({"--from", "rec.bin", "--fast"}, {"--data", "played", "--record", "again.bin"});
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.out, expected_out);
    EXPECT_TRUE(live_files == files_of("played"));
    EXPECT_TRUE(read_binary_file(dir / "again.bin") == record);
}

struct replay_case {
    const char *name;
    std::string file;  // the record replayed: rec.bin, the one below
    std::vector<std::string> options;
    int status;
    std::string out;  // without the cut-off package's messages
    bool cut_off;     // the run takes in the package the end of the file cut off
    std::vector<std::string> index_rows;  // without the times
    std::vector<std::string> err_lines;   // each found on standard error
};
void PrintTo(const replay_case &c, std::ostream *os) { *os << c.name; }

class replay_faults : public record_replay, public ::testing::WithParamInterface<replay_case> {};

// A record: 3 stray bytes, package 0, package 1 with a byte left out,
// package 2, then the first 1000 bytes of package 3, where the file ends.
TEST_P(replay_faults, give_the_messages_and_files_of_a_live_run) {
    const replay_case &c = GetParam();
    std::vector<reference_packages::expected_package> expected(4);
    std::vector<std::uint8_t> bytes = {0x01, 0xFF, 0x02};
    for (int p = 0; p < 4; ++p) {
        std::vector<std::uint8_t> package = reference_packages::package(p, expected[p]);
        if (p == 1) package.erase(package.begin() + 5000);
        if (p == 3) package.resize(1000);
        bytes.insert(bytes.end(), package.begin(), package.end());
    }
    write("rec.bin", bytes);
    std::vector<std::string> args = {"--replay", c.file, "--data", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const run_result r = uiacq(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The stop message of a cut-off package shows the last byte of the file.
    EXPECT_EQ(r.out, c.out + (c.cut_off ? announced(4, 1000, bytes.back()) : ""));
    for (const std::string &line : c.err_lines) EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
    if (c.status != 0) {
        EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
        return;
    }
    std::string index = "package,bytes,skipped,status\n";
    for (const std::string &row : c.index_rows) index += row + "\n";
    EXPECT_EQ(without_times(test_support::read_file(dir / "out/index.csv")), index);
    EXPECT_TRUE(test_support::same_text(test_support::read_file(dir / "out/u00.txt"),
                                        reference_packages::direct_lines(expected[0].u_direct, "\n")));
    EXPECT_TRUE(test_support::same_text(test_support::read_file(dir / "out/i00_old.txt"),
                                        reference_packages::old_lines(expected[0].i_old, "\n")));
    EXPECT_FALSE(test_support::file_exists(dir / "out/u01.txt"));
    EXPECT_EQ(test_support::file_exists(dir / "out/u02.txt"), c.index_rows.size() > 2);
    EXPECT_FALSE(test_support::file_exists(dir / "out/u03.txt"));
}

const std::string TWO = COUNT_1 + announced(1, PACKAGE_SIZE) + announced(2, PACKAGE_SIZE - 1);

INSTANTIATE_TEST_SUITE_P(
    records, replay_faults,
    ::testing::Values(
        replay_case{"wrong_length_ends_the_run", "rec.bin", {}, 0, TWO, false,
                    {"0,24002,3,written", "1,24001,0,wrong_length"},
                    {"uiacq: 1 package written, 1 rejected (wrong length)"}},
        replay_case{"keep_going_to_the_end_of_the_file",
                    "rec.bin",
                    {"--keep-going"},
                    0,
                    TWO + announced(3, PACKAGE_SIZE),
                    true,
                    {"0,24002,3,written", "1,24001,0,wrong_length", "2,24002,0,written", "3,1000,0,wrong_length"},
                    {"uiacq: package number 3: cut off by the end of the replay after 1000 bytes: no files",
                     "uiacq: 2 packages written, 2 rejected (wrong length)"}},
        replay_case{"packages_limit",
                    "rec.bin",
                    {"--packages", "1"},
                    0,
                    COUNT_1 + announced(1, PACKAGE_SIZE),
                    false,
                    {"0,24002,3,written"},
                    {"uiacq: 1 package written, 0 rejected (wrong length)"}},
        replay_case{"missing_file", "nothing.bin", {}, 3, "", false, {},
                    {"uiacq: cannot open nothing.bin: No such file or directory"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(record_replay, a_record_that_cant_be_written_ends_the_run_with_4_and_whole_files) {
    // About 10 s of packages at the wire's pace; the full disk ends the run
    // long before.
    const run_result r = emulated({"--packages", "40", "--end"}, {"--data", "out", "--record", "/dev/full"});
    EXPECT_EQ(r.status, 4);
    const std::vector<std::string> err = split_lines(r.err);
    EXPECT_EQ(std::count(err.begin(), err.end(), "uiacq: cannot write the record /dev/full: No space left on device"), 1)
        << r.err;
    const std::vector<std::string> rows = split_lines(test_support::read_file(dir / "out/index.csv"));
    ASSERT_GE(rows.size(), 1u);
    const std::size_t packages = rows.size() - 1;
    EXPECT_LT(packages, 40u);
    // The package being collected when the run ended was dropped, unannounced.
    const std::vector<std::string> out = split_lines(r.out);
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string &line) { return line.rfind("Package", 0) == 0; }),
              static_cast<std::ptrdiff_t>(packages));
    for (std::size_t p = 0; p < packages; ++p) {
        EXPECT_NE(rows[p + 1].find(",written"), std::string::npos) << rows[p + 1];
        char name[16];
        for (const char *format : {"u%02zu.txt", "i%02zu.txt", "u%02zu_old.txt", "i%02zu_old.txt"}) {
            std::snprintf(name, sizeof name, format, p);
            EXPECT_EQ(split_lines(test_support::read_file(dir / ("out/" + std::string(name)))).size(),
                      static_cast<std::size_t>(SAMPLE_COUNT))
                << name;
        }
    }
}

}  // namespace
