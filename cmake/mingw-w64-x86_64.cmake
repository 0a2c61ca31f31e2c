# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix).
#
#   cmake --preset windows        (or: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...)
#
# The -posix compilers: their C++ library has std::thread and std::mutex, the
# -win32 ones don't. The runtime is linked statically (libstdc++, libgcc,
# winpthread), so the programs need only Windows' own DLLs and FTD2XX.dll.
# Built programs (the tests) run here under wine, through
# tests/windows/wine_run.sh, the cross-compiling emulator.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(UIACQ_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${UIACQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UIACQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${UIACQ_MINGW_TRIPLET}-windres)
# dlltool makes the import library of FTD2XX.dll (cmake/ftd2xx_import.cmake).
set(CMAKE_DLLTOOL ${UIACQ_MINGW_TRIPLET}-dlltool)

# Libraries and headers of the target only; programs (dlltool, wine) of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${UIACQ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: no libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll
# to ship. -static also takes winpthread from its static archive.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and gtest's test discovery start the programs through wine.
if(CMAKE_HOST_UNIX AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine_run.sh ABSOLUTE)
endif()
