/*
 * Wraps the C runtime's descriptor calls for record and replay files. Errors leave as errno
 * values, through *error or as the result, and the callers turn them into text. Nothing is kept
 * between calls but the descriptor, which the caller holds and must close.
 */
#include "acquisition/record_file.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// Windows has no FIFO a record could be written to or replayed from: every
// call here is a plain file's, and none waits.

namespace {

bool is_file_or_folder(unsigned short mode) { return (mode & (_S_IFREG | _S_IFDIR)) != 0; }

}  // namespace

bool record_path_is_free(const std::string &path, int *error) {
    struct _stat64 there {};
    if (_stat64(path.c_str(), &there) == 0) {
        // Something there that is neither file nor folder counts as free.
        if (!is_file_or_folder(there.st_mode)) return true;
        *error = (there.st_mode & _S_IFDIR) != 0 ? EISDIR : EEXIST;
        return false;
    }
    if (errno != ENOENT) {
        *error = errno;
        return false;
    }
    return true;
}

// _O_EXCL makes check and creation one step: a file that appeared since record_path_is_free gives
// EEXIST and stays untouched. _O_BINARY keeps a 0x0A byte from being written as 0x0D 0x0A.
record_open record_file_create(const std::string &path, const std::atomic<int> * /*stop_signal*/,
                               std::chrono::steady_clock::time_point /*give_up_at*/, int *fd, int *error) {
    *fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (*fd >= 0) return record_open::opened;
    *error = errno;
    return record_open::failed;
}

// Gives 0 once all bytes are written, an errno value on failure, or -1 when given_up was seen
// between chunks.
int record_file_write(int fd, const std::uint8_t *bytes, std::size_t count, const std::atomic<bool> &given_up) {
    while (count > 0) {
        if (given_up.load(std::memory_order_relaxed)) return -1;
        // _write returns an int, so a chunk of at most 1 GiB keeps its result positive.
        const unsigned chunk = count < (1u << 30) ? static_cast<unsigned>(count) : (1u << 30);
        const int written = _write(fd, bytes, chunk);
        // A write that takes nothing counts as EIO, else the loop could spin forever.
        if (written <= 0) return written < 0 ? errno : EIO;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

int record_file_close(int fd) { return _close(fd) == 0 ? 0 : errno; }

void record_writer_thread_begins() {}

bool replay_file_open(const std::string &path, int *fd, int *error) {
    *fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (*fd >= 0) return true;
    *error = errno;
    return false;
}

std::ptrdiff_t replay_file_read(int fd, std::uint8_t *buffer, std::size_t size, int *error) {
    const unsigned chunk = size < (1u << 30) ? static_cast<unsigned>(size) : (1u << 30);
    const int got = _read(fd, buffer, chunk);
    if (got > 0) return got;
    // replay_source takes a plain 0 for "nothing yet", so the end needs its own value.
    if (got == 0) return REPLAY_FILE_END;
    *error = errno;
    return REPLAY_FILE_ERROR;
}

void replay_file_close(int fd) { _close(fd); }
