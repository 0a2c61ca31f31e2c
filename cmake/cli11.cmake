# CLI11, the command-line parser of uiacq and the tools. Header-only: a native
# build takes the installed package where there is one (Debian:
# libcli11-dev); otherwise, and in every cross build (mingw, ARM, i386), the
# copy of its headers in third_party/CLI11 serves, so that building the
# program needs nothing beyond CMake and a compiler.
if(NOT CMAKE_CROSSCOMPILING)
    find_package(CLI11 2.1 CONFIG QUIET)
endif()
if(NOT TARGET CLI11::CLI11)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/third_party/CLI11/include)
    message(STATUS "CLI11: the copy in third_party/CLI11")
endif()
