# GoogleTest for the test suites: the installed package where CMake finds one
# (Debian: libgtest-dev), otherwise the pinned release below, downloaded once
# into the build folder and built with the tests.
#
#   -DFETCHCONTENT_SOURCE_DIR_GTEST=DIR   builds it from sources at hand instead
#                                          (Debian's googletest: /usr/src/googletest)
#   -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON ignores an installed package
#
# The SHA-256 of the release archive was not computed on our machines (they
# have no internet): it is the value that Homebrew's and Termux's googletest
# recipes and Bazel workspaces pin for this same URL, all of them checking it
# on every download. 1.12.1 is the release Debian 12 ships.
#
# The Windows build keeps its own way (cmake/googletest_windows.cmake): an
# installed package, or the sources named by UIACQ_GOOGLETEST_SOURCE_DIR.

# gtest_discover_tests, for the suites of every folder.
include(GoogleTest)

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/googletest_windows.cmake)
    return()
endif()

include(FetchContent)
FetchContent_Declare(GTest
    URL https://github.com/google/googletest/archive/refs/tags/release-1.12.1.tar.gz
    URL_HASH SHA256=81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2
    FIND_PACKAGE_ARGS)
# Built from source: GoogleTest alone, nothing of it installed with uiacq.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(GTest)
