# HDF5's C library for --format hdf5, found by CMake's FindHDF5 (Debian:
# libhdf5-dev). Where it is missing the program is built without it and
# --format hdf5 says so. Cross builds (the other processors, Windows) and
# -DUIACQ_WITH_HDF5=OFF leave it out: there is no HDF5 of the target to link,
# except the Windows build given UIACQ_HDF5_WINDOWS_PREFIX: the install prefix
# of HDF5's C library cross-built with mingw-w64 (tools/hdf5-mingw/build.sh),
# bin/libhdf5.dll with its import library and headers.
option(UIACQ_WITH_HDF5 "Build --format hdf5 where CMake finds HDF5's C library" ON)
set(UIACQ_HDF5_WINDOWS_PREFIX "" CACHE PATH
    "Windows cross build: prefix of HDF5's C library built by tools/hdf5-mingw/build.sh")
set(UIACQ_HAVE_HDF5 OFF)
if(UIACQ_WITH_HDF5 AND WIN32 AND CMAKE_CROSSCOMPILING AND UIACQ_HDF5_WINDOWS_PREFIX)
    set(_uiacq_hdf5 ${UIACQ_HDF5_WINDOWS_PREFIX})
    foreach(_file bin/libhdf5.dll lib/libhdf5.dll.a include/hdf5.h include/H5public.h)
        if(NOT EXISTS ${_uiacq_hdf5}/${_file})
            message(FATAL_ERROR "UIACQ_HDF5_WINDOWS_PREFIX: no ${_uiacq_hdf5}/${_file}")
        endif()
    endforeach()
    # Made by hand: HDF5's exported target would also pass its own build's
    # _GNU_SOURCE and _POSIX_C_SOURCE on to our sources.
    add_library(hdf5::hdf5 SHARED IMPORTED)
    set_target_properties(hdf5::hdf5 PROPERTIES
        IMPORTED_LOCATION ${_uiacq_hdf5}/bin/libhdf5.dll
        IMPORTED_IMPLIB ${_uiacq_hdf5}/lib/libhdf5.dll.a
        INTERFACE_INCLUDE_DIRECTORIES ${_uiacq_hdf5}/include
        # Its data symbols (H5T_NATIVE_*) declared dllimport.
        INTERFACE_COMPILE_DEFINITIONS H5_BUILT_AS_DYNAMIC_LIB)
    file(STRINGS ${_uiacq_hdf5}/include/H5public.h _uiacq_hdf5_version
        REGEX "^#define H5_VERS_(MAJOR|MINOR|RELEASE) ")
    string(REGEX REPLACE "[^;]* ([0-9]+)" "\\1" HDF5_VERSION "${_uiacq_hdf5_version}")
    string(REPLACE ";" "." HDF5_VERSION "${HDF5_VERSION}")
    set(UIACQ_HAVE_HDF5 ON)
    set(UIACQ_HDF5_DLL ${_uiacq_hdf5}/bin/libhdf5.dll)
    # The tests' programs under wine find the DLL on wine's search path: the
    # emulator becomes a script that sets WINEPATH and starts the one before
    # (one program, not a list: gtest_discover_tests takes it as one path).
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        string(REPLACE "/" "\\" _uiacq_hdf5_bin "Z:${_uiacq_hdf5}/bin")
        set(_uiacq_emulator ${PROJECT_BINARY_DIR}/wine_run_hdf5.sh)
        file(CONFIGURE OUTPUT ${_uiacq_emulator} @ONLY CONTENT
"#!/bin/sh
WINEPATH='${_uiacq_hdf5_bin}' exec '${CMAKE_CROSSCOMPILING_EMULATOR}' \"$@\"
")
        file(CHMOD ${_uiacq_emulator} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
            GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${_uiacq_emulator})
    endif()
endif()
if(UIACQ_WITH_HDF5 AND NOT CMAKE_CROSSCOMPILING)
    # FindHDF5 tries a C program with the library.
    include(CheckLanguage)
    check_language(C)
    if(CMAKE_C_COMPILER)
        enable_language(C)
        find_package(HDF5 COMPONENTS C)
    endif()
    if(HDF5_FOUND AND TARGET hdf5::hdf5)
        set(UIACQ_HAVE_HDF5 ON)
    endif()
endif()
if(UIACQ_HAVE_HDF5)
    message(STATUS "uiacq: --format hdf5 with HDF5 ${HDF5_VERSION}")
else()
    message(STATUS "uiacq: --format hdf5 left out (HDF5's C library not found or not wanted)")
endif()
