// A scripted fake device: the FT_* calls of src/platform/ftd2xx/ftd2xx.h played from
// a script, with every call recorded. Linked into test programs in place of
// the real driver layer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ftd2xx/ftd2xx.h"
#include "platform/ftd2xx/port_listing.h"

namespace fake_device {

enum class call_id {
    list_devices,
    open,
    close,
    set_baud_rate,
    set_usb_parameters,
    set_data_characteristics,
    set_timeouts,
    set_bit_mode,
    purge,
    get_status,
    read,
    open_ex,  // args[0]: the flags
    create_device_info_list,
    get_device_info_detail,  // args[0]: the index
    set_chars,  // args: the event character, its enable, the error character | its enable << 8
};

// FT_OpenEx opens the fake device for this serial number or (FT_OPEN_BY_PATH)
// this path; any other name is not found.
constexpr const char *FAKE_SERIAL = "FAKE0001";
constexpr const char *FAKE_PATH = "/dev/fake0";

const char *call_name(call_id id);

struct call {
    call_id id;
    FT_HANDLE handle;                 // the handle argument (null for list/open)
    std::uint64_t args[3] = {0, 0, 0};  // the other scalar arguments, in order
};

// Thrown from FT_GetStatus when the script has run out and the receiver has
// polled the idle limit more times: the tests' way out of an endless loop.
struct script_exhausted {};

// Back to a device that lists 1, succeeds on every call, has nothing to send
// and has recorded nothing.
void reset();

void set_device_count(std::uint32_t count);
// Every call of this kind fails with status (a failed FT_Open leaves the
// handle as it was).
void fail(call_id id, FT_STATUS status = FT_IO_ERROR);
// The handle FT_Open hands out.
FT_HANDLE open_handle();

// An entry of the fake's device-information list (FT_GetDeviceInfoDetail).
struct listed_device {
    std::uint32_t flags = 0;
    std::uint32_t type = FT_DEVICE_UNKNOWN;
    std::uint32_t id = 0x04036001;
    std::uint32_t location = 0;
    std::string serial = FAKE_SERIAL;  // written cut to the field's size, as a driver does
    std::string description = "fake device";
};
// The list FT_CreateDeviceInfoList builds (by default the one entry above);
// entry 0 carries the open handle while the device is open. port_listing_of
// answers listings[index], and port_list_origin origin, when listings are
// given; by default both answer FT_NOT_SUPPORTED, as with the vendor's driver.
void set_device_list(const std::vector<listed_device> &devices);
void set_port_listings(const std::string &origin, const std::vector<port_listing> &listings);
// port_description of the open device: FAKE_PATH and FAKE_SERIAL.

// Script steps, played in order.
// Bytes that arrive together; every FT_Read of them returns read_status (a
// failure status that still delivers the bytes, when not FT_OK).
void feed(const std::vector<std::uint8_t> &bytes, FT_STATUS read_status = FT_OK);
void feed_status_failure();                         // the next FT_GetStatus fails
void feed_empty_polls(int count);                   // FT_GetStatus reports 0 count times
void feed_read_nothing(FT_STATUS status = FT_OK);   // the next FT_Read delivers no byte
// The next FT_Read fails with status, delivers no byte and leaves the count
// as the caller had it (what a driver may do on failure).
void feed_read_fails_keeping_count(FT_STATUS status = FT_IO_ERROR);
// action runs when the next FT_GetStatus reaches this step, which then
// reports nothing waiting (a signal arriving while the device is quiet).
void feed_action(std::function<void()> action);

// The fake's port facts: the n-th byte FT_Read delivered (from 1) came off
// the port at byte_time_ns(n); port_bytes_lost answers lost_bytes, or
// FT_NOT_SUPPORTED when it is negative (the default); port_bytes_arrived
// answers the bytes of the step FT_GetStatus counted last that are not yet
// read (the bytes of later steps arrive later); its port never goes for good.
constexpr std::int64_t BYTE_TIME_BASE_NS = 1796000000000000000;  // 2026-11-30T00:53:20Z
constexpr std::int64_t byte_time_ns(std::uint64_t n) { return BYTE_TIME_BASE_NS + static_cast<std::int64_t>(n) * 1000; }
void set_bytes_lost(std::int64_t lost_bytes);
// Polls allowed after the script has run out before script_exhausted.
void set_idle_limit(long polls);

// Whether FT_GetStatus and FT_Read are recorded (they are by default).
void record_io(bool on);
const std::vector<call> &calls();
// The recorded calls other than FT_GetStatus and FT_Read.
std::vector<call> setup_calls();

}  // namespace fake_device

// The fake console keyboard that goes with it.
namespace fake_keyboard {

struct event {
    bool is_read;         // keyboard_read_key (else keyboard_key_waiting)
    int result;           // the read's key, or the test's answer (0 or 1)
    long stdout_position; // bytes written to standard output before the call
};

// No key waiting; nothing recorded.
void reset();
// count key presses waiting from the start (typed while the program ran).
void press_now(int count);
// One key press that arrives after the key test has answered "none" this many
// times in a row.
void press_after_idle_tests(int tests);
// End of input after all waiting keys.
void end_input();
const std::vector<event> &events();

}  // namespace fake_keyboard
