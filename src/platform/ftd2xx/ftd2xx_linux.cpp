// The D2XX calls on Linux, over the kernel's serial ports.
//
// This file keeps the table of open devices and checks the arguments; the
// devices themselves are in device_linux.cpp. A handle is not a pointer: it
// carries the table index (low 8 bits, from 1) and the slot's generation
// (above), so a null, made-up or closed handle is recognised and answered
// with FT_INVALID_HANDLE, never followed.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <exception>
#include <sys/stat.h>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ftd2xx/device_fast_linux.h"
#include "platform/ftd2xx/device_linux.h"
#include "platform/ftd2xx/device_table_linux.h"
#include "platform/ftd2xx/diagnostics_linux.h"
#include "platform/ftd2xx/ftd2xx.h"
#include "platform/ftd2xx/port_facts.h"
#include "platform/ftd2xx/port_identity_linux.h"
#include "platform/ftd2xx/port_info_linux.h"
#include "platform/ftd2xx/port_list_linux.h"

namespace {

constexpr std::size_t MAX_DEVICES = 32;

struct device_table {
    std::mutex lock;  // guards in_use
    bool in_use[MAX_DEVICES] = {};
    device_slot slots[MAX_DEVICES];
};

// Never destroyed: a program may end with devices open, and their readers
// must not find the table gone while the process winds down. Made before
// main, so that the calls, once per byte, look it up with no guard.
device_table *const the_table = new device_table;

device_table &table() { return *the_table; }

FT_HANDLE make_handle(std::size_t index, std::uintptr_t generation) {
    return reinterpret_cast<FT_HANDLE>((generation << 8) | (index + 1));
}

struct handle_parts {
    device_slot *slot = nullptr;
    std::size_t index = 0;
    std::uintptr_t generation = 0;
};

// Splits a handle; false when it can't be one of ours. Whether the slot still
// holds that generation is checked by the device calls under the slot's lock.
bool split_handle(FT_HANDLE handle, handle_parts *parts) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::size_t index = value & 0xFF;
    if (index == 0 || index > MAX_DEVICES) return false;
    parts->index = index - 1;
    parts->slot = &table().slots[index - 1];
    parts->generation = value >> 8;
    return true;
}

// The status for a call with a missing pointer or a bad value: the handle is
// judged first, like in every other call.
FT_STATUS bad_argument(const handle_parts &h, bool valid_handle) {
    if (!valid_handle) return FT_INVALID_HANDLE;
    const FT_STATUS status = device_check(*h.slot, h.generation, nullptr);
    return status == FT_OK ? FT_INVALID_PARAMETER : status;
}

// Opens the port at path into a free slot of the table.
FT_STATUS open_path(const std::string &path, FT_HANDLE *handle) {
    device_table &t = table();
    std::size_t index = MAX_DEVICES;
    {
        std::lock_guard lock(t.lock);
        for (std::size_t i = 0; i < MAX_DEVICES; ++i) {
            if (!t.in_use[i]) {
                t.in_use[i] = true;
                index = i;
                break;
            }
        }
    }
    if (index == MAX_DEVICES) {
        report("%s: cannot open: already %zu devices open", path.c_str(), MAX_DEVICES);
        return FT_INSUFFICIENT_RESOURCES;
    }

    std::uintptr_t generation = 0;
    const FT_STATUS status = device_open(t.slots[index], path, &generation);
    if (status != FT_OK) {
        std::lock_guard lock(t.lock);
        t.in_use[index] = false;
        return status;
    }
    *handle = make_handle(index, generation);
    return FT_OK;
}

}  // namespace

FT_HANDLE open_handle_of(const std::string &port) {
    device_table &t = table();
    bool in_use[MAX_DEVICES];
    {
        std::lock_guard lock(t.lock);
        std::copy(std::begin(t.in_use), std::end(t.in_use), in_use);
    }
    struct stat wanted {};
    const bool device_file = ::stat(port.c_str(), &wanted) == 0 && S_ISCHR(wanted.st_mode);
    for (std::size_t i = 0; i < MAX_DEVICES; ++i) {
        if (!in_use[i]) continue;
        const std::uintptr_t generation = t.slots[i].generation.load(std::memory_order_acquire);
        std::string path;
        if (device_check(t.slots[i], generation, &path) != FT_OK) continue;
        struct stat st {};
        if (path == port || (device_file && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                             st.st_rdev == wanted.st_rdev)) {
            return make_handle(i, generation);
        }
    }
    return nullptr;
}

