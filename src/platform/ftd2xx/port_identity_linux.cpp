/*
 * Joins an adapter's USB ids with its serial number or, failing that, its USB port, and keeps one
 * process-wide folder name, returned by reference, so it must not be changed while another thread
 * reads it.
 */
#include "platform/ftd2xx/port_identity_linux.h"

#include "platform/ftd2xx/port_info_linux.h"

namespace {

std::string &class_dir_in_use() {
    static std::string dir = "/sys/class/tty";
    return dir;
}

}  // namespace

std::string port_identity_of(const std::string &port, const std::string &class_dir) {
    const usb_details usb = usb_details_of(tty_name_of(port), class_dir);
    if (!usb.found) return {};
    const std::string ids = "usb " + usb.vendor_id + ":" + usb.product_id;
    return usb.serial.empty() ? ids + " port " + usb.port_path : ids + " serial " + usb.serial;
}

const std::string &tty_class_dir() { return class_dir_in_use(); }

void set_tty_class_dir(const std::string &dir) { class_dir_in_use() = dir; }
