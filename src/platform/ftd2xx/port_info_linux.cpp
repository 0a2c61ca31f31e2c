/*
 * Answers questions about a serial port from sysfs, procfs and file status, without opening the
 * port. A port path is followed to its tty name, and from that tty's device link the folders are
 * climbed until a USB device is met; the search by serial number repeats this for the ports it is
 * given. The usage check goes from the file's status to the processes that have it open, then to
 * the lock list and last to the permissions, and stops at the first answer. Nothing is kept
 * between calls, so an answer holds only for the moment it was read.
 */
#include "platform/ftd2xx/port_info_linux.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/error_text.h"

namespace {

// The folders above a tty's device link that are searched for the USB device
// (interface, then device, in the kernel's layout; a few more for hubs of
// other drivers).
constexpr int USB_SEARCH_DEPTH = 6;

// An unresolvable path gives an empty string, which the callers take as "no such tty". realpath
// needs a buffer of PATH_MAX bytes when it is given one.
std::string resolved(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// The first line of a small sysfs file, without its line end.
std::string first_line(const std::string &path) {
    // A file that is missing or can't be read leaves the line empty, just like an attribute
    // without text.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

bool is_digits(const char *name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// A process of proc_dir other than this one with a descriptor open on the
// character device rdev: "NAME (pid N)", or empty.
std::string holder_of(dev_t rdev, const std::string &proc_dir) {
    DIR *procs = opendir(proc_dir.c_str());
    if (procs == nullptr) return {};
    const std::string self = std::to_string(getpid());
    std::string found;
    while (found.empty()) {
        const dirent *p = readdir(procs);
        if (p == nullptr) break;
        // Only the folders with numeric names are processes; this one is skipped so that a port it
        // has open itself is not reported as taken.
        if (!is_digits(p->d_name) || self == p->d_name) continue;
        const std::string fd_dir = proc_dir + "/" + p->d_name + "/fd";
        DIR *fds = opendir(fd_dir.c_str());
        if (fds == nullptr) continue;  // another user's, or gone
        while (const dirent *f = readdir(fds)) {
            if (!is_digits(f->d_name)) continue;
            struct stat st {};
            // stat follows the descriptor's link to the open file. Comparing device numbers
            // instead of paths also finds a holder that opened the port through another name.
            if (stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
                const std::string name = first_line(proc_dir + "/" + p->d_name + "/comm");
                found = (name.empty() ? std::string() : name + " ") + "(pid " + p->d_name + ")";
                break;
            }
        }
        closedir(fds);
    }
    closedir(procs);
    return found;
}

// The holder of a lock on the file st describes, from proc_dir's locks
// (lines like "1: FLOCK  ADVISORY  WRITE 4711 00:05:3 0 EOF", the device
// numbers in hex): "NAME (pid N)", "(pid N)" when the process's name can't
// be read, or empty when there is no lock.
std::string lock_holder_of(const struct stat &st, const std::string &proc_dir) {
    std::ifstream locks(proc_dir + "/locks");
    char wanted[64];
    // Written the way the lock list writes it, so that plain text comparison works: device major
    // 0, minor 5 and inode 3 give "00:05:3".
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string number, kind, mode, access_kind, pid, file;
    std::string rest;
    while (locks >> number >> kind) {
        // The arrow stands where the kind is expected, so one more word is read to keep the
        // process id and the file in their places.
        if (kind == "->") {  // a waiting lock: "-> FLOCK ..."
            locks >> kind;
        }
        if (!(locks >> mode >> access_kind >> pid >> file)) break;
        // Drops the byte range, so that the next round starts at the number of a new line.
        std::getline(locks, rest);
        if (file != wanted) continue;
        const std::string name = first_line(proc_dir + "/" + pid + "/comm");
        return (name.empty() ? std::string() : name + " ") + "(pid " + pid + ")";
    }
    return {};
}

}  // namespace

usb_details usb_details_of(const std::string &tty_name, const std::string &class_dir) {
    usb_details details;
    if (tty_name.empty()) return details;
    // With a link that resolves to ".../1-2/1-2:1.0/ttyUSB0", the loop tries ttyUSB0, then
    // 1-2:1.0, then 1-2, which has idVendor, and port_path becomes "1-2". A link that doesn't
    // resolve gives an empty dir: the loop never runs and found stays false.
    std::string dir = resolved(class_dir + "/" + tty_name + "/device");
    for (int level = 0; level < USB_SEARCH_DEPTH && dir.size() > 1; ++level) {
        if (access((dir + "/idVendor").c_str(), R_OK) == 0) {
            details.found = true;
            details.vendor_id = first_line(dir + "/idVendor");
            details.product_id = first_line(dir + "/idProduct");
            details.manufacturer = first_line(dir + "/manufacturer");
            details.product = first_line(dir + "/product");
            details.serial = first_line(dir + "/serial");
            details.port_path = dir.substr(dir.rfind('/') + 1);
            // The speed file is in Mbit/s; a missing one reads as empty, which atoi turns into 0,
            // so the adapter counts as not high speed.
            details.high_speed = std::atoi(first_line(dir + "/speed").c_str()) >= 480;
            break;
        }
        dir.erase(dir.rfind('/'));
    }
    return details;
}

std::string tty_name_of(const std::string &port) {
    const std::string target = resolved(port);
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(slash + 1);
}

std::string by_id_name_of(const std::string &port, const std::string &by_id_dir) {
    struct stat wanted {};
    if (stat(port.c_str(), &wanted) != 0) return {};
    DIR *dir = opendir(by_id_dir.c_str());
    if (dir == nullptr) return {};
    std::string found;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = by_id_dir + "/" + entry->d_name;
        struct stat st {};
        // Both sides are followed through their links, so equal device and inode mean the same
        // device file, whatever the two paths look like.
        if (stat(path.c_str(), &st) == 0 && st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino) {
            found = path;
            break;
        }
    }
    closedir(dir);
    return found;
}

port_usage port_usage_of(const std::string &port, const std::string &proc_dir) {
    port_usage usage;
    struct stat st {};
    if (stat(port.c_str(), &st) != 0) {
        // Saved at once, since later calls may overwrite errno.
        const int error = errno;
        usage.state = error == ENOENT || error == ENOTDIR ? port_state::missing : port_state::unusable;
        usage.detail = error_text(error).text;
        return usage;
    }
    if (!S_ISCHR(st.st_mode)) {
        // The state stays at its default, unusable.
        usage.detail = "not a character device";
        return usage;
    }
    usage.detail = holder_of(st.st_rdev, proc_dir);
    // The descriptors of other users' processes are often unreadable, but the lock list still
    // shows a lock they hold.
    if (usage.detail.empty()) usage.detail = lock_holder_of(st, proc_dir);
    if (!usage.detail.empty()) {
        usage.state = port_state::taken;
        return usage;
    }
    // Asked only after the search for holders, so a port that is both in use and forbidden is
    // reported as taken.
    if (access(port.c_str(), R_OK | W_OK) != 0) {
        const int error = errno;
        usage.state = error == EACCES || error == EPERM || error == EROFS ? port_state::no_access
                                                                          : port_state::unusable;
        usage.detail = error_text(error).text;
        return usage;
    }
    usage.state = port_state::not_seen_in_use;
    return usage;
}

std::string port_with_serial(const std::vector<std::string> &ports, const std::string &serial,
                             const std::string &class_dir) {
    // Without this, an empty serial would match the first adapter that reports none.
    if (serial.empty()) return {};
    for (const std::string &port : ports) {
        const usb_details usb = usb_details_of(tty_name_of(port), class_dir);
        if (usb.found && usb.serial == serial) return port;
    }
    return {};
}
