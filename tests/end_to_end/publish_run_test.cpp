// uiacq --publish run as a user runs it, on a pseudo-terminal, with a
// subscriber of the test's: every package comes, header and samples exact;
// a subscriber that never reads does not hold the run up; an endpoint that
// can't be bound ends the run before the device is touched.
#include <gtest/gtest.h>

#include <cstring>

#include "message_header.h"
#include "output/index_output.h"
#include "reference_packages.h"
#include "test_support.h"
#include "zmq_test_socket.h"

using namespace std::chrono_literals;
using test_support::zmq_test_socket;

namespace {

class publish_run_test : public ::testing::Test {
protected:
    // Starts a run into ./data on the pseudo-terminal, publishing at
    // endpoint(), and waits until it has purged the port (the socket is
    // bound by then).
    void start(const std::vector<std::string> &options) {
        port.enable_packet_mode();
        std::vector<std::string> argv = {UIACQ_BINARY, "--data", "data", "--quiet", "--publish", endpoint()};
        argv.insert(argv.end(), options.begin(), options.end());
        child = test_support::spawn(argv, dir.path(), {"UIACQ_PORTS=" + port.slave_path}, dir.path());
        ASSERT_TRUE(port.wait_for_input_flush(20s)) << child.err();
    }
    std::string endpoint() const { return "ipc://" + dir.path() + "/bench"; }
    std::vector<std::string> index_rows() const {
        return test_support::split_lines(test_support::read_file(dir / "data/index.csv"));
    }
    static std::vector<std::int32_t> samples_of(const std::string &frame) {
        std::vector<std::int32_t> samples(frame.size() / 4);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const auto *b = reinterpret_cast<const unsigned char *>(frame.data()) + 4 * k;
            samples[k] = static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                                   std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
        }
        return samples;
    }

    test_support::temp_dir dir;
    test_support::pty_pair port;
    test_support::child_process child;
};

TEST_F(publish_run_test, a_subscriber_gets_every_package_with_its_header_and_samples) {
    start({"--keep-going"});
    zmq_test_socket subscriber(ZMQ_SUB);
    ASSERT_TRUE(subscriber.connect(endpoint()));
    ASSERT_TRUE(subscriber.wait_for_handshake(30s));
    // Three packages, one of the wrong length between them, then the end.
    std::vector<reference_packages::expected_package> expected(3);
    port.write_all(reference_packages::package(0, expected[0]));
    port.write_all({0xF0, 0x01, 0x02, 0xFF});
    port.write_all(reference_packages::package(1, expected[1]));
    port.write_all(reference_packages::package(2, expected[2]));
    port.write_all({0xF0, 0xFF});
    ASSERT_TRUE(child.wait(60s));
    EXPECT_EQ(child.exit_status, 0) << child.err();

    const std::vector<std::string> rows = index_rows();
    ASSERT_EQ(rows.size(), 6u);  // the header and five packages
    std::string run;
    std::size_t written = 0;
    for (std::uint64_t seq = 0; seq < 5; ++seq) {
        SCOPED_TRACE("message " + std::to_string(seq));
        const std::vector<std::string> frames = subscriber.receive(30s);
        ASSERT_FALSE(frames.empty());
        message_header header;
        std::string error;
        ASSERT_TRUE(parse_message_header(frames[0].data(), frames[0].size(), &header, &error)) << error << frames[0];
        EXPECT_EQ(frames[0].rfind("{\"seq\":" + std::to_string(seq) + ",", 0), 0u) << frames[0];
        EXPECT_EQ(header.seq, seq);
        EXPECT_EQ(header.facts.number, static_cast<std::int32_t>(seq));
        // The same package as the index's row, to its microsecond.
        char start[UTC_TEXT_SIZE];
        char stop[UTC_TEXT_SIZE];
        format_utc(header.facts.start_ns, start);
        format_utc(header.facts.stop_ns, stop);
        const bool good = seq != 1 && seq != 4;
        const std::string row = std::to_string(seq) + "," + start + "," + stop + "," +
                                std::to_string(header.facts.bytes) + "," + std::to_string(header.facts.skipped) +
                                "," + (good ? "written" : "wrong_length") + "," +
                                std::to_string(header.facts.malformed) + "," +
                                (good ? "u0" + std::to_string(seq) + ".txt" : "");
        EXPECT_EQ(rows[seq + 1], row);
        EXPECT_EQ(header.facts.bytes, good ? 24002u : seq == 1 ? 4u : 2u);
        EXPECT_EQ(header.facts.malformed, good ? 6u : 0u) << "the reference package's malformed groups";
        EXPECT_EQ(header.device, port.slave_path);
        EXPECT_EQ(header.baud_rate, 950000u);
        if (seq == 0) run = header.run;
        EXPECT_EQ(header.run, run);
        EXPECT_NE(run.find(port.slave_path), std::string::npos) << run;
        if (!good) {
            EXPECT_EQ(header.facts.status, package_status::wrong_length);
            EXPECT_EQ(frames.size(), 1u);
            continue;
        }
        EXPECT_EQ(header.facts.status, package_status::written);
        ASSERT_EQ(frames.size(), 5u);
        for (std::size_t n = 1; n < 5; ++n) EXPECT_EQ(frames[n].size(), 9600u);
        const reference_packages::expected_package &e = expected[written++];
        EXPECT_EQ(samples_of(frames[1]), e.u_direct);
        EXPECT_EQ(samples_of(frames[2]), e.i_direct);
        EXPECT_EQ(samples_of(frames[3]), e.u_old);
        EXPECT_EQ(samples_of(frames[4]), e.i_old);
    }
    EXPECT_TRUE(subscriber.receive(100ms).empty());
}

