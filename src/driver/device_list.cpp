// uiacq --list and the devices in one line, from the driver's
// device-information list (FT_CreateDeviceInfoList, FT_GetDeviceInfoDetail)
// in the order FT_Open numbers the devices. Where the driver layer tells more
// of a device (port_listing.h: Linux, whose devices are serial ports) it is
// listed as a port: path, by-id link, USB adapter and state; else as the
// vendor's driver describes it: description, serial number, USB ids, chip,
// location and whether another program has it.
#include <cstdint>
#include <cstring>
#include <string>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "driver/device_list.h"
#include "platform/ftd2xx/ftd2xx.h"
#include "platform/ftd2xx/port_listing.h"
#include "driver/printable_text.h"

namespace {

// The chips by FT_GetDeviceInfoDetail's type number, as far as named here.
const char *const CHIP_NAMES[] = {"FT8U232BM", "FT8U232AM", "FT8U100AX", "unknown", "FT2232C",
                                  "FT232R",    "FT2232H",   "FT4232H",   "FT232H",  "FT X series"};

// An entry of the device-information list, its texts NUL-terminated.
struct device_info {
    std::uint32_t flags = 0, type = 0, id = 0, location = 0;
    char serial[FT_SERIAL_NUMBER_SIZE] = {};
    char description[FT_DESCRIPTION_SIZE] = {};
};

FT_STATUS info_of(std::uint32_t n, device_info *info) {
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = FT_GetDeviceInfoDetail(n, &info->flags, &info->type, &info->id, &info->location,
                                                    info->serial, info->description, &handle);
    // Texts of the driver's fixed size may lack their NUL.
    info->serial[sizeof info->serial - 1] = '\0';
    info->description[sizeof info->description - 1] = '\0';
    return status;
}

// Every text below comes from elsewhere (the user's UIACQ_PORTS, /dev,
// the device's descriptors, other programs' names): printed escaped.
void print_port(std::FILE *out, std::uint32_t n, const device_info &info, const port_listing &port) {
    std::fprintf(out, "device %lu: %s\n", static_cast<unsigned long>(n), printable_text(port.port).c_str());
    std::fprintf(out, "  by-id:   %s\n", port.by_id.empty() ? "-" : printable_text(port.by_id).c_str());
    if (port.usb) {
        std::string names = port.manufacturer;
        if (!port.product.empty()) names += (names.empty() ? "" : " ") + port.product;
        std::fprintf(out, "  usb:     %04lx:%04lx%s%s%s\n", static_cast<unsigned long>(info.id >> 16),
                     static_cast<unsigned long>(info.id & 0xFFFF), names.empty() ? "" : " (",
                     printable_text(names).c_str(), names.empty() ? "" : ")");
        std::fprintf(out, "  serial:  %s\n", port.serial.empty() ? "-" : printable_text(port.serial).c_str());
    } else {
        std::fprintf(out, "  usb:     - (not a USB device)\n");
    }
    std::fprintf(out, "  state:   %s\n", printable_text(port.state).c_str());
}

void print_device(std::FILE *out, std::uint32_t n, const device_info &info) {
    // Of a device another program has open the driver knows the location
    // only.
    const bool taken = (info.flags & FT_FLAGS_OPENED) != 0;
    // The device's own texts: printed escaped.
    std::fprintf(out, "device %lu: %s\n", static_cast<unsigned long>(n),
                 info.description[0] != '\0' ? printable_text(info.description).c_str() : "-");
    if (!taken) {
        std::fprintf(out, "  serial:   %s\n", info.serial[0] != '\0' ? printable_text(info.serial).c_str() : "-");
        std::fprintf(out, "  usb:      %04lX:%04lX%s\n", static_cast<unsigned long>(info.id >> 16),
                     static_cast<unsigned long>(info.id & 0xFFFF),
                     (info.flags & FT_FLAGS_HISPEED) != 0 ? " (high speed)" : "");
        if (info.type < sizeof CHIP_NAMES / sizeof CHIP_NAMES[0])
            std::fprintf(out, "  chip:     %s\n", CHIP_NAMES[info.type]);
        else
            std::fprintf(out, "  chip:     type %lu\n", static_cast<unsigned long>(info.type));
    }
    std::fprintf(out, "  location: 0x%lX\n", static_cast<unsigned long>(info.location));
    std::fprintf(out, "  state:    %s\n", taken ? "taken by another program" : "free");
}

}  // namespace

