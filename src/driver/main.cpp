#include <cstdio>
#include <string>

#include "command_line.h"
#include "device_list.h"
#include "keyboard.h"
#include "standard_fds.h"
#include "uiacq_main.h"

namespace {

constexpr int EXIT_USAGE = 2;

}  // namespace

int main(int argc, char **argv) {
    open_closed_standard_fds();
    const uiacq_command command = parse_uiacq_command_line(argc, argv);
    switch (command.action) {
    case uiacq_action::acquire: break;
    case uiacq_action::help: std::fputs(uiacq_help_text().c_str(), stdout); return 0;
    case uiacq_action::version: std::fputs(uiacq_version_text().c_str(), stdout); return 0;
    case uiacq_action::list: return print_device_list(stdout);
    case uiacq_action::usage_error:
        std::fprintf(stderr, "uiacq: %s (see uiacq --help)\n", command.error.c_str());
        return EXIT_USAGE;
    }
    keyboard_open();
    return uiacq_main();
}