extern "C" {

FT_STATUS FT_API FT_ListDevices(void *count, void * /*arg2*/, std::uint32_t flags) {
    if (flags != FT_LIST_NUMBER_ONLY) return FT_NOT_SUPPORTED;
    if (count == nullptr) return FT_INVALID_PARAMETER;
    try {
        *static_cast<std::uint32_t *>(count) = static_cast<std::uint32_t>(list_ports().size());
    } catch (const std::exception &) {
        report("cannot list the serial ports: out of memory");
        return FT_INSUFFICIENT_RESOURCES;
    }
    return FT_OK;
}

FT_STATUS FT_API FT_Open(int device_number, FT_HANDLE *handle) {
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    std::string path;
    try {
        const std::vector<std::string> ports = list_ports();
        if (device_number < 0 || static_cast<std::size_t>(device_number) >= ports.size()) {
            report("device %d: no such device (%zu serial port%s listed; UIACQ_PORTS chooses the ports)",
                   device_number, ports.size(), ports.size() == 1 ? "" : "s");
            return FT_DEVICE_NOT_FOUND;
        }
        path = ports[static_cast<std::size_t>(device_number)];
    } catch (const std::exception &) {
        report("cannot list the serial ports: out of memory");
        return FT_INSUFFICIENT_RESOURCES;
    }
    return open_path(path, handle);
}

// By serial number: the listed port whose USB adapter has it. By path: the
// port at that path, listed or not. Nothing found is no failure of the
// layer's: FT_DEVICE_NOT_FOUND without a line, the caller tells.
FT_STATUS FT_API FT_OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle) {
    if (handle == nullptr || arg == nullptr) return FT_INVALID_PARAMETER;
    const char *const name = static_cast<const char *>(arg);
    std::string path;
    try {
        if (flags == FT_OPEN_BY_SERIAL_NUMBER) {
            path = port_with_serial(list_ports(), name, tty_class_dir());
        } else if (flags == FT_OPEN_BY_PATH) {
            struct stat st {};
            if (::stat(name, &st) == 0) path = name;
        } else {
            return FT_NOT_SUPPORTED;
        }
    } catch (const std::exception &) {
        report("cannot list the serial ports: out of memory");
        return FT_INSUFFICIENT_RESOURCES;
    }
    if (path.empty()) return FT_DEVICE_NOT_FOUND;
    return open_path(path, handle);
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle) {
    handle_parts h;
    if (!split_handle(handle, &h)) return FT_INVALID_HANDLE;
    const FT_STATUS status = device_close(*h.slot, h.generation);
    if (status == FT_OK) {
        std::lock_guard lock(table().lock);
        table().in_use[h.index] = false;
    }
    return status;
}

FT_STATUS FT_API FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baud_rate) {
    handle_parts h;
    if (!split_handle(handle, &h)) return FT_INVALID_HANDLE;
    return device_set_baud_rate(*h.slot, h.generation, baud_rate);
}

// The USB transfer sizes belong to the vendor's driver; the kernel's serial
// driver sizes its own transfers.
FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t /*in_transfer_size*/,
                                     std::uint32_t /*out_transfer_size*/) {
    handle_parts h;
    if (!split_handle(handle, &h)) return FT_INVALID_HANDLE;
    return device_check(*h.slot, h.generation, nullptr);
}

FT_STATUS FT_API FT_SetDataCharacteristics(FT_HANDLE handle, unsigned char word_length,
                                           unsigned char stop_bits, unsigned char parity) {
    handle_parts h;
    if (!split_handle(handle, &h)) return FT_INVALID_HANDLE;
    return device_set_data_characteristics(*h.slot, h.generation, word_length, stop_bits, parity);
}

// The write time-out has nothing to govern: the layer does not write.
FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, std::uint32_t read_timeout, std::uint32_t /*write_timeout*/) {
    handle_parts h;
    if (!split_handle(handle, &h)) return FT_INVALID_HANDLE;
    return device_set_read_timeout(*h.slot, h.generation, read_timeout);
}

// A serial port has the reset mode only: no bit-bang modes.
FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, unsigned char /*mask*/, unsigned char mode) {
    handle_parts h;
    if (!split_handle(handle, &h)) return FT_INVALID_HANDLE;
    std::string path;
    FT_STATUS status;
    try {
        status = device_check(*h.slot, h.generation, mode == FT_BITMODE_RESET ? nullptr : &path);
    } catch (const std::exception &) {
        status = FT_NOT_SUPPORTED;
    }
    if (status != FT_OK || mode == FT_BITMODE_RESET) return status;
    report("%s: bit mode 0x%02X is not available on a serial port", path.c_str(), mode);
    return FT_NOT_SUPPORTED;
}

