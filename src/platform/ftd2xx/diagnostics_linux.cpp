/*
 * Formats a message in a stack buffer and writes it unbuffered, leaving errno as the caller had
 * it.
 */
#include "platform/ftd2xx/diagnostics_linux.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

void report(const char *format, ...) {
    const int saved_errno = errno;
    char line[1024];
    int used = std::snprintf(line, sizeof line, "uiacq: ");
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + used, sizeof line - used - 1, format, args);
    va_end(args);
    if (n < 0) n = 0;
    used += n;
    // vsnprintf returns the untruncated length: a 2000-character message makes used 2007, cut to
    // 1022, where the newline replaces the terminating NUL.
    if (used > static_cast<int>(sizeof line) - 2) used = static_cast<int>(sizeof line) - 2;
    line[used++] = '\n';
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(used)) {
        ssize_t w = ::write(STDERR_FILENO, line + done, used - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            // Any other error drops the rest of the line.
            break;
        }
    }
    errno = saved_errno;
}
