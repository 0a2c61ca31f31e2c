// The files of a record as its writer and a replay use them: plain file
// descriptors whose every wait lasts at most RECORD_WAIT_SLICE, so that a
// FIFO that takes or sends nothing never holds a run past a signal or its
// end. One source per platform (record_file_posix.cpp, record_file_windows.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::chrono::milliseconds RECORD_WAIT_SLICE{100};

enum class record_open {
    opened,
    failed,   // *error says why (an errno value; EEXIST: a regular file is there)
    stopped,  // a signal came while a FIFO waited for its reader
    no_reader,  // the time given passed while a FIFO waited for its reader
};

// Whether path may become a record: nothing is there, or a FIFO or a device
// (written to as it is). A file or a folder that is there is refused
// (false, with *error EEXIST or EISDIR), and so is a path whose folder is
// missing (ENOENT).
bool record_path_is_free(const std::string &path, int *error);

// Opens path for writing: created exclusively when nothing is there, else
// the FIFO or device that is, a FIFO once it has a reader (waited for until
// give_up_at, the note looked at every slice; null: no note). Never empties
// a file.
record_open record_file_create(const std::string &path, const std::atomic<int> *stop_signal,
                               std::chrono::steady_clock::time_point give_up_at, int *fd, int *error);

// Writes all count bytes, waiting for room slice by slice. 0 when written,
// -1 when given_up became true first, else the error (an errno value). A
// FIFO whose reader went away is the error EPIPE, never a signal, provided
// the calling thread called record_writer_thread_begins().
int record_file_write(int fd, const std::uint8_t *bytes, std::size_t count, const std::atomic<bool> &given_up);

// 0, or the error of closing.
int record_file_close(int fd);

// Called first on the record's writer thread: no signal is delivered to it
// (they go to the run's thread, and a write to a FIFO without a reader
// fails instead of ending the program).
void record_writer_thread_begins();

// Opens path for reading without waiting for a FIFO's writer. False with
// *error when it can't be.
bool replay_file_open(const std::string &path, int *fd, int *error);

constexpr std::ptrdiff_t REPLAY_FILE_END = -1;
constexpr std::ptrdiff_t REPLAY_FILE_ERROR = -2;

// Up to size bytes into buffer, waiting at most a slice for them: their
// number, 0 when none came yet, REPLAY_FILE_END at the end of the file (a
// FIFO whose writer closed it), REPLAY_FILE_ERROR with *error.
std::ptrdiff_t replay_file_read(int fd, std::uint8_t *buffer, std::size_t size, int *error);

void replay_file_close(int fd);
