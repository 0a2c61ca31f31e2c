// Which ports are devices 0, 1, ...: UIACQ_PORTS, else the ftdi_sio ttys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform_fixture.h"
#include "platform/ftd2xx/port_list_linux.h"

namespace platform_test {
namespace {

namespace fs = std::filesystem;

TEST(port_list, splits_the_variable_in_order_skipping_empty_entries) {
    struct split_case {
        const char *list;
        std::vector<std::string> ports;
    };
    // The third list has a leading, a doubled and a trailing colon, none of which yields an entry;
    // its /b stays ahead of /a because the order is the user's, not sorted.
    const split_case cases[] = {
        {"/dev/ttyUSB0", {"/dev/ttyUSB0"}},
        {"/dev/pts/3:/tmp/a:/dev/ttyUSB1", {"/dev/pts/3", "/tmp/a", "/dev/ttyUSB1"}},
        {":/b::/a:", {"/b", "/a"}},
        {":", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(split_port_list(c.list), c.ports) << c.list;
}

TEST(port_list, unset_or_empty_variable_lists_the_ftdi_ports) {
    // Taken from the machine's real sysfs, so the test holds with or without adapters plugged in.
    const auto ftdi_count = list_ftdi_ports("/sys/class/tty").size();
    for (const std::optional<std::string> &value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        scoped_env env("UIACQ_PORTS", value);
        // A start value other than a likely count shows that the call writes the result, even when
        // it is 0.
        std::uint32_t count = 12345;
        ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
        EXPECT_EQ(count, ftdi_count) << (value ? "empty" : "unset");
    }
}

TEST(port_list, variable_gives_the_count) {
    // The test creates none of these paths: entries are counted whether or not a device is there.
    scoped_env env("UIACQ_PORTS", "/dev/a:/dev/b:/dev/c");
    std::uint32_t count = 0;
    ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 3u);
}

// A sysfs-like tree: ttys with their device's driver link. Only ttys driven
// by ftdi_sio count, whatever their name, in natural order.
TEST(port_list, sysfs_scan_matches_the_ftdi_driver_in_natural_order) {
    test_support::temp_dir root;
    const fs::path tty = fs::path(root.path()) / "class/tty";
    // The link climbs from device through the tty's directory, tty and class to the root, then
    // down into bus. That target is never created, so the driver can be told only from the link
    // itself, not by opening what it leads to. A null driver leaves a device without a link.
    const auto add = [&](const std::string &name, const char *driver) {
        fs::create_directories(tty / name / "device");
        if (driver != nullptr) {
            fs::create_symlink(std::string("../../../../bus/usb-serial/drivers/") + driver,
                               tty / name / "device/driver");
        }
    };
    add("ttyUSB10", "ftdi_sio");
    add("ttyUSB2", "ftdi_sio");
    add("ttyUSB3", "cp210x");
    add("ttyACM0", "cdc_acm");
    add("ttyS0", "serial8250");
    add("ttyFT9", "ftdi_sio");
    add("tty1", nullptr);
    // An entry with no device directory at all, as virtual terminals have.
    fs::create_directories(tty / "ptmx");

    // Numbers compare by value, so ttyUSB2 precedes ttyUSB10, which plain string order would
    // reverse.
    const std::vector<std::string> expected = {"/dev/ttyFT9", "/dev/ttyUSB2", "/dev/ttyUSB10"};
    EXPECT_EQ(list_ftdi_ports(tty.string()), expected);
    // A class directory that doesn't exist gives an empty list, not an exception.
    EXPECT_TRUE(list_ftdi_ports((tty / "missing").string()).empty());
}

}  // namespace
}  // namespace platform_test
