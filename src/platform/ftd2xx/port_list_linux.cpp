/*
 * Produces the list of serial ports, either from the environment variable or, when that is unset
 * or empty, by scanning the tty class folder for ports bound to the FTDI driver. Scanned names are
 * sorted by natural_less and then given their /dev/ prefix; configured ones keep the order, and
 * any repeats, they were written with. The position in the list matters, because FT_Open uses its
 * device number as an index into it.
 */
#include "platform/ftd2xx/port_list_linux.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace {

constexpr const char *PORTS_VARIABLE = "UIACQ_PORTS";
constexpr const char *SYSFS_TTY_CLASS = "/sys/class/tty";
constexpr std::string_view FTDI_DRIVER = "ftdi_sio";

// Names with their digit runs compared as numbers: ttyUSB2 < ttyUSB10.
bool natural_less(const std::string &a, const std::string &b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            // Compare the runs as numbers without converting: skip leading
            // zeros, then the longer run is larger, then digit by digit.
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            // For ttyUSB2 and ttyUSB10 the runs are 1 and 2 digits long, so 2 sorts first.
            // Comparing lengths also means that a very long run can't overflow.
            if (ie - is != je - js) return ie - is < je - js;
            const int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    // Reached when the names differ at most in leading zeros, like tty02 and tty2; the plain
    // comparison still gives distinct names a fixed order, which std::sort needs to be repeatable.
    return a < b;
}

std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> split_port_list(std::string_view list) {
    std::vector<std::string> ports;
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        // Empty entries are dropped: "/dev/a::/dev/b:" gives two ports.
        if (!entry.empty()) ports.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return ports;
}

std::vector<std::string> list_ftdi_ports(const std::string &class_dir) {
    std::vector<std::string> names;
    DIR *dir = opendir(class_dir.c_str());
    if (dir == nullptr) return names;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string link = class_dir + "/" + name + "/device/driver";
        char target[4096];
        // readlink adds no terminating zero, so the name is taken by its returned length. Ttys
        // without a driver link, such as virtual consoles, fail here and are skipped.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        if (base_name(std::string_view(target, static_cast<std::size_t>(n))) == FTDI_DRIVER) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), natural_less);
    std::vector<std::string> ports;
    ports.reserve(names.size());
    for (const std::string &name : names) ports.push_back("/dev/" + name);
    return ports;
}

bool ports_from_variable() {
    const char *configured = std::getenv(PORTS_VARIABLE);
    return configured != nullptr && configured[0] != '\0';
}

std::vector<std::string> list_ports() {
    // The variable is read anew on every call, so a change shows in the next listing.
    if (ports_from_variable()) return split_port_list(std::getenv(PORTS_VARIABLE));
    return list_ftdi_ports(SYSFS_TTY_CLASS);
}
