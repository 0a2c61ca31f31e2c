// The device-information calls on Linux: FT_CreateDeviceInfoList lists the
// ports the layer offers (port_list_linux.h), in FT_Open's order, with what
// sysfs, /dev/serial/by-id and /proc tell about each; no port is opened (an
// open raises DTR and RTS, and the close drops them, which resets some
// devices). The entries stay as built until the next FT_CreateDeviceInfoList.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ftd2xx/device_table_linux.h"
#include "platform/ftd2xx/diagnostics_linux.h"
#include "platform/ftd2xx/ftd2xx.h"
#include "platform/ftd2xx/port_identity_linux.h"
#include "platform/ftd2xx/port_info_linux.h"
#include "platform/ftd2xx/port_list_linux.h"
#include "platform/ftd2xx/port_listing.h"

namespace {

constexpr const char *BY_ID_DIR = "/dev/serial/by-id";
constexpr const char *PROC_DIR = "/proc";

struct listed_device {
    port_listing listing;
    std::uint32_t flags = 0;
    std::uint32_t id = 0;        // USB vendor id << 16 | product id; 0 for no USB device
    std::uint32_t location = 0;  // the USB port it is plugged into, as the vendor's driver numbers it
    FT_HANDLE handle = nullptr;
};

struct device_list {
    std::mutex lock;
    std::vector<listed_device> devices;
};

device_list &the_list() {
    static device_list list;
    return list;
}

std::string state_text(const port_usage &usage) {
    switch (usage.state) {
    case port_state::not_seen_in_use: return "not seen in use";
    case port_state::taken:
        return "taken by another program" + (usage.detail.empty() ? "" : ": " + usage.detail);
    case port_state::no_access: return "no access (" + usage.detail + "; see the dialout group)";
    case port_state::missing: return "missing (" + usage.detail + ")";
    case port_state::unusable: break;
    }
    return "unusable (" + usage.detail + ")";
}

// Four hex digits, as sysfs gives a USB id; 0 for anything else.
std::uint32_t hex_id(const std::string &text) {
    if (text.size() != 4) return 0;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    return *end == '\0' ? static_cast<std::uint32_t>(value) : 0;
}

// The location id of a USB port path ("1-2.4": bus 1, port 2, hub port 4):
// the bus and then each port number in a hex digit, 0x124. 0 when the path
// is not of that form or has more numbers than the id holds.
std::uint32_t location_of(const std::string &port_path) {
    std::uint32_t location = 0;
    int digits = 0;
    const char *p = port_path.c_str();
    while (*p != '\0') {
        char *end = nullptr;
        const unsigned long number = std::strtoul(p, &end, 10);
        if (end == p || number > 15 || ++digits > 8) return 0;
        location = (location << 4) | static_cast<std::uint32_t>(number);
        if (*end == '\0') break;
        if (*end != (digits == 1 ? '-' : '.')) return 0;
        p = end + 1;
    }
    return digits >= 2 ? location : 0;
}

listed_device describe(const std::string &port) {
    listed_device d;
    d.listing.port = port;
    d.listing.by_id = by_id_name_of(port, BY_ID_DIR);
    const usb_details usb = usb_details_of(tty_name_of(port), tty_class_dir());
    const port_usage usage = port_usage_of(port, PROC_DIR);
    d.handle = open_handle_of(port);
    // This program's own lock shows as a holder.
    d.listing.state = d.handle != nullptr ? "open in this program" : state_text(usage);
    if (usage.state == port_state::taken || d.handle != nullptr) d.flags |= FT_FLAGS_OPENED;
    if (usb.found) {
        d.listing.usb = true;
        d.listing.manufacturer = usb.manufacturer;
        d.listing.product = usb.product;
        d.listing.serial = usb.serial;
        d.id = (hex_id(usb.vendor_id) << 16) | hex_id(usb.product_id);
        d.location = location_of(usb.port_path);
        if (usb.high_speed) d.flags |= FT_FLAGS_HISPEED;
    }
    return d;
}

// text into a field of size bytes, cut to fit, NUL-terminated.
void copy_text(const std::string &text, void *field, std::size_t size) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    static_cast<char *>(field)[n] = '\0';
}

}  // namespace

extern "C" {

FT_STATUS FT_API FT_CreateDeviceInfoList(std::uint32_t *count) {
    if (count == nullptr) return FT_INVALID_PARAMETER;
    try {
        std::vector<listed_device> devices;
        for (const std::string &port : list_ports()) devices.push_back(describe(port));
        device_list &list = the_list();
        std::lock_guard lock(list.lock);
        list.devices.swap(devices);
        *count = static_cast<std::uint32_t>(list.devices.size());
    } catch (const std::exception &) {
        report("cannot list the serial ports: out of memory");
        return FT_INSUFFICIENT_RESOURCES;
    }
    return FT_OK;
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t *flags, std::uint32_t *type,
                                        std::uint32_t *id, std::uint32_t *location_id, void *serial_number,
                                        void *description, FT_HANDLE *handle) {
    if (flags == nullptr || type == nullptr || id == nullptr || location_id == nullptr || serial_number == nullptr ||
        description == nullptr || handle == nullptr)
        return FT_INVALID_PARAMETER;
    device_list &list = the_list();
    std::lock_guard lock(list.lock);
    if (index >= list.devices.size()) return FT_DEVICE_NOT_FOUND;
    const listed_device &d = list.devices[index];
    // The kernel's serial driver does not say which chip it serves.
    *flags = d.flags;
    *type = FT_DEVICE_UNKNOWN;
    *id = d.id;
    *location_id = d.location;
    copy_text(d.listing.serial, serial_number, FT_SERIAL_NUMBER_SIZE);
    copy_text(d.listing.product, description, FT_DESCRIPTION_SIZE);
    *handle = d.handle;
    return FT_OK;
}

}  // extern "C"

FT_STATUS port_list_origin(std::string *origin) {
    if (origin == nullptr) return FT_INVALID_PARAMETER;
    try {
        *origin = ports_from_variable() ? "from UIACQ_PORTS"
                      : "serial ports of the ftdi_sio driver; UIACQ_PORTS chooses others";
    } catch (const std::exception &) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    return FT_OK;
}

FT_STATUS port_listing_of(std::uint32_t index, port_listing *listing) {
    if (listing == nullptr) return FT_INVALID_PARAMETER;
    device_list &list = the_list();
    std::lock_guard lock(list.lock);
    if (index >= list.devices.size()) return FT_DEVICE_NOT_FOUND;
    try {
        *listing = list.devices[index].listing;
    } catch (const std::exception &) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    return FT_OK;
}
