// uiacq --list and the devices in one line, from the driver's
// device-information list (against the fake device): as ports where the
// layer describes them (Linux), else as the vendor's driver describes its
// devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/device_list.h"
#include "fake_device.h"
#include "test_support.h"

namespace {

using fake_device::listed_device;

struct list_result {
    int status = -1;
    std::string out;
};

// print_device_list into a file, read back as written (no line-end
// translation).
list_result list_devices() {
    test_support::temp_dir dir;
    const std::string path = dir.path() + "/list.txt";
    std::FILE *out = std::fopen(path.c_str(), "wb");
    list_result r;
    r.status = print_device_list(out);
    std::fclose(out);
    r.out = test_support::read_file(path);
    return r;
}

listed_device device(std::uint32_t flags, std::uint32_t type, std::uint32_t id, std::uint32_t location,
                     const std::string &serial, const std::string &description) {
    listed_device d;
    d.flags = flags;
    d.type = type;
    d.id = id;
    d.location = location;
    d.serial = serial;
    d.description = description;
    return d;
}

port_listing port(const std::string &path, const std::string &by_id, bool usb, const std::string &manufacturer,
                  const std::string &product, const std::string &serial, const std::string &state) {
    port_listing p;
    p.port = path;
    p.by_id = by_id;
    p.usb = usb;
    p.manufacturer = manufacturer;
    p.product = product;
    p.serial = serial;
    p.state = state;
    return p;
}

class device_list_test : public ::testing::Test {
protected:
    void SetUp() override { fake_device::reset(); }
    void TearDown() override { fake_device::reset(); }

    // Two USB adapters (one with names and a serial number longer than
    // FT_GetDeviceInfoDetail's field, one with neither) and a port that is no
    // USB device, whose state holds a terminal escape.
    void list_ports() {
        fake_device::set_device_list({device(FT_FLAGS_HISPEED, FT_DEVICE_UNKNOWN, 0x04036001, 0x124,
                                             "A1B2C3D4E5F6G7H8I9", "FT232R USB UART"),
                                      device(0, FT_DEVICE_UNKNOWN, 0x0403a6d0, 0x31, "", ""),
                                      device(FT_FLAGS_OPENED, FT_DEVICE_UNKNOWN, 0, 0, "", "")});
        fake_device::set_port_listings(
            "from UIACQ_PORTS",
            {port("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2-if00-port0", true, "FTDI",
                  "FT232R USB UART", "A1B2C3D4E5F6G7H8I9", "not seen in use"),
             port("/dev/ttyUSB1", "", true, "", "", "", "no access (Permission denied; see the dialout group)"),
             port("/dev/pts/3", "", false, "", "", "", "taken by another program: \x1b]2;x\x07 (pid 12)")});
    }
};

TEST_F(device_list_test, ports_the_layer_describes_are_listed_as_ports) {
    list_ports();
    const list_result r = list_devices();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3 devices (from UIACQ_PORTS)\n"
                     "device 0: /dev/ttyUSB0\n"
                     "  by-id:   /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2-if00-port0\n"
                     "  usb:     0403:6001 (FTDI FT232R USB UART)\n"
                     "  serial:  A1B2C3D4E5F6G7H8I9\n"
                     "  state:   not seen in use\n"
                     "device 1: /dev/ttyUSB1\n"
                     "  by-id:   -\n"
                     "  usb:     0403:a6d0\n"
                     "  serial:  -\n"
                     "  state:   no access (Permission denied; see the dialout group)\n"
                     "device 2: /dev/pts/3\n"
                     "  by-id:   -\n"
                     "  usb:     - (not a USB device)\n"
                     "  state:   taken by another program: \\x1B]2;x\\x07 (pid 12)\n");
    EXPECT_EQ(fake_device::calls().size(), 4u) << "the list and each device's details, no open";

    EXPECT_EQ(device_summary(), "3 devices: 0 /dev/ttyUSB0 (serial A1B2C3D4E5F6G7H8I9), "
                                "1 /dev/ttyUSB1 (no serial number), 2 /dev/pts/3");
}

// Without the layer's listing: the fields of FT_GetDeviceInfoDetail, of
// which a device another program has open gives its location only. A text
// that fills its field has no NUL; a chip without a name is its number.
TEST_F(device_list_test, devices_of_the_vendor_driver_are_listed_by_their_details) {
    fake_device::set_device_list({device(0, 5, 0x04036001, 0x101, "UIACQSIM0", "uiacq simulated device"),
                                  device(FT_FLAGS_OPENED, 0, 0, 0x111, "", ""),
                                  device(FT_FLAGS_HISPEED, 42, 0x04036014, 0x2A1, "0123456789ABCDEFGH",
                                         std::string(70, 'd') + "\x1b")});
    const list_result r = list_devices();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3 devices (from FTD2XX.dll)\n"
                     "device 0: uiacq simulated device\n"
                     "  serial:   UIACQSIM0\n"
                     "  usb:      0403:6001\n"
                     "  chip:     FT232R\n"
                     "  location: 0x101\n"
                     "  state:    free\n"
                     "device 1: -\n"
                     "  location: 0x111\n"
                     "  state:    taken by another program\n"
                     "device 2: " + std::string(63, 'd') + "\n"
                     "  serial:   0123456789ABCDE\n"
                     "  usb:      0403:6014 (high speed)\n"
                     "  chip:     type 42\n"
                     "  location: 0x2A1\n"
                     "  state:    free\n");
    EXPECT_EQ(device_summary(), "3 devices: 0 (serial UIACQSIM0), 1 (taken by another program), "
                                "2 (serial 0123456789ABCDE)");

    fake_device::set_device_list({device(0, 5, 0x04036001, 0x101, "", "")});
    EXPECT_EQ(device_summary(), "1 device: 0 (no serial number)");
    fake_device::set_device_list({});
    EXPECT_EQ(list_devices().out, "0 devices (from FTD2XX.dll)\n");
    EXPECT_EQ(device_summary(), "no devices");
}

// A driver that can't list: exit status 1 and nothing listed; one whose
// details fail for a device: that device said to have none.
TEST_F(device_list_test, failures_of_the_driver_are_told) {
    for (const bool ports : {false, true}) {
        fake_device::reset();
        if (ports) list_ports();
        fake_device::fail(fake_device::call_id::create_device_info_list);
        const list_result failed = list_devices();
        EXPECT_EQ(failed.status, 1) << ports;
        EXPECT_EQ(failed.out, "") << ports;
        EXPECT_EQ(device_summary(), "the driver cannot list the devices") << ports;
    }

    fake_device::reset();
    fake_device::fail(fake_device::call_id::get_device_info_detail);
    const list_result r = list_devices();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 device (from FTD2XX.dll)\n"
                     "device 0: no information (FT_GetDeviceInfoDetail: status 4)\n");
    EXPECT_EQ(device_summary(), "1 device: 0");
}

}  // namespace
