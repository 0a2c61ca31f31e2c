/*
 * Plays the device side of the FT_* calls and the port_* queries from one global state that tests
 * fill through the feed and set functions. Each FT_* call first goes through record(), which logs
 * it and yields the status preset with fail(). FT_GetStatus and FT_Read then work on the front of
 * one step queue: the first announces bytes or uses up steps meant for a poll, the second takes
 * the bytes out. The port_* queries read the same state but are neither logged nor affected by
 * fail(). Nothing is locked, so test and receiver must not use it from several threads at once.
 */
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "fake_device.h"
#include "platform/ftd2xx/port_facts.h"

namespace fake_device {
namespace {

// FT_GetStatus removes status_failure, empty_poll and action steps; FT_Read removes the two read_*
// kinds. A bytes step goes in drop_finished_steps() once it has been read up.
enum class step_kind { bytes, status_failure, empty_poll, read_nothing, read_fails_keeping_count, action };

struct step {
    step_kind kind;
    std::vector<std::uint8_t> bytes;  // for step_kind::bytes
    // Stays at or below bytes.size(). After a read of 3 from a step of 5 it is 3, and the next
    // FT_GetStatus reports 2.
    std::size_t taken = 0;            // bytes already delivered
    bool reported = false;            // FT_GetStatus counted them: they have come in
    FT_STATUS status = FT_OK;         // what FT_Read returns for this step
    std::function<void()> action = nullptr;  // for step_kind::action
};

// The default values here are what reset() restores, so a new field needs a default that suits a
// fresh test.
struct device_state {
    std::uint32_t device_count = 1;
    std::uint64_t delivered = 0;   // bytes FT_Read delivered
    std::int64_t bytes_lost = -1;  // port_bytes_lost: negative for FT_NOT_SUPPORTED
    // Indexed by call_id, so the size must match its 15 enumerators; zero is FT_OK, which makes
    // each call succeed by default.
    FT_STATUS failures[15] = {};
    std::vector<listed_device> devices = {listed_device{}};
    bool has_listings = false;
    std::string origin;
    std::vector<port_listing> listings;
    bool open = false;
    std::deque<step> script;
    long idle_limit = 100000;
    // Polls on an empty script since the last reset(); feeding more steps does not set it back.
    long idle_polls = 0;
    bool record_io = true;
    std::vector<call> calls;
};

device_state state;
// Only its address matters, which gives a handle that is not null and stays the same across
// resets.
int handle_target;  // the fake handle points here

FT_HANDLE the_handle() { return &handle_target; }

// Logs the call before the caller has checked anything, so calls with a bad handle or null
// pointers show up too. The preset status is returned even when recording is off; each caller
// decides whether its handle check comes before it.
FT_STATUS record(call_id id, FT_HANDLE handle, std::uint64_t a = 0, std::uint64_t b = 0,
                 std::uint64_t c = 0) {
    if (state.record_io || (id != call_id::get_status && id != call_id::read)) {
        call entry{id, handle, {a, b, c}};
        state.calls.push_back(entry);
    }
    return state.failures[static_cast<int>(id)];
}

// The pointer alone is not enough: after FT_Close the same handle is refused until the device is
// opened again.
bool valid(FT_HANDLE handle) { return state.open && handle == the_handle(); }

// A step whose last byte was read stays at the front until the next call that looks at the script,
// so each such call runs this first.
void drop_finished_steps() {
    while (!state.script.empty() && state.script.front().kind == step_kind::bytes &&
           state.script.front().taken == state.script.front().bytes.size())
        state.script.pop_front();
}

}  // namespace

const char *call_name(call_id id) {
    // The id is the index, so the names must keep the order of call_id: purge is 8 and picks
    // "FT_Purge".
    static const char *const names[] = {
        "FT_ListDevices", "FT_Open",      "FT_Close", "FT_SetBaudRate",
        "FT_SetUSBParameters", "FT_SetDataCharacteristics", "FT_SetTimeouts",
        "FT_SetBitMode", "FT_Purge", "FT_GetStatus", "FT_Read", "FT_OpenEx",
        "FT_CreateDeviceInfoList", "FT_GetDeviceInfoDetail", "FT_SetChars"};
    return names[static_cast<int>(id)];
}

// Also closes the device and drops preset failures, device lists and unplayed steps.
void reset() { state = device_state{}; }
void set_device_count(std::uint32_t count) { state.device_count = count; }
// Holds for every later call of this kind until reset() or until FT_OK is set for it.
void fail(call_id id, FT_STATUS status) { state.failures[static_cast<int>(id)] = status; }
FT_HANDLE open_handle() { return the_handle(); }
void set_device_list(const std::vector<listed_device> &devices) { state.devices = devices; }
void set_port_listings(const std::string &origin, const std::vector<port_listing> &listings) {
    // Set even for an empty list, in which case port_listing_of answers FT_DEVICE_NOT_FOUND
    // instead of FT_NOT_SUPPORTED.
    state.has_listings = true;
    state.origin = origin;
    state.listings = listings;
}

void feed(const std::vector<std::uint8_t> &bytes, FT_STATUS read_status) {
    // A step without bytes would count as finished (0 of 0 taken) and be dropped unseen;
    // feed_empty_polls gives a quiet poll.
    if (bytes.empty()) return;
    step s{step_kind::bytes, bytes};
    s.status = read_status;
    state.script.push_back(s);
}
void feed_status_failure() { state.script.push_back(step{step_kind::status_failure, {}}); }
void feed_empty_polls(int count) {
    for (int n = 0; n < count; ++n) state.script.push_back(step{step_kind::empty_poll, {}});
}
void feed_read_nothing(FT_STATUS status) {
    step s{step_kind::read_nothing, {}};
    s.status = status;
    state.script.push_back(s);
}
void feed_read_fails_keeping_count(FT_STATUS status) {
    step s{step_kind::read_fails_keeping_count, {}};
    s.status = status;
    state.script.push_back(s);
}
void feed_action(std::function<void()> action) {
    step s{step_kind::action, {}};
    s.action = std::move(action);
    state.script.push_back(s);
}
void set_bytes_lost(std::int64_t lost_bytes) { state.bytes_lost = lost_bytes; }
void set_idle_limit(long polls) { state.idle_limit = polls; }
void record_io(bool on) { state.record_io = on; }
// Refers to the live log: it grows with further calls and is emptied by reset(), so copy what must
// outlast either.
const std::vector<call> &calls() { return state.calls; }

std::vector<call> setup_calls() {
    std::vector<call> out;
    for (const call &c : state.calls)
        if (c.id != call_id::get_status && c.id != call_id::read) out.push_back(c);
    return out;
}

}  // namespace fake_device

