# Cross build for 64-bit ARM Linux (arm64), with Debian's g++-aarch64-linux-gnu;
# tests under qemu-user (qemu-user-static).
#
#   cmake --preset arm64        (or: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...)

set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(UIACQ_CROSS_TRIPLET aarch64-linux-gnu)
set(UIACQ_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
