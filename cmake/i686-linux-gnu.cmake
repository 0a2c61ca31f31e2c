# Cross build for 32-bit x86 Linux (i386), with Debian's g++-i686-linux-gnu;
# tests under qemu-user (qemu-user-static), or directly with
# -DCMAKE_CROSSCOMPILING_EMULATOR= (empty) where the kernel runs 32-bit
# programs.
#
#   cmake --preset i386         (or: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake ...)
#
# Floating point on the x87 unit, with no SSE assumed: float and double
# expressions are then evaluated in extended precision (FLT_EVAL_METHOD 2),
# and the old decoder's forced roundings are what keeps its results exact.

set(CMAKE_SYSTEM_PROCESSOR i686)
set(UIACQ_CROSS_TRIPLET i686-linux-gnu)
set(UIACQ_CROSS_QEMU qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

set(CMAKE_C_FLAGS_INIT "-march=i686 -mfpmath=387")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mfpmath=387")
