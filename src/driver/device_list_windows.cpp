// uiacq --list on Windows: the vendor driver's device-information list, in
// the order FT_Open numbers the devices.
#include <cstdint>
#include <cstring>

#include "device_list.h"
#include "ftd2xx.h"
#include "printable_text.h"

namespace {

// The chips by FT_GetDeviceInfoDetail's type number, as far as named here.
const char *const CHIP_NAMES[] = {"FT8U232BM", "FT8U232AM", "FT8U100AX", "unknown", "FT2232C",
                                  "FT232R",    "FT2232H",   "FT4232H",   "FT232H",  "FT X series"};

void print_chip(std::FILE *out, std::uint32_t type) {
    if (type < sizeof CHIP_NAMES / sizeof CHIP_NAMES[0])
        std::fprintf(out, "  chip:     %s\n", CHIP_NAMES[type]);
    else
        std::fprintf(out, "  chip:     type %lu\n", static_cast<unsigned long>(type));
}

}  // namespace

int print_device_list(std::FILE *out) {
    std::uint32_t count = 0;
    const FT_STATUS listed = FT_CreateDeviceInfoList(&count);
    if (listed != FT_OK) {
        std::fprintf(stderr, "uiacq: FTD2XX.dll cannot list the devices (FT_CreateDeviceInfoList: status %lu)\n",
                     static_cast<unsigned long>(listed));
        return 1;
    }
    std::fprintf(out, "%lu device%s (from FTD2XX.dll)\n", static_cast<unsigned long>(count), count == 1 ? "" : "s");
    for (std::uint32_t n = 0; n < count; ++n) {
        std::uint32_t flags = 0, type = 0, id = 0, location = 0;
        char serial[FT_SERIAL_NUMBER_SIZE] = {};
        char description[FT_DESCRIPTION_SIZE] = {};
        FT_HANDLE handle = nullptr;
        const FT_STATUS status = FT_GetDeviceInfoDetail(n, &flags, &type, &id, &location, serial, description, &handle);
        if (status != FT_OK) {
            std::fprintf(out, "device %lu: no information (FT_GetDeviceInfoDetail: status %lu)\n",
                         static_cast<unsigned long>(n), static_cast<unsigned long>(status));
            continue;
        }
        // Texts of the driver's fixed size may lack their NUL.
        serial[sizeof serial - 1] = '\0';
        description[sizeof description - 1] = '\0';
        // Of a device another program has open the driver knows the
        // location only.
        const bool taken = (flags & FT_FLAGS_OPENED) != 0;
        // The device's own texts: printed escaped.
        std::fprintf(out, "device %lu: %s\n", static_cast<unsigned long>(n),
                     description[0] != '\0' ? printable_text(description).c_str() : "-");
        if (!taken) {
            std::fprintf(out, "  serial:   %s\n", serial[0] != '\0' ? printable_text(serial).c_str() : "-");
            std::fprintf(out, "  usb:      %04lX:%04lX%s\n", static_cast<unsigned long>(id >> 16),
                         static_cast<unsigned long>(id & 0xFFFF),
                         (flags & FT_FLAGS_HISPEED) != 0 ? " (high speed)" : "");
            print_chip(out, type);
        }
        std::fprintf(out, "  location: 0x%lX\n", static_cast<unsigned long>(location));
        std::fprintf(out, "  state:    %s\n", taken ? "taken by another program" : "free");
    }
    return finish_device_list(out);
}

std::string device_summary() {
    std::uint32_t count = 0;
    if (FT_CreateDeviceInfoList(&count) != FT_OK) return "the driver cannot list the devices";
    if (count == 0) return "no devices";
    std::string text = std::to_string(count) + (count == 1 ? " device: " : " devices: ");
    for (std::uint32_t n = 0; n < count; ++n) {
        std::uint32_t flags = 0, type = 0, id = 0, location = 0;
        char serial[FT_SERIAL_NUMBER_SIZE] = {};
        char description[FT_DESCRIPTION_SIZE] = {};
        FT_HANDLE handle = nullptr;
        text += (n == 0 ? "" : ", ") + std::to_string(n);
        if (FT_GetDeviceInfoDetail(n, &flags, &type, &id, &location, serial, description, &handle) != FT_OK) continue;
        serial[sizeof serial - 1] = '\0';
        if ((flags & FT_FLAGS_OPENED) != 0) text += " (taken by another program)";
        else text += serial[0] != '\0' ? " (serial " + printable_text(serial) + ")" : " (no serial number)";
    }
    return text;
}

// A device is a number or a serial number of FTD2XX.dll's list here, never a
// path: the run opens one of the listed devices.
std::uint32_t devices_counted(const device_id &, std::uint32_t listed) { return listed; }
