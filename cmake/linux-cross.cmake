# Shared part of the Linux cross builds (cmake/aarch64-linux-gnu.cmake,
# arm-linux-gnueabihf.cmake, i686-linux-gnu.cmake), which set
# CMAKE_SYSTEM_PROCESSOR, UIACQ_CROSS_TRIPLET (the Debian compilers' prefix)
# and UIACQ_CROSS_QEMU (the qemu-user program for the target) first.
#
# The programs are linked statically: they run on a board as they are, and
# here under qemu-user without the target's libraries. ctest and GoogleTest's
# test discovery start them through the emulator; -DCMAKE_CROSSCOMPILING_EMULATOR=
# (empty) runs them directly, where this machine can.

set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${UIACQ_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${UIACQ_CROSS_TRIPLET}-g++)

# Libraries and headers of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${UIACQ_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs' link prints one glibc warning, about getaddrinfo in a
# static program: GoogleTest's --gtest_stream_result_to, which no test uses.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${UIACQ_CROSS_QEMU})
endif()
