/*
 * Carries an output file from creation to a checked close. After output_file_create, lines gather
 * in the file's own buffer, and output_file_finish reports any failure; output_file_abandon closes
 * without reporting.
 */
#include "output_files.h"

#include <cerrno>
#include <cstring>

namespace {

void report(const output_file &file, const char *what, int error) {
    std::fprintf(stderr, "uiacq: cannot %s %s: %s\n", what, file.name, std::strerror(error));
    std::fflush(stderr);
}

}  // namespace

bool output_file_create(output_file &file, const char *name_format, int number) {
    std::snprintf(file.name, sizeof file.name, name_format, number);
    // Cleared so that an older error is never reported as the reason; if fopen sets none, EIO
    // stands in.
    errno = 0;
    file.stream = std::fopen(file.name, "w");
    if (file.stream == nullptr) {
        report(file, "create", errno != 0 ? errno : EIO);
        return false;
    }
    // Must come before any other use of the stream. The stream keeps pointing into file.buffer, so
    // the object must stay in place until it is closed.
    std::setvbuf(file.stream, file.buffer, _IOFBF, sizeof file.buffer);
    return true;
}

bool output_file_finish(output_file &file) {
    if (file.stream == nullptr) return true;
    // A write that failed earlier leaves the stream's error flag set; a
    // retried flush usually fails again and tells why.
    const bool failed_before = std::ferror(file.stream) != 0;
    errno = 0;
    const bool flushed = std::fflush(file.stream) == 0;
    // Saved before fclose can change errno. The close's own error is used only when the flush
    // succeeded, so the first reason is the one reported.
    int error = errno;
    const bool closed = std::fclose(file.stream) == 0;
    if (flushed && !closed) error = errno;
    // Cleared on failure too, since fclose ends the stream whatever it returns; a second finish
    // then returns true.
    file.stream = nullptr;
    if (failed_before || !flushed || !closed) {
        report(file, "write", error != 0 ? error : EIO);
        return false;
    }
    return true;
}

void output_file_abandon(output_file &file) {
    if (file.stream == nullptr) return;
    std::fclose(file.stream);
    file.stream = nullptr;
}

// Both streams must be open. Results of fprintf aren't looked at here: a failed write sets the
// stream's error flag, which output_file_finish checks.
void write_direct_lines(const sample_array &u, const sample_array &i, output_file &direct_u,
                        output_file &direct_i) {
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        std::fprintf(direct_u.stream, "%d \n", u[k]);
        std::fprintf(direct_i.stream, "%d \n", i[k]);
    }
}
