/*
 * Feeds a recorded file to the receiver through the byte_source callbacks. open() readies the
 * descriptor and the buffer, then source() hands out callbacks that find this object through
 * context. The reading happens in get_status, which refills the buffer and lends it through next
 * and end; the receiver walks those bytes without further calls. state_ leaves open once, for
 * ended or failed, and get_status then reads no more.
 */
#include "acquisition/replay_source.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/error_text.h"
#include "acquisition/record_file.h"

namespace {

constexpr std::size_t REPLAY_BUFFER_SIZE = std::size_t{1} << 20;

void complain(const char *what, const std::string &path, int error) {
    std::fprintf(stderr, "uiacq: cannot %s %s: %s\n", what, path.c_str(), error_text(error != 0 ? error : EIO).text);
    std::fflush(stderr);
}

}  // namespace

replay_source::~replay_source() {
    if (fd_ >= 0) replay_file_close(fd_);
}

namespace {

// Whether path is a plain file that HDF5 would open: its signature at the
// start, or after a user block (512 bytes, then any doubling).
bool is_hdf5_file(const std::string &path) {
    constexpr char SIGNATURE[] = "\x89HDF\r\n\x1a\n";
    // Leaves out the literal's closing zero: 8 bytes are compared.
    constexpr std::size_t SIGNATURE_SIZE = sizeof SIGNATURE - 1;
    constexpr std::uintmax_t LAST_OFFSET = std::uintmax_t{1} << 20;
    std::error_code ec;
    // Anything but a plain file, such as a FIFO, is answered before the stream below would open it
    // and take bytes from it.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    std::ifstream file(path, std::ios::binary);
    // Probes 0, 512, 1024 and so on up to 1 MiB, while a whole signature still fits: a file of 519
    // bytes is probed at 0 only, one of 520 also at 512.
    for (std::uintmax_t at = 0; at + SIGNATURE_SIZE <= size && at <= LAST_OFFSET; at = at == 0 ? 512 : at * 2) {
        char head[SIGNATURE_SIZE] = {};
        file.seekg(static_cast<std::streamoff>(at));
        if (!file.read(head, SIGNATURE_SIZE)) return false;
        if (std::memcmp(head, SIGNATURE, SIGNATURE_SIZE) == 0) return true;
    }
    return false;
}

}  // namespace

bool replay_source::open(const std::string &path) {
    path_ = path;
    if (is_hdf5_file(path)) {
        std::fprintf(stderr,
                     "uiacq: --replay %s: an HDF5 file, not a record: uiacq-compare and uiacq-plot read it "
                     "(a record is what --record writes)\n",
                     path.c_str());
        std::fflush(stderr);
        return false;
    }
    int error = 0;
    if (!replay_file_open(path, &fd_, &error)) {
        complain("open", path, error);
        return false;
    }
    buffer_ = std::make_unique<std::uint8_t[]>(REPLAY_BUFFER_SIZE);
    state_ = source_state::open;
    return true;
}

// arrived is not set here, so when a run is ending, begin_ending counts only bytes already spilled
// or lent, not the rest of the file.
byte_source replay_source::source() {
    byte_source s;
    s.context = this;
    s.get_status = get_status;
    s.read = read;
    s.byte_time = byte_time;
    s.state = state;
    return s;
}

// To be called only when next equals end, as bytes_waiting does: a refill overwrites the buffer,
// and with it any lent bytes not yet taken.
FT_STATUS replay_source::get_status(byte_source &self, std::uint32_t *waiting) {
    auto &r = *static_cast<replay_source *>(self.context);
    *waiting = 0;
    if (r.state_ != source_state::open) return FT_OK;
    int error = 0;
    const std::ptrdiff_t got = replay_file_read(r.fd_, r.buffer_.get(), REPLAY_BUFFER_SIZE, &error);
    if (got == 0) return FT_OK;  // a FIFO that sent nothing yet
    if (got == REPLAY_FILE_ERROR) {
        complain("read", r.path_, error);
        r.state_ = source_state::failed;
        return FT_IO_ERROR;
    }
    if (got == REPLAY_FILE_END) {
        // The end is no error: the receiver sees nothing waiting, looks at its limits at once, and
        // learns of the end from state().
        r.state_ = source_state::ended;
        return FT_OK;
    }
    // At most 1 MiB is lent at a time, so the count fits the 32 bits of *waiting.
    self.next = r.buffer_.get();
    self.end = self.next + got;
    *waiting = static_cast<std::uint32_t>(got);
    return FT_OK;
}

// Every byte is lent through next..end; nothing is left to read.
FT_STATUS replay_source::read(byte_source & /*self*/, std::uint8_t * /*buffer*/, std::uint32_t /*size*/,
                              std::uint32_t *returned) {
    *returned = 0;
    return FT_OK;
}

FT_STATUS replay_source::byte_time(byte_source & /*self*/, std::int64_t *utc_ns) {
    *utc_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return FT_OK;
}

source_state replay_source::state(byte_source &self) { return static_cast<replay_source *>(self.context)->state_; }
