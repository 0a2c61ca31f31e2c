// What --list tells about a port: the USB device above a tty in a sysfs-like
// tree, the by-id link, and whether the port is free or taken.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ftd2xx/port_identity_linux.h"
#include "platform/ftd2xx/port_info_linux.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path &path, const std::string &text) { test_support::write_file(path.string(), text); }

// The kernel's layout for a USB serial adapter: the tty's device link leads
// to the port under the interface, which sits under the USB device with
// idVendor and friends. A second tty sits on a platform device, no USB.
TEST(port_info, usb_details_come_from_the_usb_device_above_the_tty) {
    test_support::temp_dir root;
    const fs::path sys = root.path();
    const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const fs::path port = usb / "1-2:1.0/ttyUSB0";
    fs::create_directories(port);
    write_text(usb / "idVendor", "0403\n");
    write_text(usb / "idProduct", "6001\n");
    write_text(usb / "manufacturer", "FTDI\n");
    write_text(usb / "product", "FT232R USB UART\n");
    write_text(usb / "serial", "A1B2C3D4\n");
    fs::create_directories(sys / "class/tty/ttyUSB0");
    fs::create_symlink("../../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0",
                       sys / "class/tty/ttyUSB0/device");
    fs::create_directories(sys / "devices/platform/serial8250/tty/ttyS0");
    fs::create_directories(sys / "class/tty/ttyS0");
    fs::create_symlink("../../../devices/platform/serial8250", sys / "class/tty/ttyS0/device");

    const usb_details d = usb_details_of("ttyUSB0", (sys / "class/tty").string());
    EXPECT_TRUE(d.found);
    EXPECT_EQ(d.vendor_id, "0403");
    EXPECT_EQ(d.product_id, "6001");
    EXPECT_EQ(d.manufacturer, "FTDI");
    EXPECT_EQ(d.product, "FT232R USB UART");
    EXPECT_EQ(d.serial, "A1B2C3D4");

    // An adapter without a serial number: the rest is still there.
    fs::remove(usb / "serial");
    const usb_details no_serial = usb_details_of("ttyUSB0", (sys / "class/tty").string());
    EXPECT_TRUE(no_serial.found);
    EXPECT_EQ(no_serial.serial, "");
    EXPECT_EQ(no_serial.vendor_id, "0403");

    for (const char *name : {"ttyS0", "ttyUSB9", ""})
        EXPECT_FALSE(usb_details_of(name, (sys / "class/tty").string()).found) << name;
}

