// Linked into a copy of uiacq (uiacq_far_rate) whose every port reads back
// 9600 baud, whatever it was asked: a port far off the rate the device sends
// at, which the program must refuse.
#include <cstdint>

#include "platform/ftd2xx/serial_port_linux.h"

namespace {

int runs_at_9600(int, std::uint32_t *baud_rate) {
    *baud_rate = 9600;
    return 0;
}

// Set before main runs; the layer's own value is a constant, set before any
// code runs.
const bool installed = (serial_get_baud = runs_at_9600, true);

}  // namespace
