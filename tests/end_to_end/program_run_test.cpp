#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "frame_encoder.h"
#include "test_support.h"

using namespace std::chrono_literals;
using test_support::same_text;

namespace {

const std::string PROMPT = "Press any key...\n";
const std::string COUNT_1 = " The number of devices = 1 \n";

std::string announced(int ordinal, int length) {
    return "start_byte = 0xF0\n stop_byte = 0xFF\nPackage number = " + std::to_string(ordinal) + ": " +
           std::to_string(length) + " bytes was readed\n";
}

// A sample the device sends and what the old decoder makes of it.
struct sample_pair {
    std::int32_t direct;
    std::int32_t old;
};

const sample_pair SAMPLES[] = {
    {0, 0},
    {5, 5},
    {8388736, 8388736},
    {16777215, 16777215},
    {16777216, 16777216},
    {16777217, 16777216},
    {16777219, 16777220},
    {33554431, 33554432},
    {123456789, 123456784},
    {1073741825, 1073741824},
    {2147483520, 2147483520},
    {2147483583, -2147483647 - 1},
    {2147483647, -2147483647 - 1},
    {-1, 0},
    {-5, 0},
    {-85, 0},
    {-86, -128},
    {-128, -128},
    {-129, -128},
    {-192, -256},
    {-1000000, -999936},
    {-16777216, -16777216},
    {-1073741825, -1073741824},
    {-2130706431, -2130706432},
    {-2147483647, -2147483647},
    {-2147483647 - 1, -2147483647 - 1},
};
constexpr int SAMPLE_KINDS = sizeof SAMPLES / sizeof SAMPLES[0];

// Malformed frames (payload bytes with bit 7 set) and their four samples:
// u direct, u old, i direct, i old.
struct malformed_frame {
    std::uint8_t bytes[FRAME_SIZE];
    std::int32_t u_direct, u_old, i_direct, i_old;
};

const malformed_frame MALFORMED[] = {
    {{0x00, 0x11, 0x80, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x77}, 287453952, 285221440, 1146447479, 1146447488},
    {{0x0A, 0x10, 0xC0, 0x20, 0x30, 0x00, 0x80, 0x81, 0x82, 0x83}, -1876905984, -1874812864, -1876905984, 66051},
    {{0x00, 0x80, 0x90, 0xA0, 0xB0, 0x0F, 0xC0, 0xC0, 0xC0, 0x7F}, 0, 1056816, -16777216, -1061109504},
};

// A package of extreme and rounding-sensitive samples, with the text the
// four files must hold.
struct expected_package {
    std::vector<std::uint8_t> bytes;
    std::string u, i, u_old, i_old;
};

expected_package make_package(int shift) {
    std::vector<std::int32_t> u(SAMPLE_COUNT), i(SAMPLE_COUNT), u_old(SAMPLE_COUNT), i_old(SAMPLE_COUNT);
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const sample_pair &a = SAMPLES[(k + shift) % SAMPLE_KINDS];
        const sample_pair &b = SAMPLES[(k * 7 + 3 + shift) % SAMPLE_KINDS];
        u[k] = a.direct, u_old[k] = a.old, i[k] = b.direct, i_old[k] = b.old;
    }
    expected_package p;
    p.bytes = frame_encoder::encode_package(u.data(), i.data());
    for (int m = 0; m < 3; ++m) {
        const int k = 1000 + 500 * m + shift;
        const malformed_frame &f = MALFORMED[m];
        std::copy(std::begin(f.bytes), std::end(f.bytes), p.bytes.begin() + frame_start(k));
        u[k] = f.u_direct, u_old[k] = f.u_old, i[k] = f.i_direct, i_old[k] = f.i_old;
    }
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        p.u += std::to_string(u[k]) + " \n";
        p.i += std::to_string(i[k]) + " \n";
        p.u_old += std::to_string(u_old[k]) + "\n";
        p.i_old += std::to_string(i_old[k]) + "\n";
    }
    return p;
}

class program_run : public ::testing::Test {
protected:
    void start(const std::vector<std::string> &env, const std::string &stdin_path = "/dev/null") {
        child = test_support::spawn({UIACQ_BINARY}, dir.path(), env, dir.path(), stdin_path);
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
    start_on_port();
    const expected_package first = make_package(0), second = make_package(11);
    port.write_all({0x13, 0xFF, 0x0A});  // noise before the first package
    port.write_all(first.bytes);
    port.write_all(second.bytes);
    port.write_all({START_BYTE, STOP_BYTE});
    finish();

    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(out, COUNT_1 + announced(1, PACKAGE_SIZE) + announced(2, PACKAGE_SIZE) + announced(3, 2) + PROMPT);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(same_text(data("u00.txt"), first.u));
    EXPECT_TRUE(same_text(data("i00.txt"), first.i));
    EXPECT_TRUE(same_text(data("u00_old.txt"), first.u_old));
    EXPECT_TRUE(same_text(data("i00_old.txt"), first.i_old));
    EXPECT_TRUE(same_text(data("u01.txt"), second.u));
    EXPECT_TRUE(same_text(data("i01.txt"), second.i));
    EXPECT_TRUE(same_text(data("u01_old.txt"), second.u_old));
    EXPECT_TRUE(same_text(data("i01_old.txt"), second.i_old));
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
}

TEST_F(program_run, without_a_data_folder_the_first_package_ends_the_run) {
    port.enable_packet_mode();
    start({"UIACQ_PORTS=" + port.slave_path});
    ASSERT_TRUE(port.wait_for_input_flush(20s));
    port.write_all(make_package(0).bytes);
    finish();
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(out, COUNT_1 + announced(1, PACKAGE_SIZE) + PROMPT);
    EXPECT_EQ(err, "uiacq: cannot create ./data/u00.txt: No such file or directory\n");
    EXPECT_FALSE(test_support::file_exists(dir / "data"));
}

struct no_device_case {
    const char *name;
    std::string ports;  // UIACQ_PORTS, or "" for unset
    std::string out;
};

class no_device : public program_run, public ::testing::WithParamInterface<no_device_case> {};

bool machine_has_ftdi_port() {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/sys/bus/usb-serial/drivers/ftdi_sio", ec))
        if (e.path().filename().string().rfind("ttyUSB", 0) == 0) return true;
    return false;
}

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
        no_device_case{"no_ftdi_port", "", " The number of devices = 0 \n" + PROMPT}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
