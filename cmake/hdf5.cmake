# HDF5's C library for --format hdf5, found by CMake's FindHDF5 (Debian:
# libhdf5-dev). Where it is missing the program is built without it and
# --format hdf5 says so. Cross builds (the other processors, Windows) and
# -DUIACQ_WITH_HDF5=OFF leave it out: there is no HDF5 of the target to link.
option(UIACQ_WITH_HDF5 "Build --format hdf5 where CMake finds HDF5's C library" ON)
set(UIACQ_HAVE_HDF5 OFF)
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
