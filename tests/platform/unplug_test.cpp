// A port that goes away: what was received is still delivered, then the
// calls fail; when the path leads to a port again, the layer reopens it with
// the settings in force and bytes flow again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform_fixture.h"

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

class unplug_test : public ::testing::Test {
protected:
    void SetUp() override {
        point(link, pty->slave_path);
        ASSERT_EQ(open_like_the_program(&handle), FT_OK);
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(FT_Close(handle), FT_OK);
        }
    }

    // Sends bytes and waits until all of them are in the layer's buffer
    // before the master goes (closing it discards what is still queued).
    void send_and_unplug(const std::vector<std::uint8_t> &bytes) {
        pty->write_all(bytes);
        ASSERT_TRUE(eventually([&] { return bytes_waiting(handle) == bytes.size(); }));
        pty.reset();
    }

    // The calls fail once the buffer is empty, and FT_GetStatus never
    // reports bytes that are not there.
    void expect_failures() {
        ASSERT_TRUE(eventually([&] {
            std::uint32_t rx = 0, tx = 0, events = 0;
            const FT_STATUS status = FT_GetStatus(handle, &rx, &tx, &events);
            EXPECT_EQ(rx, 0u);
            return status != FT_OK;
        }));
        std::uint8_t byte = 0;
        std::uint32_t returned = 7;
        EXPECT_NE(FT_Read(handle, &byte, 1, &returned), FT_OK);
        EXPECT_EQ(returned, 0u);
    }

    test_support::temp_dir dir;
    std::string link = dir / "port";
    std::unique_ptr<test_support::pty_pair> pty = std::make_unique<test_support::pty_pair>();
    scoped_env ports{"UIACQ_PORTS", link};
    FT_HANDLE handle = nullptr;
};

TEST_F(unplug_test, buffered_bytes_are_delivered_then_the_calls_fail) {
    stderr_capture err;
    const std::vector<std::uint8_t> bytes = pattern(20000, 4);
    send_and_unplug(bytes);
    EXPECT_EQ(receive_bytewise(handle, bytes.size()), bytes);
    expect_failures();

    const std::vector<std::string> lines = test_support::split_lines(err.text());
    ASSERT_EQ(lines.size(), 1u) << err.text();
    EXPECT_EQ(lines[0].rfind("uiacq: " + link + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("gone"), std::string::npos) << lines[0];
}

TEST_F(unplug_test, a_port_that_comes_back_is_reopened_raw_and_receives) {
    stderr_capture err;
    // The new port exists before the old one goes, so it can't take over the
    // old one's name, and it starts in cooked mode: only the layer's set-up
    // makes it raw.
    auto replacement = std::make_unique<test_support::pty_pair>();
    make_cooked(replacement->master);

    send_and_unplug(pattern(100, 5));
    EXPECT_EQ(receive_bytewise(handle, 100).size(), 100u);
    expect_failures();

    point(link, replacement->slave_path);
    ASSERT_TRUE(eventually([&] { return err.text().find("back") != std::string::npos; })) << err.text();
    const std::vector<std::uint8_t> after = pattern(300, 6);
    replacement->write_all(after);
    EXPECT_EQ(receive_bytewise(handle, after.size()), after);

    const std::vector<std::string> lines = test_support::split_lines(err.text());
    ASSERT_EQ(lines.size(), 2u) << err.text();
    for (const auto &line : lines) EXPECT_EQ(line.rfind("uiacq: " + link + ": ", 0), 0u) << line;
    EXPECT_EQ(FT_Close(handle), FT_OK);
    handle = nullptr;
}

}  // namespace
}  // namespace platform_test
