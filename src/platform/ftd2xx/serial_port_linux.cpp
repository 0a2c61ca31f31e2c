/*
 * Sets up and queries a tty through ioctls on a descriptor the caller owns. Line setup reads the
 * current termios2, edits that copy and stores it with one TCSETS2, so a setting refused on the
 * way leaves the port as it was. The two pointers at the end start at the functions here and can
 * be redirected at run time.
 */
#include "platform/ftd2xx/serial_port_linux.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace {

int ioctl_result(int r) { return r == 0 ? 0 : errno; }

// The default stands for 8: serial_configure refuses lengths outside 5 to 8 before it calls this.
tcflag_t size_flag(unsigned word_length) {
    switch (word_length) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

}  // namespace

int serial_configure(int fd, const serial_settings &settings) {
    if (settings.word_length < 5 || settings.word_length > 8) return EINVAL;
    if (settings.stop_bits != 1 && settings.stop_bits != 2) return EINVAL;
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;

    // Input: no break/parity handling, no stripping, no CR/NL mapping, no
    // software flow control.
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                   IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                   NOFLSH | TOSTOP | IEXTEN | XCASE | FLUSHO | PENDIN);

    // The size is a two-bit field, so the old bits go first: CS7 or-ed onto a leftover CS6 would
    // read as CS8.
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
    t.c_cflag |= CREAD | CLOCAL | size_flag(settings.word_length);
    if (settings.stop_bits == 2) t.c_cflag |= CSTOPB;
    switch (settings.parity) {
    case 'N': break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: 1 with PARODD, 0 without.
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: return EINVAL;
    }

    if (settings.baud_rate != 0) {
        // BOTHER in both the output and the input speed field makes the kernel take the plain
        // numbers below instead of a coded rate.
        t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        t.c_ospeed = settings.baud_rate;
        t.c_ispeed = settings.baud_rate;
    }

    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ioctl_result(ioctl(fd, TCSETS2, &t));
}

int serial_read_baud(int fd, std::uint32_t *baud_rate) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;
    *baud_rate = t.c_ospeed;
    return 0;
}

int serial_flush(int fd, bool input, bool output) {
    if (!input && !output) return 0;
    const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    return ioctl_result(ioctl(fd, TCFLSH, which));
}

int serial_set_exclusive(int fd, bool exclusive) {
    return ioctl_result(ioctl(fd, exclusive ? TIOCEXCL : TIOCNXCL));
}

// The counters are signed ints: without the step through unsigned, one past 2147483647 would
// sign-extend and spoil the 64-bit sum.
int serial_read_lost_count(int fd, std::uint64_t *lost) {
    serial_icounter_struct counts{};
    if (ioctl(fd, TIOCGICOUNT, &counts) != 0) return errno;
    *lost = static_cast<std::uint64_t>(static_cast<unsigned>(counts.overrun)) +
            static_cast<unsigned>(counts.buf_overrun);
    return 0;
}

int (*serial_get_baud)(int fd, std::uint32_t *baud_rate) = serial_read_baud;
int (*serial_lost_count)(int fd, std::uint64_t *lost) = serial_read_lost_count;
