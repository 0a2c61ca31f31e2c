// The port facts over the vendor's driver, which keeps none of them: the time
// is the time of the call, which is when the receiver takes the byte; the
// loss is not known; a device that went may always come back.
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

FT_STATUS port_gone_for_good(FT_HANDLE handle, bool *gone) {
    if (gone != nullptr) *gone = false;
    if (handle == nullptr) return FT_INVALID_HANDLE;
    return gone == nullptr ? FT_INVALID_PARAMETER : FT_OK;
}
