#include "platform/console/standard_fds.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool open_closed_standard_fds() {
    bool all = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor, which is this one when
        // those below are open (they are, by the order of this loop).
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            all = false;
        } else if (opened != fd) {
            all = dup2(opened, fd) == fd && all;
            close(opened);
        }
    }
    return all;
}
