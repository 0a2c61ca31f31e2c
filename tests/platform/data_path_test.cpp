// The receive path: raw bytes, the receive buffer, purge, time-outs, closing
// while bytes flow.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <termios.h>
#include <thread>

#include "platform/ftd2xx/device_linux.h"
#include "platform_fixture.h"
#include "platform/ftd2xx/port_facts.h"

namespace platform_test {
namespace {

// Writes data to the master from a thread of its own, without blocking, so
// that it can be stopped whatever the reading side does.
class background_writer {
public:
    background_writer(int master, std::vector<std::uint8_t> data) : master_(master), data_(std::move(data)) {
        set_nonblocking(master_);
        thread_ = std::thread([this] { run(); });
    }
    ~background_writer() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t written() const { return written_; }

private:
    void run() {
        std::size_t done = 0;
        while (!stop_ && (data_.empty() || done < data_.size())) {
            const std::size_t left = data_.empty() ? 4096 : std::min<std::size_t>(data_.size() - done, 3001);
            static const std::uint8_t filler[4096] = {};
            const std::uint8_t *from = data_.empty() ? filler : data_.data() + done;
            const ssize_t n = ::write(master_, from, left);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                written_ = done;
            } else {
                pollfd p{master_, POLLOUT, 0};
                poll(&p, 1, 5);
            }
        }
    }
    int master_;
    std::vector<std::uint8_t> data_;  // empty: zeros without end
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> written_{0};
    std::thread thread_;
};

// Every byte value passes unchanged, including the ones a terminal would act
// on, even when the port was left in cooked mode; nothing is echoed back.
TEST(raw_bytes, every_byte_value_passes_unchanged_and_nothing_is_echoed) {
    test_support::pty_pair pty;
    make_cooked(pty.master);
    scoped_env env("UIACQ_PORTS", pty.slave_path);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(open_like_the_program(&handle), FT_OK);

    std::vector<std::uint8_t> sent;
    for (int round = 0; round < 2; ++round) {
        for (int v = 0; v < 256; ++v) sent.push_back(static_cast<std::uint8_t>(v));
        for (std::uint8_t v : {0x03, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF, 0x04, 0x1A, 0x0D, 0x0A}) sent.push_back(v);
    }
    pty.write_all(sent);
    EXPECT_EQ(receive_bytewise(handle, sent.size()), sent);

    pollfd p{pty.master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0) << "the port sent bytes back";
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

// More than the kernel's tty buffer holds waits in the layer's buffer while
// nobody reads, and comes out intact in large reads.
TEST_F(port_test, a_burst_waits_intact_until_read) {
    const std::vector<std::uint8_t> burst = pattern(2 << 20, 1);
    pty->write_all(burst);
    ASSERT_TRUE(eventually([&] { return bytes_waiting(handle) == burst.size(); }))
        << "waiting: " << bytes_waiting(handle).value_or(0);
    EXPECT_TRUE(receive_chunks(handle, burst.size(), 100000) == burst);
    EXPECT_EQ(bytes_waiting(handle), 0u);
}

// A stream longer than the buffer, read byte by byte like the program's
// receiver while the reader thread fills the buffer: no byte lost or doubled.
TEST_F(port_test, a_long_stream_read_bytewise_arrives_exactly) {
    stderr_capture err;  // the writer may well be faster and fill the buffer
    const std::vector<std::uint8_t> stream = pattern(RECEIVE_BUFFER_SIZE + (RECEIVE_BUFFER_SIZE / 2), 2);
    background_writer writer(pty->master, stream);
    EXPECT_TRUE(receive_bytewise(handle, stream.size()) == stream);
    EXPECT_EQ(bytes_waiting(handle), 0u);
}

// A full buffer stops the draining (the pseudo-terminal then holds the
// writer back, as a device would be made to drop bytes), says so once, and
// reading resumes the flow with nothing lost in between.
TEST_F(port_test, a_full_buffer_is_reported_once_and_the_flow_resumes) {
    stderr_capture err;
    const std::vector<std::uint8_t> stream = pattern(RECEIVE_BUFFER_SIZE + (3 << 19), 3);
    background_writer writer(pty->master, stream);
    ASSERT_TRUE(eventually([&] { return bytes_waiting(handle) == RECEIVE_BUFFER_SIZE; }));
    ASSERT_TRUE(eventually([&] { return err.text().find("full") != std::string::npos; })) << err.text();
    EXPECT_LT(writer.written(), stream.size()) << "the writer was not held back";

    EXPECT_TRUE(receive_chunks(handle, stream.size(), 65536) == stream);
    const std::vector<std::string> lines = test_support::split_lines(err.text());
    ASSERT_EQ(lines.size(), 1u) << err.text();
    EXPECT_EQ(lines[0].rfind("uiacq: " + pty->slave_path + ": ", 0), 0u) << lines[0];
}

// With the buffer full the reader takes nothing more from the port:
// port_bytes_arrived counts what the buffer holds, and the flow resumes
// after it as after any call.
TEST_F(port_test, bytes_arrived_with_the_buffer_full_counts_what_it_holds) {
    stderr_capture err;
    const std::vector<std::uint8_t> stream = pattern(RECEIVE_BUFFER_SIZE + (1 << 19), 4);
    background_writer writer(pty->master, stream);
    ASSERT_TRUE(eventually([&] { return err.text().find("full") != std::string::npos; })) << err.text();
    std::uint64_t count = 0;
    EXPECT_EQ(port_bytes_arrived(handle, &count), FT_OK);
    EXPECT_EQ(count, RECEIVE_BUFFER_SIZE);
    EXPECT_TRUE(receive_chunks(handle, stream.size(), 65536) == stream);
}

// Reads the master's packet-mode status bytes until want is all seen.
bool master_reports(int master, int want) {
    int seen = 0;
    const auto end = std::chrono::steady_clock::now() + PATIENCE;
    while ((seen & want) != want && std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN | POLLPRI, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        std::uint8_t packet[256];
        const ssize_t n = ::read(master, packet, sizeof packet);
        if (n > 0) seen |= packet[0];
    }
    return (seen & want) == want;
}

// A purge empties the buffer and the kernel's queues, and the flushes are
// issued on the port (a device emulator on a pseudo-terminal waits for the
// input flush); bytes that come after it are kept. A purge of nothing is
// taken and drops nothing.
TEST_F(port_test, purge_drops_what_came_before_and_keeps_what_comes_after) {
    int on = 1;
    ASSERT_EQ(ioctl(pty->master, TIOCPKT, &on), 0);
    struct purge_case {
        std::uint32_t mask;
        int flushes;
    };
    const purge_case cases[] = {
        {0, 0},  // nothing to purge: both keep what they hold
        {FT_PURGE_RX, TIOCPKT_FLUSHREAD},
        {FT_PURGE_TX, TIOCPKT_FLUSHWRITE},
        {FT_PURGE_RX | FT_PURGE_TX, TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        pty->write_all("before");
        ASSERT_TRUE(eventually([&] { return bytes_waiting(handle) == 6u; }));
        ASSERT_EQ(FT_Purge(handle, c.mask), FT_OK);
        EXPECT_TRUE(master_reports(pty->master, c.flushes));
        const bool drops = (c.mask & FT_PURGE_RX) != 0;
        EXPECT_EQ(bytes_waiting(handle), drops ? 0u : 6u);
        pty->write_all("after");
        const std::string expected = drops ? "after" : "beforeafter";
        const std::vector<std::uint8_t> got = receive_bytewise(handle, expected.size());
        EXPECT_EQ(std::string(got.begin(), got.end()), expected);
    }
}

// FT_Read delivers what is there, up to the asked count; with less there
// than asked it ends after the read time-out with fewer bytes, and with
// nothing there it ends with none.
TEST_F(port_test, read_delivers_up_to_the_asked_count_within_the_time_out) {
    ASSERT_EQ(FT_SetTimeouts(handle, 50, 50), FT_OK);
    pty->write_all("0123456789");
    ASSERT_TRUE(eventually([&] { return bytes_waiting(handle) == 10u; }));

    char buffer[100] = {};
    std::uint32_t returned = 0;
    ASSERT_EQ(FT_Read(handle, buffer, 3, &returned), FT_OK);
    EXPECT_EQ(std::string(buffer, returned), "012");
    EXPECT_EQ(bytes_waiting(handle), 7u);

    ASSERT_EQ(FT_Read(handle, buffer, sizeof buffer, &returned), FT_OK);
    EXPECT_EQ(std::string(buffer, returned), "3456789");

    returned = 99;
    ASSERT_EQ(FT_Read(handle, buffer, sizeof buffer, &returned), FT_OK);
    EXPECT_EQ(returned, 0u);
    ASSERT_EQ(FT_Read(handle, buffer, 0, &returned), FT_OK);
    EXPECT_EQ(returned, 0u);
}

// Closing while bytes pour in, and while another thread is inside the calls
// on the same handle, neither hangs nor crashes; the other thread sees the
// handle go, and the port can be opened again.
TEST_F(port_test, close_while_data_flows) {
    background_writer writer(pty->master, {});
    ASSERT_TRUE(eventually([&] { return bytes_waiting(handle).value_or(0) > 0; }));
    ASSERT_EQ(FT_SetTimeouts(handle, 60000, 0), FT_OK);

    std::atomic<FT_STATUS> last{FT_OK};
    std::atomic<bool> started{false};
    std::thread user([&, h = handle] {
        std::uint8_t buffer[64];
        for (;;) {
            std::uint32_t rx = 0, tx = 0, events = 0, returned = 0;
            FT_STATUS status = FT_GetStatus(h, &rx, &tx, &events);
            if (status == FT_OK) status = FT_Read(h, buffer, sizeof buffer, &returned);
            started = true;
            if (status == FT_INVALID_HANDLE) {
                last = status;
                return;
            }
        }
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    close_handle();
    user.join();
    EXPECT_EQ(last, FT_INVALID_HANDLE);

    ASSERT_EQ(FT_Open(0, &handle), FT_OK);
    EXPECT_TRUE(eventually([&] { return bytes_waiting(handle).value_or(0) > 0; }));
    close_handle();
    writer.stop();
}

}  // namespace
}  // namespace platform_test