using namespace fake_device;

extern "C" {

FT_STATUS FT_API FT_ListDevices(void *count, void *arg2, std::uint32_t flags) {
    FT_STATUS status = record(call_id::list_devices, nullptr, flags);
    if (status != FT_OK) return status;
    // Counting is the one form played: a place for the number, no second argument and exactly
    // FT_LIST_NUMBER_ONLY.
    if (count == nullptr || arg2 != nullptr || flags != FT_LIST_NUMBER_ONLY) return FT_INVALID_PARAMETER;
    std::memcpy(count, &state.device_count, sizeof state.device_count);
    return FT_OK;
}

FT_STATUS FT_API FT_Open(int device_number, FT_HANDLE *handle) {
    FT_STATUS status = record(call_id::open, nullptr, static_cast<std::uint64_t>(device_number));
    if (status != FT_OK) return status;
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    // The sign is tested first because the cast would turn -1 into 4294967295. With a count of 2,
    // numbers 0 and 1 both open the same device and share its script.
    if (device_number < 0 || static_cast<std::uint32_t>(device_number) >= state.device_count)
        return FT_DEVICE_NOT_FOUND;
    if (state.open) return FT_DEVICE_NOT_OPENED;
    state.open = true;
    *handle = the_handle();
    return FT_OK;
}

// Finds the device by name alone, whatever set_device_count and set_device_list say. The flags
// must equal one open mode exactly.
FT_STATUS FT_API FT_OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle) {
    FT_STATUS status = record(call_id::open_ex, nullptr, flags);
    if (status != FT_OK) return status;
    if (handle == nullptr || arg == nullptr) return FT_INVALID_PARAMETER;
    const std::string name = static_cast<const char *>(arg);
    bool found = flags == FT_OPEN_BY_SERIAL_NUMBER && name == FAKE_SERIAL;
#if !defined(_WIN32)
    found = found || (flags == FT_OPEN_BY_PATH && name == FAKE_PATH);
#endif
    if (!found) return FT_DEVICE_NOT_FOUND;
    if (state.open) return FT_DEVICE_NOT_OPENED;
    state.open = true;
    *handle = the_handle();
    return FT_OK;
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle) {
    FT_STATUS status = record(call_id::close, handle);
    if (!valid(handle)) return FT_INVALID_HANDLE;
    // Closes even when a failure is preset, so the handle is invalid afterwards although the
    // caller sees an error. The script is kept, and a reopened device goes on where it stopped.
    state.open = false;
    return status;
}

