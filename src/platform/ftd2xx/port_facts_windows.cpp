// The port facts over the vendor's driver, which keeps neither: the time is
// the time of the call, which is when the receiver takes the byte.
#include <chrono>

#include "port_facts.h"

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
