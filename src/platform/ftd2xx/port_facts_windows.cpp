// The port facts over the vendor's driver, which keeps neither time nor
// loss: the time is the time of the call, which is when the receiver takes
// the byte. Its FT_GetStatus answers at once with what has come in; a device
// that went may always come back. It names no ports: the port of a device is
// its number in the device-information list, and there is no listing beyond
// that list's fields.
#include <chrono>

#include "platform/ftd2xx/port_facts.h"
#include "platform/ftd2xx/port_listing.h"

FT_STATUS port_byte_time(FT_HANDLE handle, std::int64_t *utc_ns) {
    if (handle == nullptr) return FT_INVALID_HANDLE;
    if (utc_ns == nullptr) return FT_INVALID_PARAMETER;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    *utc_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    return FT_OK;
}

FT_STATUS port_bytes_lost(FT_HANDLE handle, std::uint64_t *count) {
    if (handle == nullptr) return FT_INVALID_HANDLE;
    if (count != nullptr) *count = 0;
    return FT_NOT_SUPPORTED;
}

FT_STATUS port_gone_for_good(FT_HANDLE handle, bool *gone) {
    if (gone != nullptr) *gone = false;
    if (handle == nullptr) return FT_INVALID_HANDLE;
    return gone == nullptr ? FT_INVALID_PARAMETER : FT_OK;
}

FT_STATUS port_bytes_arrived(FT_HANDLE handle, std::uint64_t *count) {
    if (handle == nullptr) return FT_INVALID_HANDLE;
    if (count == nullptr) return FT_INVALID_PARAMETER;
    *count = 0;
    std::uint32_t waiting = 0;
    std::uint32_t transmit = 0;
    std::uint32_t events = 0;
    const FT_STATUS status = FT_GetStatus(handle, &waiting, &transmit, &events);
    if (status == FT_OK) *count = waiting;
    return status;
}

FT_STATUS port_description(FT_HANDLE handle, std::string *port, std::string *serial) {
    if (handle == nullptr) return FT_INVALID_HANDLE;
    if (port == nullptr || serial == nullptr) return FT_INVALID_PARAMETER;
    port->clear();
    serial->clear();
    std::uint32_t count = 0;
    const FT_STATUS listed = FT_CreateDeviceInfoList(&count);
    if (listed != FT_OK) return listed;
    for (std::uint32_t n = 0; n < count; ++n) {
        std::uint32_t flags = 0, type = 0, id = 0, location = 0;
        char number[FT_SERIAL_NUMBER_SIZE] = {};
        char description[FT_DESCRIPTION_SIZE] = {};
        FT_HANDLE entry = nullptr;
        if (FT_GetDeviceInfoDetail(n, &flags, &type, &id, &location, number, description, &entry) != FT_OK ||
            entry != handle)
            continue;
        number[sizeof number - 1] = '\0';
        *port = "device " + std::to_string(n);
        *serial = number;
        return FT_OK;
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS port_list_origin(std::string *origin) {
    if (origin != nullptr) origin->clear();
    return FT_NOT_SUPPORTED;
}

FT_STATUS port_listing_of(std::uint32_t /*index*/, port_listing * /*listing*/) { return FT_NOT_SUPPORTED; }
