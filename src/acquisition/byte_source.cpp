/*
 * Adapts the open device to the byte_source interface through small functions that forward to the
 * driver layer. Each finds the device through context, which holds the caller's pointer to the
 * handle and not the handle itself. That pointer must therefore stay valid as long as the source
 * is used.
 */
#include "acquisition/byte_source.h"

#include "platform/ftd2xx/port_facts.h"

namespace {

FT_HANDLE handle_of(const byte_source &self) { return *static_cast<FT_HANDLE *>(self.context); }

// FT_GetStatus fills three counts; the transmit and event values are dropped here, as the
// interface has no place for them.
FT_STATUS device_get_status(byte_source &self, std::uint32_t *waiting) {
    std::uint32_t transmit = 0;
    std::uint32_t events = 0;
    return FT_GetStatus(handle_of(self), waiting, &transmit, &events);
}

FT_STATUS device_read(byte_source &self, std::uint8_t *buffer, std::uint32_t size, std::uint32_t *returned) {
    return FT_Read(handle_of(self), buffer, size, returned);
}

FT_STATUS device_byte_time(byte_source &self, std::int64_t *utc_ns) { return port_byte_time(handle_of(self), utc_ns); }

FT_STATUS device_arrived(byte_source &self, std::uint64_t *count) { return port_bytes_arrived(handle_of(self), count); }

// A port gone for good ends the run once its bytes are taken; the driver
// layer has said so on standard error when it went.
source_state device_state(byte_source &self) {
    bool gone = false;
    // Only a query that succeeds and says gone counts as failed; if the query itself fails, the
    // source stays open.
    return port_gone_for_good(handle_of(self), &gone) == FT_OK && gone ? source_state::failed : source_state::open;
}

}  // namespace

byte_source device_byte_source(FT_HANDLE *handle) {
    byte_source source;
    source.context = handle;
    source.get_status = device_get_status;
    source.read = device_read;
    source.byte_time = device_byte_time;
    source.state = device_state;
    source.arrived = device_arrived;
    return source;
}

byte_source device_read_source(FT_HANDLE *handle) {
    byte_source source;
    source.context = handle;
    source.get_status = device_get_status;
    source.read = device_read;
    // Fits a source whose byte_time stays null: after one read of many bytes, only the last byte's
    // time could be asked for.
    source.reads_in_bulk = true;
    return source;
}
