/*
 * Sorts the text of --device into a kind with its number or text, words it for messages and picks
 * the driver call that opens it. parse_device_id goes by the form of the text alone and asks no
 * driver, so a well-formed ID of a device that isn't there fails only in open_device.
 */
#include "driver/device_choice.h"

#include <cctype>
#include <climits>
#include <vector>

namespace {

constexpr const char *SERIAL_PREFIX = "serial:";

bool all_digits(const std::string &text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

}  // namespace

bool parse_device_id(const std::string &id, device_id *out, std::string *error) {
    *out = device_id{};
    if (id.empty()) return true;
    if (all_digits(id)) {
        long long value = 0;
        for (const char c : id) {
            value = value * 10 + (c - '0');
            // Checked after each digit, so value stays below ten times INT_MAX plus ten and can't
            // overflow however long the ID is: 2147483647 passes, 2147483648 is refused.
            if (value > INT_MAX) {
                *error = "--device " + id + ": no such device number";
                return false;
            }
        }
        out->number = static_cast<int>(value);
        return true;
    }
    const std::string prefix = SERIAL_PREFIX;
    // Tested before the slash, so serial:a/b stays a serial number. serial:0123 gives the text
    // 0123, where a bare 0123 is device 123.
    if (id.compare(0, prefix.size(), prefix) == 0) {
        out->kind = device_id_kind::serial;
        out->text = id.substr(prefix.size());
        return true;
    }
#if !defined(_WIN32)
    if (id.find('/') != std::string::npos) {
        out->kind = device_id_kind::path;
        out->text = id;
        return true;
    }
#endif
    out->kind = device_id_kind::serial;
    out->text = id;
    return true;
}

std::string device_id_text(const device_id &id) {
    switch (id.kind) {
    case device_id_kind::number: return "device " + std::to_string(id.number);
    case device_id_kind::serial: return "the device with serial number " + id.text;
    case device_id_kind::path: break;
    }
    return id.text;
}

FT_STATUS open_device(const device_id &id, std::uint32_t device_count, FT_HANDLE *handle) {
    if (id.kind == device_id_kind::number) {
        // The cast makes a negative number huge, so it is refused here too.
        if (static_cast<std::uint32_t>(id.number) >= device_count) return FT_DEVICE_NOT_FOUND;
        return FT_Open(id.number, handle);
    }
    // FT_OpenEx takes the name as a plain pointer and does not change it.
    std::vector<char> name(id.text.begin(), id.text.end());
    // The copy above takes the characters only; the driver finds the end by the NUL.
    name.push_back('\0');
#if !defined(_WIN32)
    if (id.kind == device_id_kind::path) return FT_OpenEx(name.data(), FT_OPEN_BY_PATH, handle);
#endif
    return FT_OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, handle);
}
