#include "uiacq_main.h"

#include <cstdint>
#include <cstdio>

#include "ftd2xx.h"
#include "read_packages.h"

namespace {

// The link to the device.
constexpr int DEVICE_INDEX = 0;
constexpr std::uint32_t BAUD_RATE = 950000;
constexpr std::uint32_t USB_TRANSFER_SIZE = 0x4000;
constexpr std::uint32_t READ_TIMEOUT_MS = 5;
constexpr std::uint32_t WRITE_TIMEOUT_MS = 5;
constexpr unsigned char BIT_MODE_MASK = 0xFF;

void say(const char *text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Opens and configures the device; each call only when all before it
// succeeded. True when every call succeeded.
bool open_and_configure(FT_HANDLE &handle) {
    FT_STATUS status = FT_Open(DEVICE_INDEX, &handle);
    if (status == FT_OK) status = FT_SetBaudRate(handle, BAUD_RATE);
    if (status == FT_OK) status = FT_SetUSBParameters(handle, USB_TRANSFER_SIZE, USB_TRANSFER_SIZE);
    if (status == FT_OK) status = FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    if (status == FT_OK) status = FT_SetTimeouts(handle, READ_TIMEOUT_MS, WRITE_TIMEOUT_MS);
    if (status == FT_OK) status = FT_SetBitMode(handle, BIT_MODE_MASK, FT_BITMODE_RESET);
    if (status == FT_OK) status = FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
    return status == FT_OK;
}

}  // namespace

int uiacq_main() {
    FT_HANDLE handle = nullptr;
    std::uint32_t device_count = 0;

    if (FT_ListDevices(&device_count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) {
        say(" No devices are connected= \n");
    } else {
        std::printf(" The number of devices = %d \n", static_cast<int>(device_count));
        std::fflush(stdout);
        if (open_and_configure(handle)) read_packages(&handle);
    }
    FT_Close(handle);
    wait_for_key();
    return 0;
}
