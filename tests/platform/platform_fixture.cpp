/*
 * Swaps process-wide state for the length of a test, moves bytes through the driver layer's FT_
 * calls, and reads or sets a pseudo-terminal's line settings with termios2 ioctls. The two guards
 * save the old state in their constructor and put it back in their destructor. The fixture points
 * UIACQ_PORTS at its pseudo-terminal before it opens device 0, since the variable decides which
 * port that is. The receiving helpers return whatever came before the limit, so callers must check
 * the size as well as the bytes.
 */
#include "platform_fixture.h"

#include <asm/termbits.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform_test {

// The environment is changed from the test's own thread only; the layer's
// reader threads never read it (the calls read UIACQ_PORTS on the test's
// thread).
// NOLINTBEGIN(concurrency-mt-unsafe)
scoped_env::scoped_env(const char *name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. An unset variable leaves previous_ empty, which differs from one set to "".
    if (const char *old = std::getenv(name)) previous_ = old;
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

scoped_env::~scoped_env() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}
// NOLINTEND(concurrency-mt-unsafe)

stderr_capture::stderr_capture() {
    // Text still buffered belongs to the old standard error, so it goes out before descriptor 2
    // changes.
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int file = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (saved_ < 0 || file < 0 || dup2(file, STDERR_FILENO) < 0) throw std::runtime_error("cannot capture stderr");
    // Descriptor 2 now refers to the open file as well, so this one is no longer needed.
    close(file);
}

stderr_capture::~stderr_capture() {
    // What was written during the capture must reach the file before descriptor 2 points back to
    // the old target.
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}

std::string stderr_capture::text() const { return test_support::read_file(dir_ / "stderr"); }

std::vector<std::uint8_t> receive_bytewise(FT_HANDLE handle, std::size_t n, std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> got;
    got.reserve(n);
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls without sleeping; a failed status call or a count of 0 just tries again until the
    // limit.
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        std::uint32_t rx = 0, tx = 0, events = 0;
        if (FT_GetStatus(handle, &rx, &tx, &events) != FT_OK || rx == 0) continue;
        std::uint8_t byte = 0;
        std::uint32_t returned = 0;
        const FT_STATUS status = FT_Read(handle, &byte, 1, &returned);
        // Once bytes are reported, a one-byte read has to deliver. If it doesn't, the test is
        // marked failed but goes on with the bytes received so far.
        if (status != FT_OK || returned != 1) {
            ADD_FAILURE() << "FT_GetStatus reported " << rx << " bytes, FT_Read gave status " << status
                          << " and " << returned << " bytes";
            break;
        }
        got.push_back(byte);
    }
    return got;
}

std::vector<std::uint8_t> receive_chunks(FT_HANDLE handle, std::size_t n, std::size_t chunk,
                                         std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> got(n);
    std::size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (done < n && std::chrono::steady_clock::now() < end) {
        std::uint32_t returned = 0;
        // Capped at what is still missing, so a read can't run past the buffer: n = 10 with chunk
        // = 4 asks for 4, 4 and 2.
        const auto ask = static_cast<std::uint32_t>(std::min(chunk, n - done));
        if (FT_Read(handle, got.data() + done, ask, &returned) != FT_OK) break;
        // A read that times out with no bytes adds 0 and the loop asks again.
        done += returned;
    }
    got.resize(done);
    return got;
}

std::optional<std::uint32_t> bytes_waiting(FT_HANDLE handle) {
    std::uint32_t rx = 0, tx = 0, events = 0;
    if (FT_GetStatus(handle, &rx, &tx, &events) != FT_OK) return std::nullopt;
    return rx;
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    // The first 256 bytes count from 0 to 255, so every value appears only if n is at least 256.
    // With n = 3000 the other 2744 come from the generator, the same ones for the same seed.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i < 256 ? i : random());
    return bytes;
}

termios2 port_settings(int master) {
    termios2 t{};
    // A failure here doesn't stop the test; the caller then gets all-zero settings.
    EXPECT_EQ(ioctl(master, TCGETS2, &t), 0);
    return t;
}

::testing::AssertionResult same_settings(const termios2 &actual, const termios2 &expected) {
    const struct {
        const char *name;
        unsigned long actual, expected;
    } fields[] = {
        {"c_iflag", actual.c_iflag, expected.c_iflag}, {"c_oflag", actual.c_oflag, expected.c_oflag},
        {"c_cflag", actual.c_cflag, expected.c_cflag}, {"c_lflag", actual.c_lflag, expected.c_lflag},
        {"c_line", actual.c_line, expected.c_line},    {"c_ispeed", actual.c_ispeed, expected.c_ispeed},
        {"c_ospeed", actual.c_ospeed, expected.c_ospeed},
    };
    for (const auto &f : fields)
        if (f.actual != f.expected)
            return ::testing::AssertionFailure() << std::hex << f.name << " is 0x" << f.actual << ", expected 0x"
                                                 << f.expected;
    if (std::memcmp(actual.c_cc, expected.c_cc, sizeof actual.c_cc) != 0)
        return ::testing::AssertionFailure() << "c_cc differs";
    return ::testing::AssertionSuccess();
}

void make_cooked(int master) {
    termios2 t{};
    if (ioctl(master, TCGETS2, &t) != 0) throw std::runtime_error("TCGETS2");
    t.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP | BRKINT;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // The character size is a field of several bits, so it is cleared first: CS7 ORed onto CS8
    // would still read as CS8.
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (ioctl(master, TCSETS2, &t) != 0) throw std::runtime_error("TCSETS2");
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

FT_STATUS open_like_the_program(FT_HANDLE *handle) {
    // Each step runs only if the one before succeeded, and the first failing status is returned. A
    // failure after FT_Open leaves the handle open for the caller to close.
    FT_STATUS status = FT_Open(0, handle);
    if (status == FT_OK) status = FT_SetBaudRate(*handle, 950000);
    if (status == FT_OK) status = FT_SetUSBParameters(*handle, 0x4000, 0x4000);
    if (status == FT_OK) status = FT_SetDataCharacteristics(*handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    if (status == FT_OK) status = FT_SetTimeouts(*handle, 5, 5);
    if (status == FT_OK) status = FT_SetBitMode(*handle, 0xFF, FT_BITMODE_RESET);
    if (status == FT_OK) status = FT_Purge(*handle, FT_PURGE_RX | FT_PURGE_TX);
    return status;
}

void port_test::SetUp() {
    ports = std::make_unique<scoped_env>("UIACQ_PORTS", pty->slave_path);
    ASSERT_EQ(open_like_the_program(&handle), FT_OK);
}

void port_test::TearDown() { close_handle(); }

void port_test::close_handle() {
    // A test may close the device itself; the null handle then makes TearDown's call do nothing.
    if (handle != nullptr) {
        EXPECT_EQ(FT_Close(handle), FT_OK);
    }
    handle = nullptr;
}

}  // namespace platform_test
