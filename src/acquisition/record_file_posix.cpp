/*
 * Implements the record and replay files with non-blocking descriptors, so that waiting happens in
 * poll or in short sleeps and not inside open, read or write. On the writing side a path is
 * checked, opened, written and closed, with a stop signal or given_up looked at between waits. On
 * the reading side, replay_file_read makes one bounded attempt per call and leaves the repeating
 * to its caller.
 */
#include "acquisition/record_file.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int SLICE_MS = static_cast<int>(RECORD_WAIT_SLICE.count());

bool is_file_or_folder(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

// The part before the last slash: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string folder_of(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool record_path_is_free(const std::string &path, int *error) {
    struct stat there {};
    if (::stat(path.c_str(), &there) == 0) {
        if (!is_file_or_folder(there.st_mode)) return true;
        *error = S_ISDIR(there.st_mode) ? EISDIR : EEXIST;
        return false;
    }
    // Only a missing path goes on to the folder check; any other error, such as a folder that may
    // not be searched, is reported as it is.
    if (errno != ENOENT) {
        *error = errno;
        return false;
    }
    struct stat folder {};
    if (::stat(folder_of(path).c_str(), &folder) != 0) {
        *error = errno;
        return false;
    }
    if (!S_ISDIR(folder.st_mode)) {
        *error = ENOTDIR;
        return false;
    }
    return true;
}

record_open record_file_create(const std::string &path, const std::atomic<int> *stop_signal,
                               std::chrono::steady_clock::time_point give_up_at, int *fd, int *error) {
    // Each pass tries exclusive creation first and opens what is there only on EEXIST. The first
    // attempt is made even if give_up_at has already passed.
    for (;;) {
        *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
        if (*fd >= 0) return record_open::opened;
        if (errno != EEXIST) break;
        // Something is there: a FIFO or a device is written to as it is.
        *fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (*fd >= 0) {
            struct stat there {};
            // Asks the descriptor and not the path, so the answer is about what was really opened.
            // A regular file is closed again unchanged, as it was opened without O_TRUNC.
            if (::fstat(*fd, &there) == 0 && !is_file_or_folder(there.st_mode)) return record_open::opened;
            ::close(*fd);
            *fd = -1;
            *error = EEXIST;
            return record_open::failed;
        }
        if (errno == ENOENT) continue;  // gone meanwhile: create it
        if (errno == EISDIR) errno = EEXIST;
        // ENXIO is how a non-blocking open for writing reports a FIFO that nobody reads; only this
        // error is waited out.
        if (errno != ENXIO) break;
        // A FIFO without a reader yet.
        if (stop_signal != nullptr && stop_signal->load(std::memory_order_relaxed) != 0) return record_open::stopped;
        // Looked at after the signal, so stopped wins when both hold. The sleep below isn't
        // shortened to the time left, so the return can come up to about a slice late.
        if (std::chrono::steady_clock::now() >= give_up_at) return record_open::no_reader;
        std::this_thread::sleep_for(RECORD_WAIT_SLICE);
    }
    *error = errno;
    return record_open::failed;
}

// A write may take only part of the bytes: if 4 of 10 go out, the pointer moves on by 4 and 6
// remain. The result -1 can't be mistaken for an error, as errno values are positive.
int record_file_write(int fd, const std::uint8_t *bytes, std::size_t count, const std::atomic<bool> &given_up) {
    while (count > 0) {
        if (given_up.load(std::memory_order_relaxed)) return -1;
        const ssize_t written = ::write(fd, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The result of poll isn't needed: room, a timeout or an error all lead back to
            // given_up and another write, which tells what happened.
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, SLICE_MS);
            continue;
        }
        // A write of zero bytes without an error becomes EIO, so that the loop can't spin without
        // progress.
        return written < 0 ? errno : EIO;
    }
    return 0;
}

// EINTR counts as closed: Linux has released the descriptor by then, and closing the number again
// could hit a file opened since.
int record_file_close(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

// The mask changes for the calling thread only. With SIGPIPE blocked, a write to a FIFO without a
// reader returns EPIPE.
void record_writer_thread_begins() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

bool replay_file_open(const std::string &path, int *fd, int *error) {
    *fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd >= 0) return true;
    *error = errno;
    return false;
}

// size must be above zero, because a read of zero bytes returns 0, which here means the end of the
// file.
std::ptrdiff_t replay_file_read(int fd, std::uint8_t *buffer, std::size_t size, int *error) {
    // A FIFO opened before its writer came is not at its end: poll tells
    // the end only once a writer has come and gone.
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, SLICE_MS);
    if (polled == 0 || (polled < 0 && errno == EINTR)) return 0;
    if (polled < 0) {
        *error = errno;
        return REPLAY_FILE_ERROR;
    }
    // Reached on any event, a hang-up included: read still hands out what the FIFO holds and
    // returns 0 only once it is drained.
    const ssize_t got = ::read(fd, buffer, size);
    if (got > 0) return got;
    if (got == 0) return REPLAY_FILE_END;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    *error = errno;
    return REPLAY_FILE_ERROR;
}

void replay_file_close(int fd) { ::close(fd); }
