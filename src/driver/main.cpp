/*
 * Opens the standard descriptors, reads the command line and hands control to the one action it
 * asks for, whose result becomes the exit status. Only acquire leaves the switch and goes on to
 * the keyboard and uiacq_main.
 */
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/device_list.h"
#include "platform/error_text.h"
#include "driver/exit_status.h"
#include "platform/console/keyboard.h"
#include "driver/run_main.h"
#include "platform/console/standard_fds.h"
#include "driver/uiacq_main.h"

namespace {

// Writes text to standard output: 0 when it got there, else 1 after a line
// on standard error (a full disk, a closed pipe).
int print_text(const std::string &text) {
    // fputs may only fill the buffer, so a full disk can show first at the flush.
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
    std::fprintf(stderr, "uiacq: cannot write to standard output: %s\n", error_text(errno).text);
    return EXIT_LIST_FAILED;
}

}  // namespace

int main(int argc, char **argv) {
    // Comes before anything else opens a file: on POSIX a new file takes the lowest free
    // descriptor, and could otherwise become standard output.
    open_closed_standard_fds();
    const uiacq_command command = parse_uiacq_command_line(argc, argv);
    switch (command.action) {
    case uiacq_action::acquire: break;
    case uiacq_action::run: return uiacq_run(command.run, std::vector<std::string>(argv + 1, argv + argc));
    case uiacq_action::help: return print_text(uiacq_help_text());
    case uiacq_action::version: return print_text(uiacq_version_text());
    case uiacq_action::list: return print_device_list(stdout);
    case uiacq_action::usage_error:
        std::fprintf(stderr, "uiacq: %s (see uiacq --help)\n", command.error.c_str());
        return EXIT_USAGE;
    }
    keyboard_open();
    return uiacq_main();
}