FT_STATUS FT_API FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baud_rate) {
    FT_STATUS status = record(call_id::set_baud_rate, handle, baud_rate);
    // A bad handle outranks a preset failure, here and in the setters below. The values have no
    // effect on the bytes played; tests find them in calls().
    return !valid(handle) ? FT_INVALID_HANDLE : status;
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t in_size, std::uint32_t out_size) {
    FT_STATUS status = record(call_id::set_usb_parameters, handle, in_size, out_size);
    return !valid(handle) ? FT_INVALID_HANDLE : status;
}

FT_STATUS FT_API FT_SetDataCharacteristics(FT_HANDLE handle, unsigned char word_length,
                                           unsigned char stop_bits, unsigned char parity) {
    FT_STATUS status = record(call_id::set_data_characteristics, handle, word_length, stop_bits, parity);
    return !valid(handle) ? FT_INVALID_HANDLE : status;
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, std::uint32_t read_timeout, std::uint32_t write_timeout) {
    FT_STATUS status = record(call_id::set_timeouts, handle, read_timeout, write_timeout);
    return !valid(handle) ? FT_INVALID_HANDLE : status;
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, unsigned char mask, unsigned char mode) {
    FT_STATUS status = record(call_id::set_bit_mode, handle, mask, mode);
    return !valid(handle) ? FT_INVALID_HANDLE : status;
}

FT_STATUS FT_API FT_Purge(FT_HANDLE handle, std::uint32_t mask) {
    FT_STATUS status = record(call_id::purge, handle, mask);
    return !valid(handle) ? FT_INVALID_HANDLE : status;
}

FT_STATUS FT_API FT_SetChars(FT_HANDLE handle, unsigned char event_char, unsigned char event_char_enabled,
                             unsigned char error_char, unsigned char error_char_enabled) {
    // A call has room for three arguments, so the last two share one: error character 0x3F with
    // enable 1 is recorded as 0x13F.
    FT_STATUS status = record(call_id::set_chars, handle, event_char, event_char_enabled,
                              std::uint64_t{error_char} | std::uint64_t{error_char_enabled} << 8);
    return !valid(handle) ? FT_INVALID_HANDLE : status;
}

