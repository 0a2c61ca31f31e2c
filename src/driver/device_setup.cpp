/*
 * Gives an open device its settings one driver call after another and leaves at the first that
 * fails. Each call's name is stored before its status is tested, so an early return already
 * carries the right name; full success leaves it empty.
 */
#include "driver/device_setup.h"

#include <cstdint>

namespace {

constexpr std::uint32_t USB_TRANSFER_SIZE = 0x4000;
constexpr std::uint32_t READ_TIMEOUT_MS = 5;
constexpr std::uint32_t WRITE_TIMEOUT_MS = 5;
constexpr unsigned char BIT_MODE_MASK = 0xFF;

}  // namespace

FT_STATUS configure_device(FT_HANDLE handle, const char **failed_call) {
    FT_STATUS status = FT_SetBaudRate(handle, BAUD_RATE);
    *failed_call = "FT_SetBaudRate";
    if (status != FT_OK) return status;
    status = FT_SetUSBParameters(handle, USB_TRANSFER_SIZE, USB_TRANSFER_SIZE);
    *failed_call = "FT_SetUSBParameters";
    if (status != FT_OK) return status;
    status = FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    *failed_call = "FT_SetDataCharacteristics";
    if (status != FT_OK) return status;
    status = FT_SetTimeouts(handle, READ_TIMEOUT_MS, WRITE_TIMEOUT_MS);
    *failed_call = "FT_SetTimeouts";
    if (status != FT_OK) return status;
    status = FT_SetBitMode(handle, BIT_MODE_MASK, FT_BITMODE_RESET);
    *failed_call = "FT_SetBitMode";
    if (status != FT_OK) return status;
    // Purged last, so that bytes which arrived before or during the setup are not read as part of
    // the run.
    status = FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
    *failed_call = "FT_Purge";
    if (status != FT_OK) return status;
    *failed_call = "";
    return FT_OK;
}

FT_STATUS configure_run_device(FT_HANDLE handle, bool prompt, const char **failed_call) {
    FT_STATUS status = configure_device(handle, failed_call);
    if (status != FT_OK || !prompt) return status;
    // The 1 switches the event character on; the last two arguments leave the error character off.
    status = FT_SetChars(handle, PACKAGE_EVENT_CHAR, 1, 0, 0);
    *failed_call = status == FT_OK ? "" : "FT_SetChars";
    return status;
}
