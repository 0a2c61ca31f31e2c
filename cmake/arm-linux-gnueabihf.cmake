# Cross build for 32-bit ARM Linux with hardware floating point (armhf), with
# Debian's g++-arm-linux-gnueabihf; tests under qemu-user (qemu-user-static).
#
#   cmake --preset armhf        (or: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake ...)

set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(UIACQ_CROSS_TRIPLET arm-linux-gnueabihf)
set(UIACQ_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
