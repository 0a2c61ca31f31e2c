// --record and --replay as a user runs them: a run recorded while the
// emulator plays the device over a pseudo-terminal, the record replayed and
// played back by the emulator (--from), every file compared; runs ended by
// their limits replayed; replays of hand-made records with faults; records
// whose disk is full or whose FIFO's reader goes away or stops reading; a
// record that is never overwritten; signals while a FIFO sends or takes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console_texts.h"
#include "decoding/frame_layout.h"
#include "reference_packages.h"
#include "test_support.h"

namespace fs = std::filesystem;
using console_texts::announced;
using console_texts::COUNT_1;
using test_support::read_binary_file;
using test_support::split_lines;
using namespace std::chrono_literals;

namespace {

struct run_result {
    int status = -1;
    std::string out, err;
};

class record_replay : public ::testing::Test {
protected:
    run_result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
        test_support::child_process child = test_support::spawn(argv, dir.path(), env, dir.path());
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
    run_result uiacq(std::vector<std::string> args, const std::vector<std::string> &env = {}) {
        args.insert(args.begin(), UIACQ_BINARY);
        return run(args, env);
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
            if (name == "run.json") continue;  // its times and options are the run's own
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
    std::string out;  // without the start of the package the end of the file cuts off
    bool cut_off;     // the run begins the package the end of the file cuts off, and drops it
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
    // A live run that ended there would have dropped the package unannounced.
    EXPECT_EQ(r.out, c.out + (c.cut_off ? "start_byte = 0xF0\n" : ""));
    for (const std::string &line : c.err_lines) EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
    if (c.status != 0) {
        EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
        return;
    }
    std::string index = "package,bytes,skipped,status,malformed,file\n";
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
                    {"0,24002,3,written,6,u00.txt", "1,24001,0,wrong_length,0,"},
                    {"uiacq: 1 package written, 1 rejected (wrong length)"}},
        replay_case{"keep_going_to_the_end_of_the_file",
                    "rec.bin",
                    {"--keep-going"},
                    0,
                    TWO + announced(3, PACKAGE_SIZE),
                    true,
                    {"0,24002,3,written,6,u00.txt", "1,24001,0,wrong_length,0,", "2,24002,0,written,6,u02.txt"},
                    {"uiacq: 2 packages written, 1 rejected (wrong length), 1 dropped while it was being collected "
                     "when the run ended"}},
        replay_case{"packages_limit",
                    "rec.bin",
                    {"--packages", "1"},
                    0,
                    COUNT_1 + announced(1, PACKAGE_SIZE),
                    false,
                    {"0,24002,3,written,6,u00.txt"},
                    {"uiacq: 1 package written, 0 rejected (wrong length)"}},
        replay_case{"missing_file", "nothing.bin", {}, 3, "", false, {},
                    {"uiacq: cannot open nothing.bin: No such file or directory"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A live run ended by --packages or --duration, and its record replayed:
// the same messages, files and index rows (the replay makes the package the
// end of the record cuts off the one dropped, as the run dropped it).
struct limit_case {
    const char *name;
    std::vector<std::string> emulate;
    std::vector<std::string> options;
    std::size_t record_size;  // 0: not known beforehand
};
void PrintTo(const limit_case &c, std::ostream *os) { *os << c.name; }

class replayed_limits : public record_replay, public ::testing::WithParamInterface<limit_case> {};

TEST_P(replayed_limits, give_the_packages_of_the_run_that_recorded_them) {
    const limit_case &c = GetParam();
    std::vector<std::string> args = {"--data", "live", "--record", "rec.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const run_result live = emulated(c.emulate, args);
    ASSERT_EQ(live.status, 0) << live.err;
    const std::string record = read_binary_file(dir / "rec.bin");
    if (c.record_size != 0) {
        EXPECT_EQ(record.size(), c.record_size);
    }

    const run_result replay = uiacq({"--replay", "rec.bin", "--data", "replay"});
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.out, live.out);
    EXPECT_EQ(tally_line(replay.err), tally_line(live.err)) << live.err << replay.err;
    EXPECT_TRUE(files_of("live") == files_of("replay"));
}

INSTANTIATE_TEST_SUITE_P(
    runs, replayed_limits,
    ::testing::Values(limit_case{"packages", {"--packages", "6", "--fast"}, {"--packages", "2"}, 2u * PACKAGE_SIZE},
                      // About 8 packages of 40 at the wire's pace: the end
                      // comes in one of them.
                      limit_case{"duration", {"--packages", "40"}, {"--duration", "2"}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The reading end of a FIFO, opened before uiacq opens its writing end.
struct fifo_reader {
    int fd = -1;
    std::thread thread;
    explicit fifo_reader(const std::string &path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
    }
    // Reads the first bytes that come, then closes its end.
    void go_away_after_the_first_bytes() {
        thread = std::thread([this] {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 30000) == 1) {
                char chunk[4096];
                (void)!::read(fd, chunk, sizeof chunk);
            }
            ::close(fd);
            fd = -1;
        });
    }
    ~fifo_reader() {
        if (thread.joinable()) thread.join();
        if (fd >= 0) ::close(fd);
    }
    fifo_reader(const fifo_reader &) = delete;
    fifo_reader &operator=(const fifo_reader &) = delete;
};

enum class reader { none, goes_away, never_reads };

struct record_fault_case {
    const char *name;
    std::string record;
    reader fifo;
    std::vector<std::string> emulate;
    std::vector<std::string> options;
    std::string line;  // the one line about the record, up to its end or a variable part
};
void PrintTo(const record_fault_case &c, std::ostream *os) { *os << c.name; }

class record_faults : public record_replay, public ::testing::WithParamInterface<record_fault_case> {};

// Whatever the record's disk or reader does, the run ends by itself with 4,
// one line and the summary, every package it began whole.
TEST_P(record_faults, end_the_run_with_4_and_whole_files) {
    const record_fault_case &c = GetParam();
    std::unique_ptr<fifo_reader> fifo;
    if (c.fifo != reader::none) fifo = std::make_unique<fifo_reader>(dir / c.record);
    if (c.fifo == reader::goes_away) fifo->go_away_after_the_first_bytes();
    std::vector<std::string> args = {"--data", "out", "--record", c.record};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const run_result r = emulated(c.emulate, args);
    EXPECT_EQ(r.status, 4) << r.err;
    const std::vector<std::string> err = split_lines(r.err);
    EXPECT_EQ(std::count_if(err.begin(), err.end(),
                            [](const std::string &line) { return line.find("record") != std::string::npos; }),
              1)
        << r.err;
    EXPECT_EQ(std::count_if(err.begin(), err.end(),
                            [&](const std::string &line) { return line.rfind(c.line, 0) == 0; }),
              1)
        << r.err;
    EXPECT_NE(tally_line(r.err), "") << r.err;
    const std::vector<std::string> rows = split_lines(test_support::read_file(dir / "out/index.csv"));
    ASSERT_GE(rows.size(), 1u);
    const std::size_t packages = rows.size() - 1;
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

INSTANTIATE_TEST_SUITE_P(
    records, record_faults,
    ::testing::Values(
        // About 10 s of packages at the wire's pace; the fault ends the run
        // long before.
        record_fault_case{"full_disk", "/dev/full", reader::none, {"--packages", "40", "--end"}, {},
                          "uiacq: cannot write the record /dev/full: No space left on device"},
        record_fault_case{"fifo_reader_goes_away", "rec.fifo", reader::goes_away, {"--packages", "40", "--end"}, {},
                          "uiacq: cannot write the record rec.fifo: Broken pipe"},
        // More than the record's buffer, as fast as uiacq takes it.
        record_fault_case{"fifo_reader_never_reads", "rec.fifo", reader::never_reads, {"--packages", "400", "--fast"},
                          {}, "uiacq: the record rec.fifo fell more than 4 MiB behind"},
        // The run ends long before the buffer is full; the rest can't be
        // written.
        record_fault_case{"fifo_reader_never_reads_at_the_end", "rec.fifo", reader::never_reads,
                          {"--packages", "40"}, {"--duration", "2"},
                          "uiacq: the record rec.fifo did not take the last "}),
    [](const auto &info) { return std::string(info.param.name); });

// A run that can't start leaves the record's name alone; an existing file
// is never overwritten.
struct untouched_case {
    const char *name;
    bool record_exists;
    std::string folder;
    std::string line;
};
void PrintTo(const untouched_case &c, std::ostream *os) { *os << c.name; }

class untouched_record : public record_replay, public ::testing::WithParamInterface<untouched_case> {};

TEST_P(untouched_record, is_left_as_it_was) {
    const untouched_case &c = GetParam();
    const std::string earlier(480000, 'r');
    if (c.record_exists) test_support::write_file(dir / "rec.bin", earlier);
    test_support::write_file(dir / "afile", "");
    test_support::pty_pair port;
    const run_result r = uiacq({"--data", c.folder, "--record", "rec.bin", "--duration", "1"},
                               {"UIACQ_PORTS=" + port.slave_path});
    EXPECT_EQ(r.status, 4) << r.err;
    const std::vector<std::string> err = split_lines(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], c.line);
    if (c.record_exists) {
        // Refused as a folder is: before anything else, one line.
        EXPECT_EQ(err.size(), 1u) << r.err;
        EXPECT_TRUE(read_binary_file(dir / "rec.bin") == earlier);
        EXPECT_FALSE(fs::exists(dir / c.folder));
    } else {
        EXPECT_FALSE(fs::exists(dir / "rec.bin"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    records, untouched_record,
    ::testing::Values(untouched_case{"an_existing_record", true, "out",
                                     "uiacq: --record rec.bin: the file exists; a record never overwrites one, "
                                     "give another name"},
                      untouched_case{"a_folder_that_cant_be_created", false, "afile/x",
                                     "uiacq: cannot create the folder afile/x: Not a directory"}),
    [](const auto &info) { return std::string(info.param.name); });

// A signal ends a run at once while a FIFO record waits for its reader, or
// a replayed FIFO for its writer or its bytes: the summary, and the
// signal's status.
struct fifo_signal_case {
    const char *name;
    bool replay;         // the FIFO is replayed; else recorded
    bool writer;         // a writer holds the replayed FIFO open and sends nothing
    int signal, status;
};
void PrintTo(const fifo_signal_case &c, std::ostream *os) { *os << c.name; }

class fifo_signal : public record_replay, public ::testing::WithParamInterface<fifo_signal_case> {};

TEST_P(fifo_signal, ends_the_run_at_once) {
    const fifo_signal_case &c = GetParam();
    const std::string fifo = dir / "rec.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test_support::pty_pair port;
    if (!c.replay) port.enable_packet_mode();
    const std::vector<std::string> args = {UIACQ_BINARY, c.replay ? "--replay" : "--record", "rec.fifo", "--data",
                                           "out"};
    test_support::child_process child =
        test_support::spawn(args, dir.path(), {"UIACQ_PORTS=" + port.slave_path}, dir.path());
    int writer = -1;
    if (c.writer) {
        // Once uiacq has opened its end.
        ASSERT_TRUE(
            test_support::eventually([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    }
    // A record is opened once the device is set up, before the folder is
    // claimed; a replay is read once the outputs are set up.
    if (c.replay) {
        EXPECT_TRUE(test_support::eventually([&] { return fs::exists(dir / "out/index.csv"); })) << child.err();
    } else {
        EXPECT_TRUE(port.wait_for_input_flush(20s)) << child.err();
    }
    ASSERT_EQ(::kill(child.pid, c.signal), 0);
    const bool ended = child.wait(20s);
    if (writer >= 0) ::close(writer);
    ASSERT_TRUE(ended) << "uiacq did not end";
    EXPECT_EQ(child.exit_status, c.status) << child.err();
    EXPECT_EQ(tally_line(child.err()), "uiacq: 0 packages written, 0 rejected (wrong length)") << child.err();
}

INSTANTIATE_TEST_SUITE_P(
    fifos, fifo_signal,
    ::testing::Values(fifo_signal_case{"record_without_reader", false, false, SIGINT, 130},
                      fifo_signal_case{"replay_without_writer", true, false, SIGTERM, 143},
                      fifo_signal_case{"replay_of_a_writer_that_sends_nothing", true, true, SIGHUP, 129}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(record_replay, a_fifo_record_that_finds_no_reader_ends_the_run_at_its_duration_with_4) {
    ASSERT_EQ(::mkfifo((dir / "rec.fifo").c_str(), 0600), 0);
    test_support::pty_pair port;
    const run_result r = uiacq({"--record", "rec.fifo", "--data", "out", "--duration", "1"},
                               {"UIACQ_PORTS=" + port.slave_path});
    EXPECT_EQ(r.status, 4) << r.err;
    const std::vector<std::string> err = split_lines(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "uiacq: the record rec.fifo: the FIFO had no reader before the run's end");
    EXPECT_EQ(tally_line(r.err), "uiacq: 0 packages written, 0 rejected (wrong length)") << r.err;
}

// A file that is no record: one line says so. Text or nothing plays as a
// record without a package (the run ends as asked); an HDF5 file, a run's
// output, is refused before anything is made.
TEST_F(record_replay, a_file_that_is_no_record_is_said_to_be_none) {
    const std::string hdf5_signature("\x89HDF\r\n\x1a\n", 8);
    const struct {
        const char *name;
        std::string content;
        int status;
        std::string line;
    } cases[] = {
        {"passwd", "root:x:0:0:root:/root:/bin/bash\n", 0,
         "uiacq: no package in passwd: is it a record made with --record?"},
        {"empty.bin", "", 0, "uiacq: no package in empty.bin: is it a record made with --record?"},
        {"run.h5", hdf5_signature + std::string(2000, '\0'), 3,
         "uiacq: --replay run.h5: an HDF5 file, not a record: uiacq-compare and uiacq-plot read it (a record is "
         "what --record writes)"},
        {"block.h5", std::string(512, ' ') + hdf5_signature + std::string(600, '\0'), 3,
         "uiacq: --replay block.h5: an HDF5 file, not a record: uiacq-compare and uiacq-plot read it (a record is "
         "what --record writes)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_file(dir / c.name, c.content);
        const std::string folder = std::string("out-") + c.name;
        const run_result r = uiacq({"--replay", c.name, "--data", folder});
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<std::string> err = split_lines(r.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], c.line);
        if (c.status == 0) {
            EXPECT_EQ(tally_line(r.err), "uiacq: 0 packages written, 0 rejected (wrong length)") << r.err;
        } else {
            EXPECT_EQ(err.size(), 1u) << r.err;
            EXPECT_FALSE(fs::exists(dir / folder)) << "nothing made";
        }
    }
}

}  // namespace