int print_device_list(std::FILE *out) {
    std::string origin;
    const bool ports = port_list_origin(&origin) == FT_OK;
    std::uint32_t count = 0;
    const FT_STATUS listed = FT_CreateDeviceInfoList(&count);
    if (listed != FT_OK) {
        std::fprintf(stderr, "uiacq: %s (FT_CreateDeviceInfoList: status %lu)\n",
                     ports ? "cannot list the serial ports" : "FTD2XX.dll cannot list the devices",
                     static_cast<unsigned long>(listed));
        return 1;
    }
    std::fprintf(out, "%lu device%s (%s)\n", static_cast<unsigned long>(count), count == 1 ? "" : "s",
                 ports ? origin.c_str() : "from FTD2XX.dll");
    for (std::uint32_t n = 0; n < count; ++n) {
        device_info info;
        const FT_STATUS status = info_of(n, &info);
        port_listing port;
        if (status != FT_OK) {
            std::fprintf(out, "device %lu: no information (FT_GetDeviceInfoDetail: status %lu)\n",
                         static_cast<unsigned long>(n), static_cast<unsigned long>(status));
        } else if (port_listing_of(n, &port) == FT_OK) {
            print_port(out, n, info, port);
        } else {
            print_device(out, n, info);
        }
    }
    return finish_device_list(out);
}

std::string device_summary() {
    std::uint32_t count = 0;
    if (FT_CreateDeviceInfoList(&count) != FT_OK) return "the driver cannot list the devices";
    if (count == 0) return "no devices";
    std::string text = std::to_string(count) + (count == 1 ? " device: " : " devices: ");
    const auto add_serial = [&text](const std::string &serial) {
        if (serial.empty()) {
            text += " (no serial number)";
        } else {
            text += " (serial ";
            text += printable_text(serial);
            text += ")";
        }
    };
    for (std::uint32_t n = 0; n < count; ++n) {
        if (n != 0) text += ", ";
        text += std::to_string(n);
        port_listing port;
        if (port_listing_of(n, &port) == FT_OK) {
            text += " ";
            text += printable_text(port.port);
            if (port.usb) add_serial(port.serial);
            continue;
        }
        device_info info;
        if (info_of(n, &info) != FT_OK) continue;
        if ((info.flags & FT_FLAGS_OPENED) != 0) text += " (taken by another program)";
        else add_serial(info.serial);
    }
    return text;
}

std::uint32_t devices_counted(const device_id &id, std::uint32_t listed) {
#if defined(_WIN32)
    // A device is a number or a serial number of the driver's list here,
    // never a path: the run opens one of the listed devices.
    (void)id;
    return listed;
#else
    if (id.kind != device_id_kind::path) return listed;
    struct stat opened {};
    if (::stat(id.text.c_str(), &opened) != 0) return listed;  // nothing there: it won't open
    std::uint32_t count = 0;
    if (FT_CreateDeviceInfoList(&count) != FT_OK) return listed;
    for (std::uint32_t n = 0; n < count; ++n) {
        // The same file under another name (a /dev/serial/by-id/ link) is
        // the same device.
        port_listing port;
        if (port_listing_of(n, &port) != FT_OK) continue;
        struct stat there {};
        if (port.port == id.text ||
            (::stat(port.port.c_str(), &there) == 0 && there.st_dev == opened.st_dev && there.st_ino == opened.st_ino))
            return listed;
    }
    return listed + 1;
#endif
}
