// The calls' contracts: handles, pointers, arguments, exclusive opening, and
// opening by index.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform_fixture.h"

namespace platform_test {
namespace {

struct handle_call {
    const char *name;
    std::function<FT_STATUS(FT_HANDLE)> call;
};

std::vector<handle_call> every_handle_call() {
    return {
        {"FT_SetBaudRate", [](FT_HANDLE h) { return FT_SetBaudRate(h, 950000); }},
        {"FT_SetUSBParameters", [](FT_HANDLE h) { return FT_SetUSBParameters(h, 0x4000, 0x4000); }},
        {"FT_SetDataCharacteristics",
         [](FT_HANDLE h) { return FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE); }},
        {"FT_SetTimeouts", [](FT_HANDLE h) { return FT_SetTimeouts(h, 5, 5); }},
        {"FT_SetBitMode", [](FT_HANDLE h) { return FT_SetBitMode(h, 0xFF, FT_BITMODE_RESET); }},
        {"FT_Purge", [](FT_HANDLE h) { return FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX); }},
        {"FT_GetStatus",
         [](FT_HANDLE h) {
             std::uint32_t rx = 7, tx = 7, events = 7;
             const FT_STATUS status = FT_GetStatus(h, &rx, &tx, &events);
             if (status != FT_OK) {
                 EXPECT_EQ(rx, 0u) << "a failed FT_GetStatus reports bytes";
             }
             return status;
         }},
        {"FT_Read",
         [](FT_HANDLE h) {
             std::uint8_t byte = 0;
             std::uint32_t returned = 7;
             const FT_STATUS status = FT_Read(h, &byte, 1, &returned);
             EXPECT_EQ(returned, 0u) << "FT_Read left a stale count";
             return status;
         }},
        {"FT_Close", [](FT_HANDLE h) { return FT_Close(h); }},
    };
}

// Null, made up, and stale handles are refused by every call, also when the
// stale handle's slot holds a newer device, which must not be touched.
TEST_F(port_test, every_call_refuses_handles_that_are_not_open) {
    FT_HANDLE stale = handle;
    close_handle();
    ASSERT_EQ(FT_Open(0, &handle), FT_OK);  // likely the same slot as the stale one
    ASSERT_NE(handle, stale);

    const FT_HANDLE bad_handles[] = {nullptr, stale, reinterpret_cast<FT_HANDLE>(0x1234),
                                     reinterpret_cast<FT_HANDLE>(0x7701), reinterpret_cast<FT_HANDLE>(~std::uintptr_t{0})};
    for (const auto &c : every_handle_call()) {
        for (FT_HANDLE bad : bad_handles) EXPECT_EQ(c.call(bad), FT_INVALID_HANDLE) << c.name << " with " << bad;
    }

    // The device opened in the stale handle's place is untouched and works.
    pty->write_all("ok");
    EXPECT_EQ(receive_bytewise(handle, 2), (std::vector<std::uint8_t>{'o', 'k'}));
    for (const auto &c : every_handle_call()) EXPECT_EQ(c.call(handle), FT_OK) << c.name;
    handle = nullptr;  // closed by the last call
}

