// The device-information list of the Linux layer: the ports it offers, in
// FT_Open's order, described from a sysfs-like tree without opening them;
// the handle of a port this program has open; and the port and serial
// number of an open device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform_fixture.h"
#include "platform/ftd2xx/port_facts.h"
#include "platform/ftd2xx/port_identity_linux.h"
#include "platform/ftd2xx/port_info_linux.h"
#include "platform/ftd2xx/port_listing.h"

namespace platform_test {
namespace {

namespace fs = std::filesystem;

// One answer of FT_GetDeviceInfoDetail by value. The status starts as an error and the handle as
// null, so a field the call leaves alone can't pass for a result.
struct detail {
    FT_STATUS status = FT_OTHER_ERROR;
    std::uint32_t flags = 0, type = 0, id = 0, location = 0;
    std::string serial, description;
    FT_HANDLE handle = nullptr;
};

// Asks for one entry of the list as last built, so FT_CreateDeviceInfoList has to run first. The
// texts are copied only on FT_OK; after a failure the buffers may still be all 'x' with no end,
// and building a string from them would read past the array.
detail detail_of(std::uint32_t index) {
    detail d;
    char serial[FT_SERIAL_NUMBER_SIZE];
    char description[FT_DESCRIPTION_SIZE];
    // Filled with a non-zero byte so that a terminator found afterwards must have been written by
    // the call.
    std::memset(serial, 'x', sizeof serial);
    std::memset(description, 'x', sizeof description);
    d.status = FT_GetDeviceInfoDetail(index, &d.flags, &d.type, &d.id, &d.location, serial, description, &d.handle);
    if (d.status == FT_OK) {
        EXPECT_NE(std::memchr(serial, '\0', sizeof serial), nullptr) << "serial number not terminated";
        EXPECT_NE(std::memchr(description, '\0', sizeof description), nullptr) << "description not terminated";
        d.serial = serial;
        d.description = description;
    }
    return d;
}

// A sysfs tree of the test's own, in which pseudo-terminals sit under USB
// adapters.
class device_info_test : public ::testing::Test {
protected:
    // The directory is set through a free function, not held by the fixture, so TearDown has to
    // put the system's path back or later tests would look in a deleted tree.
    void SetUp() override { set_tty_class_dir((sys / "class/tty").string()); }
    void TearDown() override { set_tty_class_dir("/sys/class/tty"); }

    // Builds the adapter's directory, its interface below it and the tty below that, then links
    // class/tty/<tty>/device to the tty's directory. The attributes lie two levels above the
    // link's target, so the layer has to climb to find them. Call it before the list is built, and
    // once per port: create_symlink throws if the link exists.
    void as_adapter(const test_support::pty_pair &port, const std::string &usb_port, const std::string &serial,
                    const std::string &speed) {
        const std::string tty = tty_name_of(port.slave_path);
        const fs::path usb = sys / "devices/pci0000:00/usb1" / usb_port;
        const fs::path tty_dir = usb / (usb_port + ":1.0") / ("ttyUSB-" + tty);
        fs::create_directories(tty_dir);
        // Each attribute ends in a newline, as in sysfs; the expected values have none, so the
        // layer must strip it.
        test_support::write_file((usb / "idVendor").string(), "0403\n");
        test_support::write_file((usb / "idProduct").string(), "6001\n");
        test_support::write_file((usb / "manufacturer").string(), "FTDI\n");
        test_support::write_file((usb / "product").string(), "FT232R USB UART\n");
        test_support::write_file((usb / "serial").string(), serial + "\n");
        test_support::write_file((usb / "speed").string(), speed + "\n");
        fs::create_directories(sys / "class/tty" / tty);
        fs::create_symlink(tty_dir, sys / "class/tty" / tty / "device");
    }

