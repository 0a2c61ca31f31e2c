// How an unattended run ends while bytes are still coming: at a signal or
// the --duration deadline every package whose last byte had come off the
// port is written, only the one still being collected is dropped, and the
// summary says exactly that. At the wire pace the driver layer hands a
// steady stream over in batches, and under --fast the receive buffer holds
// many packages the receiver has not reached yet.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "console_texts.h"
#include "decoding/frame_layout.h"
#include "reference_packages.h"
#include "test_support.h"

using namespace std::chrono_literals;
using console_texts::announced;
using console_texts::COUNT_1;

namespace {

using steady = std::chrono::steady_clock;

const std::string INDEX_HEADER = "package,start_utc,stop_utc,bytes,skipped,status,malformed,file\n";

// The index's rows without the header.
std::vector<std::string> index_rows(const test_support::temp_dir &dir, const std::string &folder) {
    const std::string text = test_support::read_file(dir / (folder + "/index.csv"));
    if (text.rfind(INDEX_HEADER, 0) != 0) return {};
    return test_support::split_lines(text.substr(INDEX_HEADER.size()));
}

// The rows whose status column is status (",written"): the malformed and
// file columns come after it.
std::size_t rows_with(const std::vector<std::string> &rows, const std::string &status) {
    std::size_t n = 0;
    for (const std::string &row : rows) n += row.find(status + ",") != std::string::npos;
    return n;
}

// The bytes of a line at the wire pace (950000 baud, 95 bytes a
// millisecond), written from a thread of its own in 10 ms steps: first
// the packages, then bytes that are no start byte, so that the line stays
// steadily busy, until stopped. written_packages counts the packages
// whose last byte the line has taken.
class wire_writer {
public:
    wire_writer(const test_support::pty_pair &port, std::vector<std::uint8_t> packages)
        : port_(port), bytes_(std::move(packages)), thread_([this] { run(); }) {}
    ~wire_writer() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t written_packages() const { return written_.load() / PACKAGE_SIZE; }

private:
    void run() {
        constexpr std::size_t STEP = 950;
        auto next = steady::now();
        std::size_t at = 0;
        while (!stop_.load()) {
            if (at < bytes_.size()) {
                const std::size_t n = std::min(STEP, bytes_.size() - at);
                port_.write_all(std::vector<std::uint8_t>(bytes_.begin() + static_cast<long>(at),
                                                          bytes_.begin() + static_cast<long>(at + n)));
                at += n;
                written_ = at;
            } else {
                port_.write_all(std::vector<std::uint8_t>(STEP, 0x00));
            }
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }
    const test_support::pty_pair &port_;
    std::vector<std::uint8_t> bytes_;
    std::atomic<std::size_t> written_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct wire_case {
    const char *name;
    int signal;  // 0: the run ends at --duration 2
    int status;
};
void PrintTo(const wire_case &c, std::ostream *os) { *os << c.name; }

class wire_pace_end : public ::testing::TestWithParam<wire_case> {};

// Two packages, then the line stays busy without one: the end comes about
// 100 ms after the second package's last byte (before the layer hands
// 32 KiB over), and the second package must still be written.
TEST_P(wire_pace_end, writes_the_package_that_came_in_just_before) {
    const wire_case &c = GetParam();
    test_support::temp_dir dir;
    test_support::pty_pair port;
    port.enable_packet_mode();
    std::vector<std::string> argv = {UIACQ_BINARY, "--data", "out"};
    if (c.signal == 0) argv.insert(argv.end(), {"--duration", "2"});
    test_support::child_process child =
        test_support::spawn(argv, dir.path(), {"UIACQ_PORTS=" + port.slave_path}, dir.path());
    ASSERT_TRUE(port.wait_for_input_flush(20s)) << child.err();
    const auto purged = steady::now();

    std::vector<reference_packages::expected_package> expected(2);
    std::vector<std::uint8_t> packages = reference_packages::package(0, expected[0]);
    const std::vector<std::uint8_t> second = reference_packages::package(1, expected[1]);
    packages.insert(packages.end(), second.begin(), second.end());
    // With --duration 2 the packages go so that the second one ends about
    // 100 ms before the deadline (two packages take about 505 ms).
    if (c.signal == 0) std::this_thread::sleep_until(purged + 1395ms);
    wire_writer writer(port, packages);
    ASSERT_TRUE(test_support::eventually([&] { return writer.written_packages() == 2; }));
    if (c.signal != 0) {
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(kill(child.pid, c.signal), 0);
    }
    ASSERT_TRUE(child.wait(60s)) << "uiacq did not end";
    writer.stop();

    const std::string err = child.err();
    EXPECT_EQ(child.exit_status, c.status) << err;
    EXPECT_EQ(child.out(), COUNT_1 + announced(1, PACKAGE_SIZE) + announced(2, PACKAGE_SIZE));
    const std::vector<std::string> rows = index_rows(dir, "out");
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows_with(rows, ",written"), 2u);
    EXPECT_EQ(err.rfind("uiacq: 2 packages written, 0 rejected (wrong length)\n", 0), 0u) << err;
    for (int n = 0; n < 2; ++n) {
        const std::string name = "out/u0" + std::to_string(n) + ".txt";
        EXPECT_TRUE(test_support::same_text(test_support::read_file(dir / name),
                                            reference_packages::direct_lines(expected[n].u_direct, "\n")))
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(ends, wire_pace_end,
                         ::testing::Values(wire_case{"sigint", SIGINT, 130}, wire_case{"sigterm", SIGTERM, 143},
                                           wire_case{"duration", 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The emulator sends as fast as the reader takes (--fast): its summary comes
// once the driver layer holds every byte, most of them not yet reached by
// the receiver, which writes files far slower. The signal then comes; every
// package must still be written, and none is counted as dropped.
class fast_end : public ::testing::TestWithParam<const char *> {};

TEST_P(fast_end, a_signal_writes_every_package_in_the_receive_buffer) {
    constexpr int PACKAGES = 150;  // 3.6 MB: within the 4 MiB receive buffer
    test_support::temp_dir dir;
    test_support::child_process emulator = test_support::spawn(
        {UIACQ_EMULATE, "--fast", "--wait-purge", "--packages", std::to_string(PACKAGES)}, dir.path(), {},
        dir.path());
    std::string slave;
    ASSERT_TRUE(test_support::eventually([&] {
        const std::string out = emulator.out();
        if (out.find('\n') == std::string::npos) return false;
        slave = out.substr(0, out.find('\n'));
        return true;
    })) << emulator.err();
    std::vector<std::string> argv = {UIACQ_BINARY, "--data", "out"};
    if (std::string(GetParam()) == "hdf5") argv.insert(argv.end(), {"--format", "hdf5"});
    test_support::child_process child = test_support::spawn(argv, dir.path(), {"UIACQ_PORTS=" + slave}, dir.path());
    const std::string sent = "uiacq-emulate: " + std::to_string(PACKAGES) + " packages";
    ASSERT_TRUE(test_support::eventually([&] { return emulator.err().find(sent) != std::string::npos; }))
        << emulator.err() << child.err();
    const std::size_t rows_at_signal = index_rows(dir, "out").size();
    ASSERT_EQ(kill(child.pid, SIGINT), 0);
    ASSERT_TRUE(child.wait(120s)) << "uiacq did not end";
    ASSERT_TRUE(emulator.wait(60s));

    const std::string err = child.err();
    EXPECT_EQ(child.exit_status, 130) << err;
    const std::vector<std::string> rows = index_rows(dir, "out");
    EXPECT_EQ(rows_with(rows, ",written"), static_cast<std::size_t>(PACKAGES))
        << rows_at_signal << " rows when the signal came";
    EXPECT_NE(err.find("uiacq: " + std::to_string(PACKAGES) + " packages written, 0 rejected (wrong length)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("dropped"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(formats, fast_end,
#if defined(UIACQ_HAVE_HDF5)
                         ::testing::Values("text", "hdf5"),
#else
                         ::testing::Values("text"),
#endif
                         [](const auto &info) { return std::string(info.param); });

// The device's end package ends a run that goes on past packages of the
// wrong length.
TEST(end_package, ends_a_keep_going_run_with_status_0) {
    test_support::temp_dir dir;
    test_support::child_process run = test_support::spawn(
        {UIACQ_EMULATE, "--packages", "2", "--stop-inside", "0", "--end", "--run", "--", UIACQ_BINARY, "--keep-going",
         "--data", "out"},
        dir.path(), {}, dir.path());
    ASSERT_TRUE(run.wait(60s)) << "the run did not end at the end package";
    EXPECT_EQ(run.exit_status, 0) << run.err();
    EXPECT_NE(run.err().find("uiacq: 1 package written, 2 rejected (wrong length)\n"), std::string::npos) << run.err();
    const std::vector<std::string> rows = index_rows(dir, "out");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].substr(rows[2].size() - std::string(",2,0,wrong_length,0,").size()), ",2,0,wrong_length,0,")
        << rows[2];
}

}  // namespace
