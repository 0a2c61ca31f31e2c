// The D2XX calls uiacq makes, declared from FTDI's published interface.
//
// On Windows these link against the vendor's FTD2XX.dll (C linkage, the
// WINAPI calling convention, 32-bit status). On Linux the same calls are
// provided by our own layer over the kernel's serial ports, and the tests
// link a scripted fake device in its place.
//
// Every call returns an FT_STATUS; only FT_OK means success. A null or
// unknown handle, or a null pointer where the call writes a result, gives a
// failure status, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define FT_API __stdcall
#else
#define FT_API
#endif

typedef void *FT_HANDLE;
typedef std::uint32_t FT_STATUS;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

// FT_ListDevices flags.
constexpr std::uint32_t FT_LIST_NUMBER_ONLY = 0x80000000u;

// FT_OpenEx flags: what its first argument names.
constexpr std::uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;  // a NUL-terminated USB serial number
#if !defined(_WIN32)
// Our own, for the Linux driver layer only: a NUL-terminated port path
// (/dev/ttyUSB1, a /dev/serial/by-id/ link, any serial port).
constexpr std::uint32_t FT_OPEN_BY_PATH = 0x100;
#endif

// FT_SetDataCharacteristics arguments.
constexpr unsigned char FT_BITS_8 = 8;
constexpr unsigned char FT_BITS_7 = 7;
constexpr unsigned char FT_STOP_BITS_1 = 0;
constexpr unsigned char FT_STOP_BITS_2 = 2;
constexpr unsigned char FT_PARITY_NONE = 0;
constexpr unsigned char FT_PARITY_ODD = 1;
constexpr unsigned char FT_PARITY_EVEN = 2;

// FT_Purge mask bits.
constexpr std::uint32_t FT_PURGE_RX = 1;
constexpr std::uint32_t FT_PURGE_TX = 2;

// FT_SetBitMode modes.
constexpr unsigned char FT_BITMODE_RESET = 0x00;

// FT_GetDeviceInfoDetail: flag bits, and the sizes of the text buffers
// (with the terminating NUL).
constexpr std::uint32_t FT_FLAGS_OPENED = 1;   // opened by some program
constexpr std::uint32_t FT_FLAGS_HISPEED = 2;  // a USB 2.0 high-speed device
constexpr std::size_t FT_SERIAL_NUMBER_SIZE = 16;
constexpr std::size_t FT_DESCRIPTION_SIZE = 64;
// FT_GetDeviceInfoDetail chip types, as far as uiacq names them.
constexpr std::uint32_t FT_DEVICE_UNKNOWN = 3;

extern "C" {

// With FT_LIST_NUMBER_ONLY: writes the number of devices into *count
// (a 32-bit unsigned integer); arg2 is unused.
FT_STATUS FT_API FT_ListDevices(void *count, void *arg2, std::uint32_t flags);
FT_STATUS FT_API FT_Open(int device_number, FT_HANDLE *handle);
// Opens the device that arg names, as flags says (FT_OPEN_BY_*).
// FT_DEVICE_NOT_FOUND when there is none such.
FT_STATUS FT_API FT_OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle);
FT_STATUS FT_API FT_Close(FT_HANDLE handle);
FT_STATUS FT_API FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baud_rate);
FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t in_transfer_size,
                                     std::uint32_t out_transfer_size);
FT_STATUS FT_API FT_SetDataCharacteristics(FT_HANDLE handle, unsigned char word_length,
                                           unsigned char stop_bits, unsigned char parity);
// Time-outs in milliseconds; the read time-out is the longest FT_Read waits.
FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, std::uint32_t read_timeout,
                                std::uint32_t write_timeout);
FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, unsigned char mask, unsigned char mode);
FT_STATUS FT_API FT_Purge(FT_HANDLE handle, std::uint32_t mask);
// The event character: with event_char_enabled non-zero, bytes that bring
// event_char are handed over as soon as they arrive, without the waits
// that gather bytes into batches. The error character is accepted and, on
// Linux, not used.
FT_STATUS FT_API FT_SetChars(FT_HANDLE handle, unsigned char event_char, unsigned char event_char_enabled,
                             unsigned char error_char, unsigned char error_char_enabled);
// *rx_bytes: bytes waiting to be read. *tx_bytes, *event_status: as D2XX.
FT_STATUS FT_API FT_GetStatus(FT_HANDLE handle, std::uint32_t *rx_bytes, std::uint32_t *tx_bytes,
                              std::uint32_t *event_status);
// Delivers up to bytes_to_read bytes into buffer, waiting at most the read
// time-out, and writes how many it delivered into *bytes_returned.
FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, std::uint32_t bytes_to_read,
                         std::uint32_t *bytes_returned);

// The device-information calls, for uiacq --list, the message that names
// the devices and the device facts of a run. On Linux the layer builds the
// list from the ports it offers (port_listing.h has what else it knows of
// each).
//
// Builds the driver's list of devices, in the order FT_Open numbers them,
// and writes their number into *count.
FT_STATUS FT_API FT_CreateDeviceInfoList(std::uint32_t *count);
// Entry index of the list FT_CreateDeviceInfoList built: *flags (FT_FLAGS_*),
// *type (the chip, FT_DEVICE_*), *id (USB vendor id << 16 | product id),
// *location_id, the serial number into serial_number (FT_SERIAL_NUMBER_SIZE
// bytes, NUL-terminated) and the description into description
// (FT_DESCRIPTION_SIZE bytes), and *handle (the handle if this program has it
// open, else null). With the vendor's driver a device another program has
// open gives flags and location only; the Linux layer, which finds its facts
// without opening the port, gives them all. FT_DEVICE_NOT_FOUND for an index
// past the list.
FT_STATUS FT_API FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t *flags, std::uint32_t *type,
                                        std::uint32_t *id, std::uint32_t *location_id, void *serial_number,
                                        void *description, FT_HANDLE *handle);

}  // extern "C"
