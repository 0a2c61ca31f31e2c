// A simulated FTDI device, built as FTD2XX.dll for the Windows tests only: it
// exports the calls of ftd2xx.def, so uiacq.exe loads it in place of the
// vendor's DLL when it lies beside the program. The device is scripted
// through the environment, read when FT_ListDevices, FT_Open or
// FT_CreateDeviceInfoList is called:
//
//   UIACQ_SIM_BYTES=path   the bytes the device sends, in order (none if unset).
//                          Once they are all taken the receive queue stays
//                          empty for good.
//   UIACQ_SIM_CHUNK=n      bytes arrive n at a time (default 64): FT_GetStatus
//                          finding the queue empty lets the next n arrive.
//   UIACQ_SIM_DEVICES=n    devices listed (default 1); FT_Open of an index
//                          from n up fails with FT_DEVICE_NOT_FOUND, and so
//                          does FT_OpenEx of a serial number none of them has.
//                          Device k is an FT232R (0403:6001), serial number
//                          "UIACQSIMk", description "uiacq simulated device",
//                          location 0x1k1.
//   UIACQ_SIM_TAKEN=list   comma-separated device indices that another program
//                          has open: FT_GetDeviceInfoDetail gives them the
//                          opened flag and their location only, as the
//                          vendor's driver does. The entry of the device
//                          this program opened carries its handle.
//   UIACQ_SIM_FAIL=list    comma-separated call names that fail with
//                          FT_IO_ERROR; "FT_GetStatus/3" fails only every
//                          third call of FT_GetStatus.
//   UIACQ_SIM_LOG=path     one line per call, appended, except FT_GetStatus
//                          and FT_Read, whose totals FT_Close writes:
//                            FT_SetBaudRate dev 950000 -> 0
//                            FT_Close dev -> 0 | reads 24003 bytes 24003 polls 24010
//                          A handle is written "dev" (the open device),
//                          "null" or "bad"; the number after "->" is the status.
//
// One thread at a time, as uiacq makes its calls.
#include "platform/ftd2xx/ftd2xx.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum call_index {
    LIST_DEVICES, OPEN, OPEN_EX, CLOSE, SET_BAUD_RATE, SET_USB_PARAMETERS, SET_DATA_CHARACTERISTICS,
    SET_TIMEOUTS, SET_BIT_MODE, PURGE, GET_STATUS, READ, CREATE_DEVICE_INFO_LIST,
    GET_DEVICE_INFO_DETAIL, SET_CHARS, CALL_COUNT
};

const char *const CALL_NAMES[CALL_COUNT] = {
    "FT_ListDevices", "FT_Open", "FT_OpenEx", "FT_Close", "FT_SetBaudRate", "FT_SetUSBParameters",
    "FT_SetDataCharacteristics", "FT_SetTimeouts", "FT_SetBitMode", "FT_Purge",
    "FT_GetStatus", "FT_Read", "FT_CreateDeviceInfoList", "FT_GetDeviceInfoDetail", "FT_SetChars",
};

struct simulated_device {
    bool open = false;
    unsigned long index = 0;  // the device opened, as FT_GetDeviceInfoDetail numbers it
    std::vector<unsigned char> script;
    std::size_t arrived = 0;  // script bytes that have reached the receive queue
    std::size_t taken = 0;    // script bytes delivered by FT_Read (or purged)
    unsigned long reads = 0, polls = 0;
};

simulated_device device;
std::size_t chunk = 64;
unsigned long device_count = 1;
std::string taken_devices;  // ",1,3,": the indices of UIACQ_SIM_TAKEN between commas
unsigned long fail_every[CALL_COUNT];  // 0: never; n: every n-th call fails
unsigned long call_counts[CALL_COUNT];
std::string log_path;

std::string environment(const char *name) {
    char value[4096];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

unsigned long number_or(const std::string &text, unsigned long fallback) {
    if (text.empty()) return fallback;
    char *end = nullptr;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    return *end == '\0' ? n : fallback;
}

void configure() {
    chunk = number_or(environment("UIACQ_SIM_CHUNK"), 64);
    if (chunk == 0) chunk = 1;
    device_count = number_or(environment("UIACQ_SIM_DEVICES"), 1);
    log_path = environment("UIACQ_SIM_LOG");
    taken_devices = "," + environment("UIACQ_SIM_TAKEN") + ",";
    for (int c = 0; c < CALL_COUNT; ++c) fail_every[c] = 0;
    const std::string list = environment("UIACQ_SIM_FAIL");
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        const std::size_t slash = entry.find('/');
        const std::string name = entry.substr(0, slash);
        const unsigned long every =
            slash == std::string::npos ? 1 : number_or(entry.substr(slash + 1), 1);
        for (int c = 0; c < CALL_COUNT; ++c)
            if (name == CALL_NAMES[c]) fail_every[c] = every;
        start = end + 1;
    }
}

void load_script() {
    device.script.clear();
    device.arrived = device.taken = 0;
    device.reads = device.polls = 0;
    const std::string path = environment("UIACQ_SIM_BYTES");
    if (path.empty()) return;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    unsigned char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        device.script.insert(device.script.end(), buffer, buffer + n);
    std::fclose(f);
}

