/*
 * Redirects the descriptor beneath stdout through the C runtime.
 */
#include "platform/console/quiet_output.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

bool discard_standard_output() {
    std::fflush(stdout);
    const int null_fd = _open("NUL", _O_WRONLY);
    if (null_fd < 0) return false;
    const int out_fd = _fileno(stdout);
    // _dup2 returns 0 on success, where POSIX dup2 returns the new descriptor.
    const bool pointed = null_fd == out_fd || _dup2(null_fd, out_fd) == 0;
    if (null_fd != out_fd) _close(null_fd);
    return pointed;
}