TEST_F(publish_run_test, a_subscriber_that_never_reads_does_not_hold_the_run_up) {
    start({"--hwm", "4"});
    zmq_test_socket subscriber(ZMQ_SUB, 1);
    ASSERT_TRUE(subscriber.connect(endpoint()));
    ASSERT_TRUE(subscriber.wait_for_handshake(30s));
    // About 14 MB of messages, far more than the queues on the way hold.
    constexpr int PACKAGES = 360;
    std::vector<reference_packages::expected_package> expected;
    port.write_all(reference_packages::stream(PACKAGES, expected));  // the end package last
    ASSERT_TRUE(child.wait(120s)) << "the run waited for its subscriber";
    EXPECT_EQ(child.exit_status, 0) << child.err();
    EXPECT_EQ(index_rows().size(), PACKAGES + 2u);
    // What did come has gaps in seq, never a message out of order.
    std::uint64_t received = 0;
    std::int64_t last = -1;
    for (std::vector<std::string> frames; !(frames = subscriber.receive(200ms)).empty();) {
        message_header header;
        std::string error;
        ASSERT_TRUE(parse_message_header(frames[0].data(), frames[0].size(), &header, &error)) << error;
        EXPECT_GT(static_cast<std::int64_t>(header.seq), last);
        last = static_cast<std::int64_t>(header.seq);
        ++received;
    }
    EXPECT_LT(received, PACKAGES + 1u);
}

// An endpoint that can't be bound: one line, the status, and neither the
// device (a port that is not there would be 3) nor the folder touched.
TEST(publish_endpoint, a_bad_or_taken_endpoint_ends_the_run_before_the_device) {
    test_support::temp_dir dir;
    zmq_test_socket holder(ZMQ_PUB);
    ASSERT_TRUE(holder.bind("tcp://127.0.0.1:*"));
    char taken[256];
    std::size_t size = sizeof taken;
    ASSERT_EQ(zmq_getsockopt(holder.socket(), ZMQ_LAST_ENDPOINT, taken, &size), 0);
    const struct {
        std::vector<std::string> options;
        int status;
        const char *says;
    } cases[] = {
        {{"--publish", "nonsense"}, 2, "not a ZeroMQ endpoint"},
        {{"--publish", "tcp://127.0.0.1:port"}, 2, "not a ZeroMQ endpoint"},
        {{"--publish", "carrier-pigeon://bench1"}, 2, "not a ZeroMQ endpoint"},
        {{"--publish", taken}, 4, "cannot bind"},
        {{"--publish", "ipc://" + dir.path() + "/no/such/folder/bench"}, 4, "cannot bind"},
        {{"--publish", ""}, 2, "--publish"},
        {{"--hwm", "10"}, 2, "--hwm needs --publish"},
        {{"--publish", "tcp://127.0.0.1:*", "--hwm", "0"}, 2, "--hwm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> argv = {UIACQ_BINARY, "--data", "data"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        test_support::child_process run =
            test_support::spawn(argv, dir.path(), {"UIACQ_PORTS=" + dir / "no-such-port"}, dir.path());
        ASSERT_TRUE(run.wait(30s));
        EXPECT_EQ(run.exit_status, c.status) << run.err();
        const std::vector<std::string> lines = test_support::split_lines(run.err());
        ASSERT_EQ(lines.size(), 1u) << run.err();
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(run.out(), "");
        EXPECT_FALSE(test_support::file_exists(dir / "data"));
    }
}

}  // namespace