    // Declared before sys, whose initialiser uses it: members are initialised in the order of
    // declaration.
    test_support::temp_dir dir;
    fs::path sys = dir / "sys";
};

// Each listed port as FT_GetDeviceInfoDetail gives it (texts cut to their
// fields) and as port_listing_of gives it (texts whole, path and state).
TEST_F(device_info_test, lists_the_ports_in_order_with_their_usb_adapters) {
    test_support::pty_pair adapter, plain;
    // The serial number has 18 characters, and the expected field keeps 15 of them. The speed
    // "480" is what brings FT_FLAGS_HISPEED.
    as_adapter(adapter, "1-2.4", "A1B2C3D4E5F6G7H8I9", "480");
    // Never created: a missing port still takes its place in the list, so the indices after it
    // don't shift.
    const std::string missing = dir / "ttyUSB7";
    scoped_env ports("UIACQ_PORTS", adapter.slave_path + ":" + missing + ":" + plain.slave_path);

    std::uint32_t count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    // Has to stop the test on a mismatch, because count bounds the loop over expected[] below.
    ASSERT_EQ(count, 3u);
    const struct {
        // The id holds the vendor in the upper 16 bits and the product in the lower: 0403 and 6001
        // give 0x04036001. The location has one hex digit each for the bus and the ports on the
        // way: "1-2.4" gives 0x124.
        std::uint32_t flags, id, location;
        const char *serial_field, *description;
        std::string port;
        bool usb;
        const char *serial, *state;
    } expected[] = {
        {FT_FLAGS_HISPEED, 0x04036001, 0x124, "A1B2C3D4E5F6G7H", "FT232R USB UART", adapter.slave_path, true,
         "A1B2C3D4E5F6G7H8I9", "not seen in use"},
        {0, 0, 0, "", "", missing, false, "", "missing (No such file or directory)"},
        {0, 0, 0, "", "", plain.slave_path, false, "", "not seen in use"},
    };
    for (std::uint32_t n = 0; n < count; ++n) {
        const auto &e = expected[n];
        const detail d = detail_of(n);
        ASSERT_EQ(d.status, FT_OK) << n;
        EXPECT_EQ(d.flags, e.flags) << n;
        EXPECT_EQ(d.type, FT_DEVICE_UNKNOWN) << n;
        EXPECT_EQ(d.id, e.id) << n;
        EXPECT_EQ(d.location, e.location) << n;
        EXPECT_EQ(d.serial, e.serial_field) << n;
        EXPECT_EQ(d.description, e.description) << n;
        EXPECT_EQ(d.handle, nullptr) << n;
        port_listing listing;
        ASSERT_EQ(port_listing_of(n, &listing), FT_OK) << n;
        EXPECT_EQ(listing.port, e.port) << n;
        EXPECT_EQ(listing.by_id, "") << n;
        EXPECT_EQ(listing.usb, e.usb) << n;
        EXPECT_EQ(listing.manufacturer, e.usb ? "FTDI" : "") << n;
        EXPECT_EQ(listing.product, e.usb ? "FT232R USB UART" : "") << n;
        EXPECT_EQ(listing.serial, e.serial) << n;
        EXPECT_EQ(listing.state, e.state) << n;
    }
    // Three entries have indices 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(detail_of(3).status, FT_DEVICE_NOT_FOUND);
    port_listing listing;
    EXPECT_EQ(port_listing_of(3, &listing), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(port_listing_of(0, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_CreateDeviceInfoList(nullptr), FT_INVALID_PARAMETER);
    std::uint32_t value = 0;
    char text[FT_DESCRIPTION_SIZE];
    FT_HANDLE handle = nullptr;
    // Only the flags pointer is null and the index is valid, so the refusal can come from nothing
    // else.
    EXPECT_EQ(FT_GetDeviceInfoDetail(0, nullptr, &value, &value, &value, text, text, &handle), FT_INVALID_PARAMETER);

    std::string origin;
    ASSERT_EQ(port_list_origin(&origin), FT_OK);
    EXPECT_EQ(origin, "from UIACQ_PORTS");
    {
        scoped_env unset("UIACQ_PORTS", "");
        // The origin follows the variable at the time of the call; no list is built between the
        // two answers.
        ASSERT_EQ(port_list_origin(&origin), FT_OK);
        EXPECT_EQ(origin, "serial ports of the ftdi_sio driver; UIACQ_PORTS chooses others");
    }

    // The list stays as built until it is built again.
    scoped_env fewer("UIACQ_PORTS", plain.slave_path);
    // Index 2 still answers although the variable now names a single port; after the rebuild even
    // index 1 is gone.
    ASSERT_EQ(port_listing_of(2, &listing), FT_OK);
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(port_listing_of(1, &listing), FT_DEVICE_NOT_FOUND);
}

// A port this program has open, by whatever path, carries its handle and the
// opened flag; port_description names the path it was opened by and the
// adapter's serial number, and knows no closed handle.
TEST_F(device_info_test, an_open_device_is_listed_with_its_handle_and_described_by_it) {
    test_support::pty_pair adapter, plain;
    as_adapter(adapter, "3-1", "A1B2C3D4", "12");
    // The list names the adapter by its slave path while the port is opened through this link, so
    // comparing the path texts would not match the two.
    const std::string link = dir / "port";
    fs::create_symlink(adapter.slave_path, link);
    scoped_env ports("UIACQ_PORTS", plain.slave_path + ":" + adapter.slave_path);

    FT_HANDLE handle = nullptr;
    // Opened before the list is built, since an entry's handle and flags are taken at that time.
    // The cast is there because the parameter is a non-const pointer.
    ASSERT_EQ(FT_OpenEx(const_cast<char *>(link.c_str()), FT_OPEN_BY_PATH, &handle), FT_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(detail_of(0).handle, nullptr);
    EXPECT_EQ(detail_of(0).flags, 0u);
    const detail open = detail_of(1);
    EXPECT_EQ(open.handle, handle);
    // Equality holds because the adapter's speed is "12", which adds no high-speed flag.
    EXPECT_EQ(open.flags, FT_FLAGS_OPENED);
    EXPECT_EQ(open.location, 0x31u);
    port_listing listing;
    ASSERT_EQ(port_listing_of(1, &listing), FT_OK);
    EXPECT_EQ(listing.state, "open in this program");

    // Preset so that a text the call fails to write shows up.
    std::string port = "old", serial = "old";
    ASSERT_EQ(port_description(handle, &port, &serial), FT_OK);
    EXPECT_EQ(port, link);
    EXPECT_EQ(serial, "A1B2C3D4");
    EXPECT_EQ(port_description(handle, nullptr, &serial), FT_INVALID_PARAMETER);

    ASSERT_EQ(FT_Close(handle), FT_OK);
    // Without this rebuild the entry would still show the port as open.
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(detail_of(1).handle, nullptr);
    EXPECT_EQ(detail_of(1).flags, 0u);
    EXPECT_EQ(port_description(handle, &port, &serial), FT_INVALID_HANDLE);
    EXPECT_EQ(port_description(nullptr, &port, &serial), FT_INVALID_HANDLE);

    // A port without a USB adapter has no serial number.
    ASSERT_EQ(FT_OpenEx(const_cast<char *>(plain.slave_path.c_str()), FT_OPEN_BY_PATH, &handle), FT_OK);
    ASSERT_EQ(port_description(handle, &port, &serial), FT_OK);
    EXPECT_EQ(port, plain.slave_path);
    EXPECT_EQ(serial, "");
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

}  // namespace
}  // namespace platform_test