// Counts the call and tells whether the script makes it fail.
bool injected_failure(call_index c) {
    ++call_counts[c];
    return fail_every[c] != 0 && call_counts[c] % fail_every[c] == 0;
}

const char *handle_name(FT_HANDLE handle) {
    if (handle == nullptr) return "null";
    return handle == &device && device.open ? "dev" : "bad";
}

bool valid(FT_HANDLE handle) { return handle == &device && device.open; }

FT_STATUS logged(FT_STATUS status, call_index c, const char *format = "", ...) {
    if (log_path.empty()) return status;
    std::FILE *f = std::fopen(log_path.c_str(), "ab");
    if (!f) return status;
    std::fprintf(f, "%s", CALL_NAMES[c]);
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fprintf(f, " -> %lu", static_cast<unsigned long>(status));
    if (c == CLOSE)
        std::fprintf(f, " | reads %lu bytes %lu polls %lu", device.reads,
                     static_cast<unsigned long>(device.taken), device.polls);
    std::fprintf(f, "\n");
    std::fclose(f);
    return status;
}

// The status of a configuration call: the handle, then the script.
FT_STATUS setting_status(FT_HANDLE handle, call_index c) {
    if (injected_failure(c)) return FT_IO_ERROR;
    return valid(handle) ? FT_OK : FT_INVALID_HANDLE;
}

}  // namespace

extern "C" {

FT_STATUS FT_API FT_ListDevices(void *count, void *arg2, std::uint32_t flags) {
    configure();
    FT_STATUS status = FT_OK;
    if (injected_failure(LIST_DEVICES))
        status = FT_IO_ERROR;
    else if (flags != FT_LIST_NUMBER_ONLY)
        status = FT_NOT_SUPPORTED;
    else if (count == nullptr)
        status = FT_INVALID_PARAMETER;
    else
        *static_cast<std::uint32_t *>(count) = static_cast<std::uint32_t>(device_count);
    return logged(status, LIST_DEVICES, " %s 0x%lX", arg2 ? "arg" : "null",
                  static_cast<unsigned long>(flags));
}

FT_STATUS FT_API FT_Open(int device_number, FT_HANDLE *handle) {
    configure();
    FT_STATUS status = FT_OK;
    if (injected_failure(OPEN))
        status = FT_IO_ERROR;
    else if (handle == nullptr)
        status = FT_INVALID_PARAMETER;
    else if (device_number < 0 || static_cast<unsigned long>(device_number) >= device_count)
        status = FT_DEVICE_NOT_FOUND;
    else if (device.open)
        status = FT_DEVICE_NOT_OPENED;
    else {
        load_script();
        device.open = true;
        device.index = static_cast<unsigned long>(device_number);
        *handle = &device;
    }
    return logged(status, OPEN, " %d", device_number);
}

// By serial number only, the one way uiacq opens with it.
FT_STATUS FT_API FT_OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle) {
    configure();
    const char *const name = arg != nullptr ? static_cast<const char *>(arg) : "";
    FT_STATUS status = FT_DEVICE_NOT_FOUND;
    if (injected_failure(OPEN_EX)) {
        status = FT_IO_ERROR;
    } else if (handle == nullptr || arg == nullptr) {
        status = FT_INVALID_PARAMETER;
    } else if (flags != FT_OPEN_BY_SERIAL_NUMBER) {
        status = FT_NOT_SUPPORTED;
    } else {
        for (unsigned long k = 0; k < device_count; ++k) {
            char serial[FT_SERIAL_NUMBER_SIZE];
            std::snprintf(serial, sizeof serial, "UIACQSIM%lu", k);
            if (std::strcmp(serial, name) != 0) continue;
            if (device.open) {
                status = FT_DEVICE_NOT_OPENED;
            } else {
                load_script();
                device.open = true;
                device.index = k;
                *handle = &device;
                status = FT_OK;
            }
            break;
        }
    }
    return logged(status, OPEN_EX, " %s %lu", name, static_cast<unsigned long>(flags));
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle) {
    const char *name = handle_name(handle);
    FT_STATUS status = setting_status(handle, CLOSE);
    if (status == FT_OK) device.open = false;
    return logged(status, CLOSE, " %s", name);
}

FT_STATUS FT_API FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baud_rate) {
    return logged(setting_status(handle, SET_BAUD_RATE), SET_BAUD_RATE, " %s %lu",
                  handle_name(handle), static_cast<unsigned long>(baud_rate));
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t in_transfer_size,
                                     std::uint32_t out_transfer_size) {
    return logged(setting_status(handle, SET_USB_PARAMETERS), SET_USB_PARAMETERS, " %s %lu %lu",
                  handle_name(handle), static_cast<unsigned long>(in_transfer_size),
                  static_cast<unsigned long>(out_transfer_size));
}

