#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "console_texts.h"
#include "decoding/decoding.h"
#include "decoding/frame_layout.h"
#include "platform/ftd2xx/port_list_linux.h"
#include "reference_packages.h"
#include "test_support.h"

using namespace std::chrono_literals;
using console_texts::announced;
using console_texts::COUNT_1;
using console_texts::PROMPT;
using test_support::same_text;

namespace {

// The four files' texts for one package, as the decoders give them.
struct package_files {
    std::string u, i, u_old, i_old;
};

package_files decode_like_the_program(const std::vector<std::uint8_t> &bytes) {
    struct work {
        package_buffer package;
        sample_array u, i;
        package_ints ints;
    };
    auto w = std::make_unique<work>();
    std::copy(bytes.begin(), bytes.end(), w->package);
    decode_direct(w->package, w->u, w->i);
    package_files files;
    files.u = reference_packages::direct_lines(std::vector<std::int32_t>(w->u, w->u + SAMPLE_COUNT), "\n");
    files.i = reference_packages::direct_lines(std::vector<std::int32_t>(w->i, w->i + SAMPLE_COUNT), "\n");

    copy_package(w->package, w->ints);
    auto u_old = std::make_unique<sample_lines>();
    auto i_old = std::make_unique<sample_lines>();
    decode_old(w->ints, *u_old, *i_old);
    files.u_old.assign(u_old->text, u_old->size);
    files.i_old.assign(i_old->text, i_old->size);
    return files;
}

class program_run : public ::testing::Test {
protected:
    void start(const std::vector<std::string> &env, const std::string &stdin_path = "/dev/null",
               const char *program = UIACQ_BINARY) {
        child = test_support::spawn({program}, dir.path(), env, dir.path(), stdin_path);
    }
    // Starts the program on the pseudo-terminal and waits until it has
    // configured and purged the port.
    void start_on_port() {
        ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
        port.enable_packet_mode();
        start({"UIACQ_PORTS=" + port.slave_path});
        ASSERT_TRUE(port.wait_for_input_flush(20s)) << child.err();
    }
    // The port stays open until the program has ended by itself.
    void finish() {
        ASSERT_TRUE(child.wait(60s)) << "the program did not end";
        out = child.out();
        err = child.err();
    }
    std::string data(const std::string &name) const { return test_support::read_file(dir / ("data/" + name)); }

    test_support::temp_dir dir;
    test_support::pty_pair port;
    test_support::child_process child;
    std::string out, err;
};

TEST_F(program_run, receives_packages_from_a_serial_port_and_writes_both_decodings) {
    // Extreme and rounding-sensitive samples, and malformed groups, with
    // stray bytes (0xFF among them) before and between the packages.
    start_on_port();
    std::vector<reference_packages::expected_package> expected;
    port.write_all(reference_packages::stream(2, expected));
    finish();

    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(out, COUNT_1 + announced(1, PACKAGE_SIZE) + announced(2, PACKAGE_SIZE) + announced(3, 2) + PROMPT);
    EXPECT_EQ(err, "");
    for (int p = 0; p < 2; ++p) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", p);
        const std::string n = number;
        SCOPED_TRACE("package " + n);
        EXPECT_TRUE(same_text(data("u" + n + ".txt"), reference_packages::direct_lines(expected[p].u_direct, "\n")));
        EXPECT_TRUE(same_text(data("i" + n + ".txt"), reference_packages::direct_lines(expected[p].i_direct, "\n")));
        EXPECT_TRUE(same_text(data("u" + n + "_old.txt"), reference_packages::old_lines(expected[p].u_old, "\n")));
        EXPECT_TRUE(same_text(data("i" + n + "_old.txt"), reference_packages::old_lines(expected[p].i_old, "\n")));
    }
    EXPECT_EQ(data("u02.txt"), "");
    EXPECT_EQ(data("i02.txt"), "");
    EXPECT_FALSE(test_support::file_exists(dir / "data/u02_old.txt"));
}

