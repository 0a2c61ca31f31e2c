// uiacq --list on Linux: the ports of the driver layer, with the by-id name,
// the USB adapter and the port's state from sysfs, /dev and /proc.
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "device_list.h"
#include "port_info_linux.h"
#include "port_list_linux.h"
#include "printable_text.h"

namespace {

constexpr const char *SYSFS_TTY_CLASS = "/sys/class/tty";
constexpr const char *BY_ID_DIR = "/dev/serial/by-id";
constexpr const char *PROC_DIR = "/proc";

std::string state_text(const port_usage &usage) {
    switch (usage.state) {
    case port_state::not_seen_in_use: return "not seen in use";
    case port_state::taken:
        // The detail may be empty here, and then the colon goes too. The parentheses are needed,
        // as + binds tighter than the conditional.
        return "taken by another program" + (usage.detail.empty() ? "" : ": " + usage.detail);
    case port_state::no_access: return "no access (" + usage.detail + "; see the dialout group)";
    case port_state::missing: return "missing (" + usage.detail + ")";
    case port_state::unusable: break;
    }
    // Reached by unusable through its break, which also gives a value outside the enumerators a
    // text.
    return "unusable (" + usage.detail + ")";
}

// Every text below comes from elsewhere (the user's UIACQ_PORTS, /dev,
// the device's descriptors, other programs' names): printed escaped.
void print_port(std::FILE *out, std::size_t number, const std::string &port) {
    std::fprintf(out, "device %zu: %s\n", number, printable_text(port).c_str());
    const std::string by_id = by_id_name_of(port, BY_ID_DIR);
    std::fprintf(out, "  by-id:   %s\n", by_id.empty() ? "-" : printable_text(by_id).c_str());
    // sysfs knows a port by its tty name, not by its path in /dev, hence the conversion first.
    const usb_details usb = usb_details_of(tty_name_of(port), SYSFS_TTY_CLASS);
    if (usb.found) {
        std::string names = usb.manufacturer;
        // One space joins the two names, and none leads when the manufacturer is missing: a
        // product alone is shown as it is.
        if (!usb.product.empty()) names += (names.empty() ? "" : " ") + usb.product;
        // The strings made by printable_text live until the whole call ends, so their c_str()
        // pointers hold while fprintf reads them.
        std::fprintf(out, "  usb:     %s:%s%s%s%s\n", printable_text(usb.vendor_id).c_str(),
                     printable_text(usb.product_id).c_str(), names.empty() ? "" : " (",
                     printable_text(names).c_str(), names.empty() ? "" : ")");
        std::fprintf(out, "  serial:  %s\n", usb.serial.empty() ? "-" : printable_text(usb.serial).c_str());
    } else {
        std::fprintf(out, "  usb:     - (not a USB device)\n");
    }
    std::fprintf(out, "  state:   %s\n", printable_text(state_text(port_usage_of(port, PROC_DIR))).c_str());
}

}  // namespace

int print_device_list(std::FILE *out) {
    const char *configured = std::getenv("UIACQ_PORTS");
    // Set but empty counts as not set. This chooses only the words in the heading; the ports come
    // from list_ports either way.
    const bool from_variable = configured != nullptr && configured[0] != '\0';
    const std::vector<std::string> ports = list_ports();
    std::fprintf(out, "%zu device%s (%s)\n", ports.size(), ports.size() == 1 ? "" : "s",
                 from_variable ? "from UIACQ_PORTS"
                               : "serial ports of the ftdi_sio driver; UIACQ_PORTS chooses others");
    // The index in list_ports' order is the device number shown, so this loop must not sort or
    // skip ports.
    for (std::size_t n = 0; n < ports.size(); ++n) print_port(out, n, ports[n]);
    return finish_device_list(out);
}

std::string device_summary() {
    const std::vector<std::string> ports = list_ports();
    if (ports.empty()) return "no devices";
    std::string text = std::to_string(ports.size()) + (ports.size() == 1 ? " device: " : " devices: ");
    for (std::size_t n = 0; n < ports.size(); ++n) {
        const usb_details usb = usb_details_of(tty_name_of(ports[n]), SYSFS_TTY_CLASS);
        text += (n == 0 ? "" : ", ") + std::to_string(n) + " " + printable_text(ports[n]);
        // A port that is no USB device gets neither remark, just its number and path; "no serial
        // number" is said only of an adapter that was found.
        if (usb.found) text += usb.serial.empty() ? " (no serial number)" : " (serial " + printable_text(usb.serial) + ")";
    }
    return text;
}

// Looks for the file that id names among the listed ports, first by name, then by identity. With
// two ports listed, a link to one of them gives 2 and a path to some other existing file gives 3.
// The listed count is passed on as given, not counted again from list_ports.
std::uint32_t devices_counted(const device_id &id, std::uint32_t listed) {
    if (id.kind != device_id_kind::path) return listed;
    struct stat opened {};
    if (stat(id.text.c_str(), &opened) != 0) return listed;  // nothing there: it won't open
    for (const std::string &port : list_ports()) {
        // The same file under another name (a /dev/serial/by-id/ link) is
        // the same device.
        struct stat listed_port {};
        if (port == id.text) return listed;
        // stat follows links, so a link and its port give the same pair. Both fields are compared
        // because an inode number is unique only within its file system. A listed port that can't
        // be read is passed over.
        if (stat(port.c_str(), &listed_port) == 0 && listed_port.st_dev == opened.st_dev &&
            listed_port.st_ino == opened.st_ino)
            return listed;
    }
    return listed + 1;
}
