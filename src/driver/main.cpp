#include <cstdio>
#include <string>

#include "command_line.h"
#include "device_list.h"
#include "exit_status.h"
#include "keyboard.h"
#include "run_main.h"
#include "uiacq_main.h"

int main(int argc, char **argv) {
    const uiacq_command command = parse_uiacq_command_line(argc, argv);
    switch (command.action) {
    case uiacq_action::acquire: break;
    case uiacq_action::run: return uiacq_run(command.run);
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