// A device's identity, which the layer compares before it reopens a port:
// the adapter's ids with its serial number, or with its USB port where it
// has none; nothing for a tty without a USB device or a path to no tty.
TEST(port_info, identity_is_the_serial_number_or_else_the_usb_port) {
    test_support::temp_dir root;
    const fs::path sys = root / "sys";
    const fs::path dev = root / "dev";
    fs::create_directories(dev);
    const auto adapter = [&](const std::string &tty, const std::string &usb_port, const char *serial) {
        const fs::path usb = sys / "devices/pci0000:00/usb1" / usb_port;
        fs::create_directories(usb / (usb_port + ":1.0") / tty);
        write_text(usb / "idVendor", "0403\n");
        write_text(usb / "idProduct", "6015\n");
        if (serial != nullptr) write_text(usb / "serial", std::string(serial) + "\n");
        fs::create_directories(sys / "class/tty" / tty);
        fs::create_symlink(usb / (usb_port + ":1.0") / tty, sys / "class/tty" / tty / "device");
        write_text(dev / tty, "");
    };
    adapter("ttyUSB0", "1-2", "A1B2C3D4");
    adapter("ttyUSB1", "1-1.4", nullptr);
    fs::create_directories(sys / "class/tty/ttyS0");
    write_text(dev / "ttyS0", "");
    fs::create_symlink("ttyUSB0", dev / "by-id-link");

    const std::string class_dir = (sys / "class/tty").string();
    const struct {
        const char *port;
        const char *identity;
    } cases[] = {
        {"ttyUSB0", "usb 0403:6015 serial A1B2C3D4"},
        {"by-id-link", "usb 0403:6015 serial A1B2C3D4"},
        {"ttyUSB1", "usb 0403:6015 port 1-1.4"},
        {"ttyS0", ""},
        {"missing", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(port_identity_of((dev / c.port).string(), class_dir), c.identity) << c.port;
}

// by-id names are links to the device files; the one leading to the port is
// found whichever path the port is given by.
TEST(port_info, by_id_name_and_tty_name_follow_the_links) {
    test_support::temp_dir root;
    const fs::path dev = root.path();
    write_text(dev / "ttyUSB0", "");
    write_text(dev / "ttyUSB1", "");
    fs::create_directories(dev / "serial/by-id");
    fs::create_symlink("../../ttyUSB1", dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_B-if00-port0");
    fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A-if00-port0");
    const std::string by_id = (dev / "serial/by-id").string();

    EXPECT_EQ(by_id_name_of((dev / "ttyUSB0").string(), by_id), by_id + "/usb-FTDI_FT232R_USB_UART_A-if00-port0");
    EXPECT_EQ(by_id_name_of(by_id + "/usb-FTDI_FT232R_USB_UART_B-if00-port0", by_id),
              by_id + "/usb-FTDI_FT232R_USB_UART_B-if00-port0");
    write_text(dev / "ttyS0", "");
    EXPECT_EQ(by_id_name_of((dev / "ttyS0").string(), by_id), "");
    EXPECT_EQ(by_id_name_of((dev / "missing").string(), by_id), "");
    EXPECT_EQ(by_id_name_of((dev / "ttyUSB0").string(), (dev / "no-by-id").string()), "");

    EXPECT_EQ(tty_name_of(by_id + "/usb-FTDI_FT232R_USB_UART_B-if00-port0"), "ttyUSB1");
    EXPECT_EQ(tty_name_of((dev / "missing").string()), "");
}

// A port is taken while a process holds its lock (here this one, which the
// search of descriptors leaves out: the lock is what shows) or has it open;
// that process is named. Otherwise it is not seen in use.
TEST(port_info, a_port_is_taken_while_a_holder_is_seen) {
    test_support::pty_pair pty;
    EXPECT_EQ(port_usage_of(pty.slave_path, "/proc").state, port_state::not_seen_in_use);
    EXPECT_EQ(port_usage_of(pty.slave_path, "/proc").state, port_state::not_seen_in_use) << "the look leaves it as it was";

    // Locked, as a running uiacq locks it (here by this process, which the
    // search of /proc leaves out: the lock is what shows).
    const int locked = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(flock(locked, LOCK_EX | LOCK_NB), 0);
    const port_usage by_lock = port_usage_of(pty.slave_path, "/proc");
    EXPECT_EQ(by_lock.state, port_state::taken);
    EXPECT_NE(by_lock.detail.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << by_lock.detail;
    close(locked);
    EXPECT_EQ(port_usage_of(pty.slave_path, "/proc").state, port_state::not_seen_in_use);

    // Open in another program, without any lock.
    test_support::temp_dir output;
    test_support::child_process holder =
        test_support::spawn({"/bin/sleep", "30"}, output.path(), {}, output.path(), pty.slave_path);
    // The child holds the port from before its exec, under this program's
    // name: wait until it is sleep that has it.
    const std::string sleep_detail = "sleep (pid " + std::to_string(holder.pid) + ")";
    port_usage usage;
    ASSERT_TRUE(test_support::eventually([&] {
        usage = port_usage_of(pty.slave_path, "/proc");
        return usage.state == port_state::taken && usage.detail == sleep_detail;
    })) << "last seen: " << usage.detail;
    kill(holder.pid, SIGTERM);
    ASSERT_TRUE(holder.wait(test_support::PATIENCE));
    EXPECT_EQ(port_usage_of(pty.slave_path, "/proc").state, port_state::not_seen_in_use);
}

TEST(port_info, what_is_no_free_port_says_why) {
    test_support::temp_dir root;
    write_text(root / "plain", "");
    const struct {
        std::string path;
        port_state state;
    } cases[] = {
        {root / "missing", port_state::missing},
        {root / "plain/below", port_state::missing},
        {root / "plain", port_state::unusable},  // no device file
    };
    for (const auto &c : cases) {
        const port_usage usage = port_usage_of(c.path, (fs::path(root.path()) / "no-proc").string());
        EXPECT_EQ(usage.state, c.state) << c.path;
        EXPECT_FALSE(usage.detail.empty()) << c.path;
    }
}

}  // namespace