TEST_F(port_test, missing_pointers_and_bad_arguments_fail_without_harm) {
    std::uint32_t value = 0;
    std::uint8_t byte = 0;
    struct bad_call {
        const char *name;
        std::function<FT_STATUS()> call;
    };
    const bad_call calls[] = {
        {"FT_GetStatus rx", [&] { return FT_GetStatus(handle, nullptr, &value, &value); }},
        {"FT_GetStatus tx", [&] { return FT_GetStatus(handle, &value, nullptr, &value); }},
        {"FT_GetStatus events", [&] { return FT_GetStatus(handle, &value, &value, nullptr); }},
        {"FT_Read buffer", [&] { return FT_Read(handle, nullptr, 1, &value); }},
        {"FT_Read count", [&] { return FT_Read(handle, &byte, 1, nullptr); }},
        {"FT_ListDevices count", [&] { return FT_ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY); }},
        {"FT_ListDevices by index", [&] { return FT_ListDevices(&value, nullptr, 0x40000000u); }},
        {"FT_ListDevices all", [&] { return FT_ListDevices(&value, nullptr, 0x20000000u); }},
        {"FT_ListDevices none", [&] { return FT_ListDevices(&value, nullptr, 0); }},
        {"FT_Purge mask", [&] { return FT_Purge(handle, 4); }},
        {"FT_SetBaudRate 0", [&] { return FT_SetBaudRate(handle, 0); }},
        {"FT_SetBitMode async bit-bang", [&] { return FT_SetBitMode(handle, 0xFF, 0x01); }},
        {"FT_SetBitMode MPSSE", [&] { return FT_SetBitMode(handle, 0xFF, 0x02); }},
        {"FT_SetBitMode sync FIFO", [&] { return FT_SetBitMode(handle, 0xFF, 0x40); }},
        {"FT_SetDataCharacteristics 9 bits", [&] { return FT_SetDataCharacteristics(handle, 9, 0, 0); }},
        {"FT_SetDataCharacteristics 1.5 stop bits", [&] { return FT_SetDataCharacteristics(handle, 8, 1, 0); }},
        {"FT_SetDataCharacteristics parity 5", [&] { return FT_SetDataCharacteristics(handle, 8, 0, 5); }},
    };
    stderr_capture err;
    const termios2 before = port_settings(pty->master);
    for (const auto &c : calls) EXPECT_NE(c.call(), FT_OK) << c.name;

    // Nothing of it reached the device: it is open, set up as before, and
    // receives.
    EXPECT_TRUE(same_settings(port_settings(pty->master), before));
    pty->write_all(std::vector<std::uint8_t>{0xF0, 0x00, 0xFF});
    EXPECT_EQ(receive_bytewise(handle, 3), (std::vector<std::uint8_t>{0xF0, 0x00, 0xFF}));

    // FT_Open with nowhere to put the handle, while the port is free: it
    // fails and leaves the port free.
    close_handle();
    EXPECT_NE(FT_Open(0, nullptr), FT_OK);
    ASSERT_EQ(FT_Open(0, &handle), FT_OK) << "the failed FT_Open kept the port";
    for (const auto &line : test_support::split_lines(err.text())) EXPECT_EQ(line.rfind("uiacq: ", 0), 0u) << line;
}

// Settings the layer takes without a visible effect on a pseudo-terminal.
// (Rates, data characteristics and purges are checked with their effects in
// line_settings_test.cpp, rate_check_test.cpp and data_path_test.cpp.)
TEST_F(port_test, accepted_settings) {
    struct setting {
        const char *name;
        std::function<FT_STATUS()> call;
    };
    const setting settings[] = {
        {"any USB transfer sizes", [&] { return FT_SetUSBParameters(handle, 64, 65536); }},
        {"bit mode reset, any mask", [&] { return FT_SetBitMode(handle, 0x00, FT_BITMODE_RESET); }},
        {"no read time-out", [&] { return FT_SetTimeouts(handle, 0, 0); }},
    };
    for (const auto &s : settings) EXPECT_EQ(s.call(), FT_OK) << s.name;
}

// The port is taken exclusively, against this process (another handle) and
// any other, root included; closing gives it back.
TEST_F(port_test, a_port_opens_once) {
    stderr_capture err;
    FT_HANDLE second = nullptr;
    EXPECT_NE(FT_Open(0, &second), FT_OK);
    EXPECT_NE(err.text().find("uiacq: " + pty->slave_path), std::string::npos) << err.text();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FT_HANDLE other = nullptr;
        _exit(FT_Open(0, &other) == FT_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "another process opened the port too";

    close_handle();
    ASSERT_EQ(FT_Open(0, &handle), FT_OK);
    pty->write_all("x");
    EXPECT_EQ(receive_bytewise(handle, 1), std::vector<std::uint8_t>{'x'});
}

// Devices are opened by their index in the list; a listed path that can't be
// opened fails with its reason on standard error.
TEST(open_by_index, listed_ports_open_by_index_and_missing_ones_fail) {
    test_support::pty_pair pty;
    test_support::temp_dir dir;
    const std::string missing = dir / "no-such-port";
    scoped_env env("UIACQ_PORTS", missing + ":" + pty.slave_path);

    std::uint32_t count = 0;
    ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 2u);

    stderr_capture err;
    FT_HANDLE handle = nullptr;
    EXPECT_NE(FT_Open(0, &handle), FT_OK);
    const std::vector<std::string> lines = test_support::split_lines(err.text());
    ASSERT_EQ(lines.size(), 1u) << err.text();
    EXPECT_EQ(lines[0].rfind("uiacq: " + missing, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];

    EXPECT_NE(FT_Open(2, &handle), FT_OK);
    EXPECT_NE(FT_Open(-1, &handle), FT_OK);

    ASSERT_EQ(FT_Open(1, &handle), FT_OK);
    pty.write_all("1");
    EXPECT_EQ(receive_bytewise(handle, 1), std::vector<std::uint8_t>{'1'});
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

}  // namespace
}  // namespace platform_test