FT_STATUS FT_API FT_SetDataCharacteristics(FT_HANDLE handle, unsigned char word_length,
                                           unsigned char stop_bits, unsigned char parity) {
    return logged(setting_status(handle, SET_DATA_CHARACTERISTICS), SET_DATA_CHARACTERISTICS,
                  " %s %u %u %u", handle_name(handle), word_length, stop_bits, parity);
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, std::uint32_t read_timeout,
                                std::uint32_t write_timeout) {
    return logged(setting_status(handle, SET_TIMEOUTS), SET_TIMEOUTS, " %s %lu %lu",
                  handle_name(handle), static_cast<unsigned long>(read_timeout),
                  static_cast<unsigned long>(write_timeout));
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, unsigned char mask, unsigned char mode) {
    return logged(setting_status(handle, SET_BIT_MODE), SET_BIT_MODE, " %s %u %u",
                  handle_name(handle), mask, mode);
}

FT_STATUS FT_API FT_Purge(FT_HANDLE handle, std::uint32_t mask) {
    const FT_STATUS status = setting_status(handle, PURGE);
    if (status == FT_OK && (mask & FT_PURGE_RX)) device.taken = device.arrived;
    return logged(status, PURGE, " %s %lu", handle_name(handle), static_cast<unsigned long>(mask));
}

FT_STATUS FT_API FT_SetChars(FT_HANDLE handle, unsigned char event_char, unsigned char event_char_enabled,
                             unsigned char error_char, unsigned char error_char_enabled) {
    return logged(setting_status(handle, SET_CHARS), SET_CHARS, " %s %u %u %u %u", handle_name(handle),
                  event_char, event_char_enabled, error_char, error_char_enabled);
}

FT_STATUS FT_API FT_GetStatus(FT_HANDLE handle, std::uint32_t *rx_bytes, std::uint32_t *tx_bytes,
                              std::uint32_t *event_status) {
    if (!valid(handle)) return FT_INVALID_HANDLE;
    if (!rx_bytes || !tx_bytes || !event_status) return FT_INVALID_PARAMETER;
    ++device.polls;
    if (injected_failure(GET_STATUS)) return FT_IO_ERROR;
    if (device.taken == device.arrived) {
        const std::size_t left = device.script.size() - device.arrived;
        device.arrived += left < chunk ? left : chunk;
    }
    *rx_bytes = static_cast<std::uint32_t>(device.arrived - device.taken);
    *tx_bytes = 0;
    *event_status = 0;
    return FT_OK;
}

FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, std::uint32_t bytes_to_read,
                         std::uint32_t *bytes_returned) {
    if (!valid(handle)) return FT_INVALID_HANDLE;
    if (!buffer || !bytes_returned) return FT_INVALID_PARAMETER;
    *bytes_returned = 0;
    ++device.reads;
    if (injected_failure(READ)) return FT_IO_ERROR;
    // Like the device, whose bytes keep coming while the read waits: a read
    // for more than has arrived takes what the script holds next.
    const std::size_t left = device.script.size() - device.taken;
    const std::size_t n = bytes_to_read < left ? bytes_to_read : left;
    if (n > 0) std::memcpy(buffer, device.script.data() + device.taken, n);
    device.taken += n;
    if (device.arrived < device.taken) device.arrived = device.taken;
    *bytes_returned = static_cast<std::uint32_t>(n);
    return FT_OK;
}

FT_STATUS FT_API FT_CreateDeviceInfoList(std::uint32_t *count) {
    configure();
    FT_STATUS status = FT_OK;
    if (injected_failure(CREATE_DEVICE_INFO_LIST))
        status = FT_IO_ERROR;
    else if (count == nullptr)
        status = FT_INVALID_PARAMETER;
    else
        *count = static_cast<std::uint32_t>(device_count);
    return logged(status, CREATE_DEVICE_INFO_LIST, "");
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t *flags, std::uint32_t *type,
                                        std::uint32_t *id, std::uint32_t *location_id, void *serial_number,
                                        void *description, FT_HANDLE *handle) {
    FT_STATUS status = FT_OK;
    if (injected_failure(GET_DEVICE_INFO_DETAIL))
        status = FT_IO_ERROR;
    else if (!flags || !type || !id || !location_id || !serial_number || !description || !handle)
        status = FT_INVALID_PARAMETER;
    else if (index >= device_count)
        status = FT_DEVICE_NOT_FOUND;
    else {
        const bool taken = taken_devices.find("," + std::to_string(index) + ",") != std::string::npos;
        *flags = taken ? FT_FLAGS_OPENED : 0;
        *location_id = 0x101 + 0x10 * index;
        *type = taken ? 0 : 5;  // FT232R
        *id = taken ? 0 : 0x04036001;
        char *serial = static_cast<char *>(serial_number);
        char *text = static_cast<char *>(description);
        serial[0] = text[0] = '\0';
        if (!taken) {
            std::snprintf(serial, FT_SERIAL_NUMBER_SIZE, "UIACQSIM%lu", static_cast<unsigned long>(index));
            std::snprintf(text, FT_DESCRIPTION_SIZE, "uiacq simulated device");
        }
        *handle = index == device.index && device.open ? &device : nullptr;
    }
    return logged(status, GET_DEVICE_INFO_DETAIL, " %lu", static_cast<unsigned long>(index));
}

}  // extern "C"
