// Helpers of the driver-layer suite: the environment, standard error, the
// line settings, and an open device on a pseudo-terminal. (Waits for
// conditions are test_support's.)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ftd2xx/ftd2xx.h"
#include "test_support.h"

struct termios2;  // <asm/termbits.h>, which can't share a file with <termios.h>

namespace platform_test {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::PATIENCE;

// Sets (or, with no value, removes) an environment variable while it lives.
class scoped_env {
public:
    scoped_env(const char *name, std::optional<std::string> value);
    ~scoped_env();
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Sends standard error (fd 2) into a file while it lives.
class stderr_capture {
public:
    stderr_capture();
    ~stderr_capture();
    stderr_capture(const stderr_capture &) = delete;
    stderr_capture &operator=(const stderr_capture &) = delete;
    std::string text() const;

private:
    test_support::temp_dir dir_;
    int saved_ = -1;
};

// Receives n bytes the way the program's receiver does: FT_GetStatus, then
// FT_Read of one byte when it reports any. Stops early after limit.
std::vector<std::uint8_t> receive_bytewise(FT_HANDLE handle, std::size_t n,
                                           std::chrono::milliseconds limit = PATIENCE);

// Receives n bytes with FT_Read calls of up to chunk bytes each.
std::vector<std::uint8_t> receive_chunks(FT_HANDLE handle, std::size_t n, std::size_t chunk,
                                         std::chrono::milliseconds limit = PATIENCE);

// FT_GetStatus's receive count; nullopt when the call fails.
std::optional<std::uint32_t> bytes_waiting(FT_HANDLE handle);

// n pseudo-random bytes covering every byte value.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed);

// Puts a pseudo-terminal's slave side (through its master) into the usual
// cooked mode of a fresh terminal: line editing, echo, signals, CR to NL,
// XON/XOFF, output processing. Bytes reach a reader unchanged only if the
// driver layer makes the port raw.
void make_cooked(int master);

// The slave's line settings, read through the pseudo-terminal's master
// (which answers termios requests for its slave); TCGETS2, so that any baud
// rate shows as it is.
termios2 port_settings(int master);

// Compares two line settings and names the first field that differs.
::testing::AssertionResult same_settings(const termios2 &actual, const termios2 &expected);

// Makes a file descriptor non-blocking.
void set_nonblocking(int fd);

// FT_Open of device 0 and the program's setup calls: 950000 baud, 8N1,
// time-outs of 5 ms, bit mode reset, both queues purged.
FT_STATUS open_like_the_program(FT_HANDLE *handle);

// A pseudo-terminal listed as device 0 through UIACQ_PORTS and opened with
// the program's setup. TearDown closes the handle unless a test did.
class port_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void close_handle();

    std::unique_ptr<test_support::pty_pair> pty = std::make_unique<test_support::pty_pair>();
    std::unique_ptr<scoped_env> ports;
    FT_HANDLE handle = nullptr;
};

}  // namespace platform_test