FT_STATUS FT_API FT_GetStatus(FT_HANDLE handle, std::uint32_t *rx_bytes, std::uint32_t *tx_bytes,
                              std::uint32_t *event_status) {
    FT_STATUS status = record(call_id::get_status, handle);
    if (!valid(handle)) return FT_INVALID_HANDLE;
    if (rx_bytes == nullptr || tx_bytes == nullptr || event_status == nullptr) return FT_INVALID_PARAMETER;
    // A preset failure uses up no step and leaves the outputs as they were.
    if (status != FT_OK) return status;
    *tx_bytes = 0;
    *event_status = 0;
    drop_finished_steps();
    if (state.script.empty()) {
        // With a limit of 2, two idle polls report 0 and the third throws; a limit of 0 throws on
        // the first.
        if (++state.idle_polls > state.idle_limit) throw script_exhausted{};
        *rx_bytes = 0;
        return FT_OK;
    }
    step &front = state.script.front();
    switch (front.kind) {
    case step_kind::status_failure:
        state.script.pop_front();
        return FT_IO_ERROR;
    case step_kind::empty_poll:
        state.script.pop_front();
        *rx_bytes = 0;
        return FT_OK;
    case step_kind::action: {
        // Copied and removed before it runs, since the action may itself feed steps or call
        // reset(), which would destroy a function still held in the queue.
        const std::function<void()> action = front.action;
        state.script.pop_front();
        action();
        *rx_bytes = 0;
        return FT_OK;
    }
    // Claims one byte so that a receiver that reads only when something waits makes the FT_Read
    // that uses up this step. Until then each poll reports 1 again.
    case step_kind::read_nothing:
    case step_kind::read_fails_keeping_count:
        *rx_bytes = 1;
        return FT_OK;
    // Only the front step is counted: feeds of 3 and 4 bytes show as 3, then as 4 once the first
    // is read up, not as 7.
    case step_kind::bytes:
        break;
    }
    *rx_bytes = static_cast<std::uint32_t>(front.bytes.size() - front.taken);
    front.reported = true;
    return FT_OK;
}

FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, std::uint32_t bytes_to_read,
                         std::uint32_t *bytes_returned) {
    FT_STATUS status = record(call_id::read, handle, bytes_to_read);
    if (!valid(handle)) return FT_INVALID_HANDLE;
    if (buffer == nullptr || bytes_returned == nullptr) return FT_INVALID_PARAMETER;
    drop_finished_steps();
    // Must come before the count is zeroed below, as this step leaves the caller's value alone. A
    // preset failure goes first and keeps the step for later.
    if (status == FT_OK && !state.script.empty() &&
        state.script.front().kind == step_kind::read_fails_keeping_count) {
        const FT_STATUS result = state.script.front().status;
        state.script.pop_front();
        return result;
    }
    *bytes_returned = 0;
    if (status != FT_OK) return status;
    // Idle polls are counted in FT_GetStatus alone, so a loop that just reads does not end in
    // script_exhausted.
    if (state.script.empty()) return FT_OK;
    step &front = state.script.front();
    if (front.kind == step_kind::read_nothing) {
        FT_STATUS result = front.status;
        state.script.pop_front();
        return result;
    }
    // A step meant for FT_GetStatus is in front; it stays there, and the read delivers nothing.
    if (front.kind != step_kind::bytes) return FT_OK;
    auto *out = static_cast<std::uint8_t *>(buffer);
    // A read stops at the end of its step: asking for 10 with feeds of 3 and 4 queued returns 3.
    // No earlier FT_GetStatus is needed.
    std::uint32_t n = 0;
    while (n < bytes_to_read && front.taken < front.bytes.size()) out[n++] = front.bytes[front.taken++];
    *bytes_returned = n;
    // Moves the time port_byte_time reports.
    state.delivered += n;
    return front.status;
}

