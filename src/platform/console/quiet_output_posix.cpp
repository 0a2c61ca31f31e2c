/*
 * Swaps the descriptor beneath stdout, leaving the stream itself in use.
 */
#include "platform/console/quiet_output.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool discard_standard_output() {
    std::fflush(stdout);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return false;
    // If descriptor 1 was closed, open may return it, and no dup2 is needed.
    const bool pointed = null_fd == STDOUT_FILENO || dup2(null_fd, STDOUT_FILENO) == STDOUT_FILENO;
    if (null_fd != STDOUT_FILENO) close(null_fd);
    return pointed;
}
