// A port that goes away: what was received is still delivered, then the
// calls fail; when the same adapter is back at the path, the layer reopens it
// with the settings in force and bytes flow again. A different device at the
// path is left alone; a port that has no identity (a pseudo-terminal) is gone
// for good, and nothing at its path is looked at.
//
// The pseudo-terminals stand for USB adapters through a tty class folder of
// the test's own, in which each sits under a USB device with a serial number.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform_fixture.h"
#include "platform/ftd2xx/port_facts.h"
#include "platform/ftd2xx/port_identity_linux.h"
#include "platform/ftd2xx/port_info_linux.h"

namespace platform_test {
namespace {

namespace fs = std::filesystem;

// Points the symlink at target, replacing it in one step.
void point(const std::string &link, const std::string &target) {
    const std::string fresh = link + ".new";
    fs::remove(fresh);
    fs::create_symlink(target, fresh);
    fs::rename(fresh, link);
}

// Whether some open file holds the port's lock, as the layer's open does.
bool is_locked(const std::string &port) {
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return locked;
}

class unplug_test : public ::testing::Test {
protected:
    void SetUp() override {
        set_tty_class_dir((sys / "class/tty").string());
        point(link, pty->slave_path);
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(FT_Close(handle), FT_OK);
        }
        set_tty_class_dir("/sys/class/tty");
    }

    // Puts the pseudo-terminal's tty under a USB adapter with this serial
    // number (plugged into USB port usb_port) in the test's sysfs.
    void as_adapter(const test_support::pty_pair &port, const std::string &serial, const std::string &usb_port) {
        const std::string tty = tty_name_of(port.slave_path);
        const fs::path usb = sys / "devices/pci0000:00/usb1" / usb_port;
        const fs::path tty_dir = usb / (usb_port + ":1.0") / ("ttyUSB-" + tty);
        fs::create_directories(tty_dir);
        test_support::write_file((usb / "idVendor").string(), "0403\n");
        test_support::write_file((usb / "idProduct").string(), "6001\n");
        test_support::write_file((usb / "serial").string(), serial + "\n");
        fs::create_directories(sys / "class/tty" / tty);
        fs::create_symlink(tty_dir, sys / "class/tty" / tty / "device");
    }

    void open_device() { ASSERT_EQ(open_like_the_program(&handle), FT_OK); }

    // Sends bytes and waits until all of them are in the layer's buffer
    // before the master goes (closing it discards what is still queued).
    // The path goes first, as an unplugged adapter's device node does: the
    // freed pseudo-terminal's name may at once be another process's (a test
    // running beside this one), and this test's sysfs still calls that name
    // the adapter.
    void send_and_unplug(const std::vector<std::uint8_t> &bytes) {
        pty->write_all(bytes);
        ASSERT_TRUE(eventually([&] { return bytes_waiting(handle) == bytes.size(); }));
        point(link, dir / "unplugged");
        pty.reset();
    }

    // The calls fail once the buffer is empty, and FT_GetStatus never
    // reports bytes that are not there: with FT_IO_ERROR while the port may
    // come back (an adapter), with FT_DEVICE_NOT_FOUND when it can't, which
    // port_gone_for_good then says too.
    void expect_failures(FT_STATUS expected = FT_IO_ERROR) {
        FT_STATUS status = FT_OK;
        ASSERT_TRUE(eventually([&] {
            std::uint32_t rx = 0, tx = 0, events = 0;
            status = FT_GetStatus(handle, &rx, &tx, &events);
            EXPECT_EQ(rx, 0u);
            return status != FT_OK;
        }));
        EXPECT_EQ(status, expected);
        std::uint8_t byte = 0;
        std::uint32_t returned = 7;
        EXPECT_EQ(FT_Read(handle, &byte, 1, &returned), expected);
        EXPECT_EQ(returned, 0u);
        bool gone = expected != FT_DEVICE_NOT_FOUND;  // the call must set it
        EXPECT_EQ(port_gone_for_good(handle, &gone), FT_OK);
        EXPECT_EQ(gone, expected == FT_DEVICE_NOT_FOUND);
    }

    // A device at the path that is not taken: it stays unlocked, the calls
    // keep failing, and standard error says so once, however long it stays.
    void expect_left_alone(const test_support::pty_pair &other, const stderr_capture &err, std::size_t lines_before) {
        point(link, other.slave_path);
        ASSERT_TRUE(eventually([&] { return test_support::split_lines(err.text()).size() > lines_before; }))
            << err.text();
        std::this_thread::sleep_for(1200ms);  // two more looks at the path
        const std::vector<std::string> lines = test_support::split_lines(err.text());
        ASSERT_EQ(lines.size(), lines_before + 1) << err.text();
        EXPECT_EQ(lines.back().rfind("uiacq: " + link + ": a different device is there now", 0), 0u) << lines.back();
        EXPECT_FALSE(is_locked(other.slave_path));
        expect_failures();
    }