FT_STATUS FT_API FT_CreateDeviceInfoList(std::uint32_t *count) {
    FT_STATUS status = record(call_id::create_device_info_list, nullptr);
    if (status != FT_OK) return status;
    if (count == nullptr) return FT_INVALID_PARAMETER;
    *count = static_cast<std::uint32_t>(state.devices.size());
    return FT_OK;
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t *flags, std::uint32_t *type,
                                        std::uint32_t *id, std::uint32_t *location_id, void *serial_number,
                                        void *description, FT_HANDLE *handle) {
    FT_STATUS status = record(call_id::get_device_info_detail, nullptr, index);
    if (status != FT_OK) return status;
    if (!flags || !type || !id || !location_id || !serial_number || !description || !handle)
        return FT_INVALID_PARAMETER;
    if (index >= state.devices.size()) return FT_DEVICE_NOT_FOUND;
    const listed_device &d = state.devices[index];
    *flags = d.flags;
    *type = d.type;
    *id = d.id;
    *location_id = d.location;
    // Full fields without a NUL when the text fills them, as a driver may.
    std::memset(serial_number, 0, FT_SERIAL_NUMBER_SIZE);
    // std::min needs both arguments of one type, so the field sizes must stay std::size_t.
    std::memcpy(serial_number, d.serial.data(), std::min(d.serial.size(), FT_SERIAL_NUMBER_SIZE));
    std::memset(description, 0, FT_DESCRIPTION_SIZE);
    std::memcpy(description, d.description.data(), std::min(d.description.size(), FT_DESCRIPTION_SIZE));
    *handle = index == 0 && state.open ? the_handle() : nullptr;
    return FT_OK;
}

}  // extern "C"

FT_STATUS port_list_origin(std::string *origin) {
    if (origin == nullptr) return FT_INVALID_PARAMETER;
    if (!state.has_listings) return FT_NOT_SUPPORTED;
    *origin = state.origin;
    return FT_OK;
}

FT_STATUS port_listing_of(std::uint32_t index, port_listing *listing) {
    if (listing == nullptr) return FT_INVALID_PARAMETER;
    if (!state.has_listings) return FT_NOT_SUPPORTED;
    if (index >= state.listings.size()) return FT_DEVICE_NOT_FOUND;
    *listing = state.listings[index];
    return FT_OK;
}

FT_STATUS port_description(FT_HANDLE handle, std::string *port, std::string *serial) {
    if (!valid(handle)) return FT_INVALID_HANDLE;
    if (port == nullptr || serial == nullptr) return FT_INVALID_PARAMETER;
    *port = FAKE_PATH;
    *serial = FAKE_SERIAL;
    return FT_OK;
}

// Gives the time of the last byte delivered: after 3 bytes the base plus 3000 ns, before the first
// byte the base itself.
FT_STATUS port_byte_time(FT_HANDLE handle, std::int64_t *utc_ns) {
    if (!valid(handle)) return FT_INVALID_HANDLE;
    if (utc_ns == nullptr) return FT_INVALID_PARAMETER;
    *utc_ns = byte_time_ns(state.delivered);
    return FT_OK;
}

FT_STATUS port_bytes_lost(FT_HANDLE handle, std::uint64_t *count) {
    if (!valid(handle)) return FT_INVALID_HANDLE;
    if (count == nullptr) return FT_INVALID_PARAMETER;
    *count = state.bytes_lost < 0 ? 0 : static_cast<std::uint64_t>(state.bytes_lost);
    return state.bytes_lost < 0 ? FT_NOT_SUPPORTED : FT_OK;
}

// The fake's port never goes.
FT_STATUS port_gone_for_good(FT_HANDLE handle, bool *gone) {
    // Written before the handle check, so a caller with a bad handle also gets a defined answer.
    if (gone != nullptr) *gone = false;
    if (!valid(handle)) return FT_INVALID_HANDLE;
    return gone == nullptr ? FT_INVALID_PARAMETER : FT_OK;
}

// For a feed of 5 bytes this answers 0 before FT_GetStatus has seen the step, 5 after it, and 3
// once 2 are read.
FT_STATUS port_bytes_arrived(FT_HANDLE handle, std::uint64_t *count) {
    if (!valid(handle)) return FT_INVALID_HANDLE;
    if (count == nullptr) return FT_INVALID_PARAMETER;
    drop_finished_steps();
    *count = 0;
    // The bytes of a step arrive together, once FT_GetStatus has counted them.
    if (!state.script.empty() && state.script.front().kind == step_kind::bytes && state.script.front().reported)
        *count = state.script.front().bytes.size() - state.script.front().taken;
    return FT_OK;
}