FT_STATUS FT_API FT_Purge(FT_HANDLE handle, std::uint32_t mask) {
    handle_parts h;
    if (!split_handle(handle, &h)) return FT_INVALID_HANDLE;
    if ((mask & ~(FT_PURGE_RX | FT_PURGE_TX)) != 0) return bad_argument(h, true);
    return device_purge(*h.slot, h.generation, mask);
}

FT_STATUS FT_API FT_SetChars(FT_HANDLE handle, unsigned char event_char, unsigned char event_char_enabled,
                             unsigned char /*error_char*/, unsigned char /*error_char_enabled*/) {
    handle_parts h;
    if (!split_handle(handle, &h)) return FT_INVALID_HANDLE;
    return device_set_event_char(*h.slot, h.generation, event_char_enabled != 0, event_char);
}

FT_STATUS FT_API FT_GetStatus(FT_HANDLE handle, std::uint32_t *rx_bytes, std::uint32_t *tx_bytes,
                              std::uint32_t *event_status) {
    if (rx_bytes != nullptr) *rx_bytes = 0;
    if (tx_bytes != nullptr) *tx_bytes = 0;
    if (event_status != nullptr) *event_status = 0;
    handle_parts h;
    const bool valid = split_handle(handle, &h);
    if (!valid || rx_bytes == nullptr || tx_bytes == nullptr || event_status == nullptr) {
        return bad_argument(h, valid);
    }
    if (status_from_known(*h.slot, h.generation, rx_bytes)) return FT_OK;
    return device_get_status(*h.slot, h.generation, rx_bytes);
}

FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, std::uint32_t bytes_to_read,
                         std::uint32_t *bytes_returned) {
    if (bytes_returned != nullptr) *bytes_returned = 0;
    handle_parts h;
    const bool valid = split_handle(handle, &h);
    if (!valid || buffer == nullptr || bytes_returned == nullptr) return bad_argument(h, valid);
    if (read_from_known(*h.slot, h.generation, static_cast<unsigned char *>(buffer), bytes_to_read, bytes_returned))
        return FT_OK;
    return device_read(*h.slot, h.generation, static_cast<unsigned char *>(buffer), bytes_to_read,
                       bytes_returned);
}

}  // extern "C"

FT_STATUS port_byte_time(FT_HANDLE handle, std::int64_t *utc_ns) {
    handle_parts h;
    const bool valid = split_handle(handle, &h);
    if (!valid || utc_ns == nullptr) return bad_argument(h, valid);
    return device_byte_time(*h.slot, h.generation, utc_ns);
}

FT_STATUS port_bytes_lost(FT_HANDLE handle, std::uint64_t *count) {
    if (count != nullptr) *count = 0;
    handle_parts h;
    const bool valid = split_handle(handle, &h);
    if (!valid || count == nullptr) return bad_argument(h, valid);
    return device_bytes_lost(*h.slot, h.generation, count);
}

FT_STATUS port_gone_for_good(FT_HANDLE handle, bool *gone) {
    if (gone != nullptr) *gone = false;
    handle_parts h;
    const bool valid = split_handle(handle, &h);
    if (!valid || gone == nullptr) return bad_argument(h, valid);
    return device_gone_for_good(*h.slot, h.generation, gone);
}

FT_STATUS port_bytes_arrived(FT_HANDLE handle, std::uint64_t *count) {
    if (count != nullptr) *count = 0;
    handle_parts h;
    const bool valid = split_handle(handle, &h);
    if (!valid || count == nullptr) return bad_argument(h, valid);
    return device_bytes_arrived(*h.slot, h.generation, count);
}

FT_STATUS port_description(FT_HANDLE handle, std::string *port, std::string *serial) {
    handle_parts h;
    const bool valid = split_handle(handle, &h);
    if (!valid || port == nullptr || serial == nullptr) return bad_argument(h, valid);
    try {
        port->clear();
        serial->clear();
        std::string path;
        const FT_STATUS status = device_check(*h.slot, h.generation, &path);
        if (status != FT_OK) return status;
        const usb_details usb = usb_details_of(tty_name_of(path), tty_class_dir());
        *port = path;
        if (usb.found) *serial = usb.serial;
    } catch (const std::exception &) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    return FT_OK;
}