    test_support::temp_dir dir;
    fs::path sys = dir / "sys";
    std::string link = dir / "port";
    std::unique_ptr<test_support::pty_pair> pty = std::make_unique<test_support::pty_pair>();
    scoped_env ports{"UIACQ_PORTS", link};
    FT_HANDLE handle = nullptr;
};

TEST_F(unplug_test, buffered_bytes_are_delivered_then_the_calls_fail) {
    as_adapter(*pty, "A1B2C3D4", "1-2");
    ASSERT_NO_FATAL_FAILURE(open_device());
    stderr_capture err;
    const std::vector<std::uint8_t> bytes = pattern(20000, 4);
    send_and_unplug(bytes);
    EXPECT_EQ(receive_bytewise(handle, bytes.size()), bytes);
    expect_failures();

    const std::vector<std::string> lines = test_support::split_lines(err.text());
    ASSERT_EQ(lines.size(), 1u) << err.text();
    EXPECT_EQ(lines[0].rfind("uiacq: " + link + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("gone"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("usb 0403:6001 serial A1B2C3D4"), std::string::npos) << lines[0];
}

TEST_F(unplug_test, the_same_adapter_coming_back_is_reopened_raw_and_receives) {
    as_adapter(*pty, "A1B2C3D4", "1-2");
    ASSERT_NO_FATAL_FAILURE(open_device());
    stderr_capture err;
    // The adapter comes back as a new tty (a new pseudo-terminal, created
    // before the old one goes, so it can't take over the old one's name), in
    // another USB port, and starts in cooked mode: only the layer's set-up
    // makes it raw.
    auto replugged = std::make_unique<test_support::pty_pair>();
    as_adapter(*replugged, "A1B2C3D4", "1-3");
    make_cooked(replugged->master);

    send_and_unplug(pattern(100, 5));
    EXPECT_EQ(receive_bytewise(handle, 100).size(), 100u);
    expect_failures();

    point(link, replugged->slave_path);
    ASSERT_TRUE(eventually([&] { return err.text().find("the port is back") != std::string::npos; })) << err.text();
    const std::vector<std::uint8_t> after = pattern(300, 6);
    replugged->write_all(after);
    EXPECT_EQ(receive_bytewise(handle, after.size()), after);

    const std::vector<std::string> lines = test_support::split_lines(err.text());
    ASSERT_EQ(lines.size(), 2u) << err.text();
    for (const auto &line : lines) EXPECT_EQ(line.rfind("uiacq: " + link + ": ", 0), 0u) << line;
    EXPECT_EQ(FT_Close(handle), FT_OK);
    handle = nullptr;
}

// Another adapter at the path is not taken, whether it has a serial number
// of its own or none (then it is told by its USB port); the one that went is,
// once it is back.
TEST_F(unplug_test, a_different_adapter_at_the_path_is_left_alone_until_the_same_one_is_back) {
    as_adapter(*pty, "A1B2C3D4", "1-2");
    ASSERT_NO_FATAL_FAILURE(open_device());
    stderr_capture err;
    test_support::pty_pair other_serial, no_serial, same;
    as_adapter(other_serial, "B5C6D7E8", "1-3");
    as_adapter(no_serial, "", "1-4");
    as_adapter(same, "A1B2C3D4", "1-5");
    send_and_unplug({});
    expect_failures();
    ASSERT_TRUE(eventually([&] { return !err.text().empty(); }));

    ASSERT_NO_FATAL_FAILURE(expect_left_alone(other_serial, err, 1));
    EXPECT_NE(err.text().find("(usb 0403:6001 serial B5C6D7E8)"), std::string::npos) << err.text();
    ASSERT_NO_FATAL_FAILURE(expect_left_alone(no_serial, err, 2));
    EXPECT_NE(err.text().find("(usb 0403:6001 port 1-4)"), std::string::npos) << err.text();

    point(link, same.slave_path);
    ASSERT_TRUE(eventually([&] { return err.text().find("the port is back") != std::string::npos; })) << err.text();
    EXPECT_TRUE(is_locked(same.slave_path));
    same.write_all({1, 2, 3});
    EXPECT_EQ(receive_bytewise(handle, 3), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A pseudo-terminal is no adapter: it is gone for good once the bytes it
// delivered are taken, and a new one at its path (as when a terminal tab
// gets the freed /dev/pts/N) is neither taken nor looked at.
TEST_F(unplug_test, a_port_without_identity_is_gone_for_good_and_never_reopened) {
    ASSERT_NO_FATAL_FAILURE(open_device());
    stderr_capture err;
    test_support::pty_pair terminal_tab;
    const std::vector<std::uint8_t> bytes = pattern(3000, 7);
    send_and_unplug(bytes);
    ASSERT_TRUE(eventually([&] { return !err.text().empty(); }));
    bool gone = true;
    EXPECT_EQ(port_gone_for_good(handle, &gone), FT_OK);
    EXPECT_FALSE(gone) << "bytes are still to be taken";
    EXPECT_EQ(receive_bytewise(handle, bytes.size()), bytes);
    expect_failures(FT_DEVICE_NOT_FOUND);

    point(link, terminal_tab.slave_path);
    std::this_thread::sleep_for(1200ms);  // two looks at the path, were it looked at
    const std::vector<std::string> lines = test_support::split_lines(err.text());
    ASSERT_EQ(lines.size(), 1u) << err.text();
    EXPECT_NE(lines[0].find("not reopened"), std::string::npos) << lines[0];
    EXPECT_FALSE(is_locked(terminal_tab.slave_path));
    expect_failures(FT_DEVICE_NOT_FOUND);
}

}  // namespace
}  // namespace platform_test
