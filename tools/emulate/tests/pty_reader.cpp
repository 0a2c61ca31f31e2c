// A stand-in for the receiving program, for the tests of --run: opens the
// port named by UIACQ_PORTS as uiacq does, purges its input, reads a given
// number of bytes and writes them to a file.
//
//   emulate_pty_reader OUT_FILE BYTES EXIT_CODE [--no-purge | --hold]
//
// It waits a little between opening and purging, so that an emulator that
// sent before the purge would lose the start of its stream. It gives up
// when nothing arrives for 30 s, or at the end of the line, and ends with
// EXIT_CODE; with --hold it stays, once the file is written, until a
// signal ends it, as a receiver does that outlives its line (for 120 s at
// most, so that it does not stay behind a test that failed).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

constexpr int HOLD_LIMIT_S = 120;

int main(int argc, char **argv) {
    if (argc < 4) return 64;
    const char *port = std::getenv("UIACQ_PORTS");
    if (port == nullptr) return 65;
    const std::size_t wanted = std::strtoul(argv[2], nullptr, 10);
    const int exit_code = std::atoi(argv[3]);
    const std::string option = argc > 4 ? argv[4] : "";
    const bool purge = option != "--no-purge";

    const int fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 66;
    std::vector<unsigned char> data;
    if (purge) {
        usleep(200 * 1000);
        tcflush(fd, TCIFLUSH);
    }
    while (data.size() < wanted) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) break;
        unsigned char buf[65536];
        std::size_t room = wanted - data.size();
        const ssize_t n = read(fd, buf, room < sizeof buf ? room : sizeof buf);
        if (n > 0) data.insert(data.end(), buf, buf + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 67;
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), out);
    std::fclose(out);
    close(fd);
    if (option == "--hold")
        std::this_thread::sleep_for(std::chrono::seconds(HOLD_LIMIT_S));
    return exit_code;
}