TEST_F(program_run, every_byte_value_passes_the_port_unchanged) {
    // Frames made of every byte value but 0xFF (which would end the package):
    // control characters such as 0x03, 0x0A, 0x0D, 0x11, 0x13, 0x7F included.
    start_on_port();
    std::vector<std::uint8_t> package(PACKAGE_SIZE);
    package.front() = START_BYTE;
    package.back() = STOP_BYTE;
    for (int n = 1; n < PACKAGE_SIZE - 1; ++n) package[n] = static_cast<std::uint8_t>((n * 37) % 255);
    port.write_all(package);
    port.write_all({START_BYTE, STOP_BYTE});
    finish();
    EXPECT_EQ(out, COUNT_1 + announced(1, PACKAGE_SIZE) + announced(2, 2) + PROMPT);
    EXPECT_EQ(test_support::split_lines(data("u00.txt")).size(), static_cast<std::size_t>(SAMPLE_COUNT));
    // The files hold the decodings of the bytes sent: a byte the port changed
    // (CR to NL, say) would change a sample.
    const package_files sent = decode_like_the_program(package);
    EXPECT_TRUE(same_text(data("u00.txt"), sent.u));
    EXPECT_TRUE(same_text(data("i00.txt"), sent.i));
    EXPECT_TRUE(same_text(data("u00_old.txt"), sent.u_old));
    EXPECT_TRUE(same_text(data("i00_old.txt"), sent.i_old));
}

TEST_F(program_run, without_a_data_folder_the_first_package_ends_the_run) {
    port.enable_packet_mode();
    start({"UIACQ_PORTS=" + port.slave_path});
    ASSERT_TRUE(port.wait_for_input_flush(20s));
    reference_packages::expected_package expected;
    port.write_all(reference_packages::package(0, expected));
    finish();
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(out, COUNT_1 + announced(1, PACKAGE_SIZE) + PROMPT);
    EXPECT_EQ(err, "uiacq: cannot create ./data/u00.txt: No such file or directory\n");
    EXPECT_FALSE(test_support::file_exists(dir / "data"));
}

// A port that runs far off the rate the device sends at (uiacq_far_rate: its
// ports read back 9600 baud) is a failed setup: the device is closed before
// anything is received, and the run ends at the prompt with 0.
TEST_F(program_run, a_port_far_off_the_rate_ends_the_run_at_the_prompt) {
    ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
    start({"UIACQ_PORTS=" + port.slave_path}, "/dev/null", UIACQ_FAR_RATE_BINARY);
    finish();
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(out, COUNT_1 + PROMPT);
    EXPECT_EQ(err, "uiacq: " + port.slave_path + ": the port runs at 9600 baud when asked for 950000\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "data"));
}

// Started with standard output and error closed (`uiacq >&- 2>&-`), the
// program must not open the port as descriptor 1 or 2: its console messages
// would go to the measuring device.
TEST_F(program_run, with_standard_output_and_error_closed_nothing_is_written_to_the_port) {
    ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
    port.enable_packet_mode();
    child = test_support::spawn({"/bin/sh", "-c", "exec \"$0\" >&- 2>&-", UIACQ_BINARY}, dir.path(),
                                {"UIACQ_PORTS=" + port.slave_path}, dir.path());
    ASSERT_TRUE(port.wait_for_input_flush(20s));
    port.write_all({START_BYTE, STOP_BYTE});
    finish();
    EXPECT_EQ(child.exit_status, 0);
    // Whatever the program wrote to the port is still queued at the master.
    ASSERT_EQ(fcntl(port.master, F_SETFL, fcntl(port.master, F_GETFL) | O_NONBLOCK), 0);
    std::string written;
    unsigned char packet[4096];
    for (ssize_t n; (n = ::read(port.master, packet, sizeof packet)) > 0;)
        if (packet[0] == TIOCPKT_DATA) written.append(reinterpret_cast<char *>(packet) + 1, static_cast<std::size_t>(n - 1));
    EXPECT_EQ(written, "");
}

struct no_device_case {
    const char *name;
    std::string ports;  // UIACQ_PORTS, or "" for unset
    std::string out;
};
// Named in test listings by its name, not by its bytes.
void PrintTo(const no_device_case &c, std::ostream *os) { *os << c.name; }

class no_device : public program_run, public ::testing::WithParamInterface<no_device_case> {};

// By the program's own rule: what it lists when UIACQ_PORTS is not set.
bool machine_has_ftdi_port() { return !list_ftdi_ports("/sys/class/tty").empty(); }

TEST_P(no_device, ends_at_the_prompt_with_0) {
    const no_device_case &c = GetParam();
    if (c.ports.empty() && machine_has_ftdi_port()) GTEST_SKIP() << "an FTDI adapter is attached";
    start({c.ports.empty() ? "UIACQ_PORTS" : "UIACQ_PORTS=" + c.ports});
    ASSERT_TRUE(child.wait(30s));
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.out(), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    ports, no_device,
    ::testing::Values(
        no_device_case{"missing_port", "/nonexistent/ttyUSB9", COUNT_1 + PROMPT},
        // This machine has no FTDI adapter: nothing is listed.
        no_device_case{"no_ftdi_port", "", console_texts::device_count(0) + PROMPT}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
