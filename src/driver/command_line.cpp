#include "command_line.h"

#include <CLI/CLI.hpp>

#ifndef UIACQ_VERSION
#error "UIACQ_VERSION: the project's version, set by the build"
#endif

namespace {

struct uiacq_flags {
    bool help = false;
    bool version = false;
    bool list = false;
};

const char *const DESCRIPTION =
    "Receives the packages a measuring device streams over an FTDI USB-to-serial link at\n"
    "950000 baud, decodes each one twice (the direct and the old decoder) and writes both\n"
    "decodings as text files into ./data/, which must exist. Without options it opens\n"
    "device 0, receives until a package of the wrong length arrives, then waits for a key.\n";

#if defined(_WIN32)
const char *const FOOTER =
    "--list gives each device's description, USB serial number, vendor and product\n"
    "ids, chip and location, and whether another program has it open. Devices are\n"
    "those FTD2XX.dll lists, in its order; device 0 is the one opened.\n"
    "\n"
    "Environment:\n"
    "  none: uiacq reads no environment variables on Windows.\n"
    "\n"
    "Exit status:\n"
    "  0 after a run and after --help, --version and --list; 1 when --list cannot\n"
    "  ask the driver or the output of an option cannot be written; 2 for a bad\n"
    "  command line.\n";
#else
const char *const FOOTER =
    "--list gives each device's port, its name under /dev/serial/by-id, the USB\n"
    "vendor and product and serial number, and whether another program is seen\n"
    "holding the port (it never opens a port to find out: \"not seen in use\"\n"
    "otherwise); control bytes in these texts are shown as \\xNN. Devices are the\n"
    "serial ports of the kernel's ftdi_sio driver, by name (ttyUSB2 before\n"
    "ttyUSB10); device 0 is the one opened.\n"
    "\n"
    "Environment:\n"
    "  UIACQ_PORTS   a colon-separated list of device paths that are devices 0, 1, ...\n"
    "                in place of the ftdi_sio ports, e.g.\n"
    "                UIACQ_PORTS=/dev/serial/by-id/usb-FTDI_..._A1B2C3D4-if00-port0\n"
    "\n"
    "Exit status:\n"
    "  0 after a run and after --help, --version and --list; 1 when their output\n"
    "  cannot be written (a full disk, a closed pipe); 2 for a bad command line.\n";
#endif

// The parser, with its flags bound to the fields of flags.
void describe(CLI::App &app, uiacq_flags &flags) {
    app.name("uiacq");
    app.footer(FOOTER);
    app.set_help_flag();  // --help is an ordinary flag here: parsing never ends the program
    // A flag takes no value: --list=0 is a mistake, not a way to switch it off.
    app.option_defaults()->disable_flag_override();
    app.add_flag("-h,--help", flags.help, "Print this help and exit");
    app.add_flag("--version", flags.version, "Print the version and exit");
    app.add_flag("--list", flags.list, "List the devices as uiacq numbers them and exit");
    app.get_formatter()->column_width(16);
}

}  // namespace

uiacq_command parse_uiacq_command_line(int argc, const char *const *argv) {
    uiacq_command command;
    if (argc <= 1) return command;
    CLI::App app;
    uiacq_flags flags;
    describe(app, flags);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        command.action = uiacq_action::usage_error;
        command.error = e.what();
        const std::size_t override_at = command.error.find(" was given a disallowed flag override");
        if (override_at != std::string::npos) command.error = "--" + command.error.substr(0, override_at) + " takes no value";
        for (char &c : command.error)
            if (c == '\n') c = ' ';
        return command;
    }
    if (flags.help) command.action = uiacq_action::help;
    else if (flags.version) command.action = uiacq_action::version;
    else if (flags.list) command.action = uiacq_action::list;
    return command;
}

std::string uiacq_help_text() {
    CLI::App app;
    uiacq_flags flags;
    describe(app, flags);
    // The usage line first, then what the program does.
    std::string text = app.help();
    const std::size_t after_usage = text.find("\n\n");
    if (after_usage != std::string::npos) text.insert(after_usage + 2, std::string(DESCRIPTION) + "\n");
    return text;
}

std::string uiacq_version_text() { return std::string("uiacq ") + UIACQ_VERSION + "\n"; }
