#include "driver/uiacq_main.h"

#include <cstdint>
#include <cstdio>

#include "driver/device_setup.h"
#include "platform/ftd2xx/ftd2xx.h"
#include "output/read_packages.h"

namespace {

// Device 0 is the one opened.
constexpr int DEVICE_INDEX = 0;

void say(const char *text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Opens and configures the device; each call only when all before it
// succeeded. True when every call succeeded.
bool open_and_configure(FT_HANDLE &handle) {
    const char *failed_call = "";
    return FT_Open(DEVICE_INDEX, &handle) == FT_OK && configure_device(handle, &failed_call) == FT_OK;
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
